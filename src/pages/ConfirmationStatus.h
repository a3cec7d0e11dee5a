#pragma once
// The answers of the confirmation pages. Cancel, the value every page starts with, is
// also the answer of any way of closing the page other than its choice buttons.
#include <cstdint>

namespace Kivotos {

enum class ExitConfirmationStatus : std::int32_t {
    Cancel = 0,    // keep the machine running and the window open
    Suspend = 1,   // save the machine's state, then close
    PowerOff = 2,  // turn the machine off, then close
};

enum class ReloadConfirmationStatus : std::int32_t {
    Cancel = 0,  // change nothing
    Reload = 1,  // reload the configuration file into the running machine
};

enum class ForeignSaveConfirmationStatus : std::int32_t {
    Cancel = 0,   // start nothing, keep the file
    Restore = 1,  // restore the saved state all the same
};

enum class OutsideFilesStatus : std::int32_t {
    Cancel = 0,  // refuse: the start ends with nothing made
    Allow = 1,   // let the configuration use the listed files
};

}  // namespace Kivotos
