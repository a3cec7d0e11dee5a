#pragma once
// What a person reads while files dropped on the guest's screen are copied into the guest.
#include <cstdint>
#include <string>

namespace platform::presenters::gtk {

struct FileTransfer {
    std::string Name;  // the file's name, without its folder
    std::uint64_t Done = 0, Total = 0;
    bool Finished = false;
    std::string Failure;  // why it failed, once finished; empty when it arrived
};

// "Copying report.pdf to the guest: 40 %", "Copied report.pdf to the guest", or "Could not copy
// report.pdf to the guest: REASON".
std::string FileTransferText(const FileTransfer& transfer);

}  // namespace platform::presenters::gtk
