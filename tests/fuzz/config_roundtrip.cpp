// The configuration reader and writer: whatever the reader accepts, the writer writes a text
// that reads back to the same text.
#include <exception>

#include "FuzzInput.h"
#include "config/ConfigReader.h"
#include "config/ConfigWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VmConfig config;
    try {
        config = ParseVmConfig(InputText(data, size));
    } catch (const std::exception&) {
        return 0;  // refused, as the program refuses it
    }
    const std::string first = SerializeVmConfig(config);
    const std::string second = SerializeVmConfig(ParseVmConfig(first));
    if (first != second) FuzzFailure("the written text does not read back as itself", first + "\n---\n" + second);
    return 0;
}
