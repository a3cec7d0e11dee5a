// The checker: it never fails on any text, says "error" exactly when the start refuses the
// text (the reader, or the start's own check of what it read), and finds nothing in the text a
// write-back produces.
#include <exception>

#include "FuzzInput.h"
#include "config/ConfigCheck.h"
#include "config/ConfigReader.h"
#include "config/ConfigStartCheck.h"
#include "config/ConfigWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = InputText(data, size);
    const auto findings = CheckConfigText(text);
    bool refused = false;
    std::string written;
    try {
        const VmConfig read = ParseVmConfig(text);
        CheckVmConfigCanStart(read);
        written = SerializeVmConfig(read);
    } catch (const std::exception&) {
        refused = true;
    }
    if ((CheckExitCode(findings) == 1) != refused) FuzzFailure("the checker and the reader disagree");
    if (!refused && !CheckConfigText(written).empty()) FuzzFailure("a written text is not clean", written);
    return 0;
}
