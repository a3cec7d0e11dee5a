// The per-user record of answered configurations, as a start reads it: whatever the file holds,
// the reader either refuses it whole or gives entries of full paths that write back unchanged.
#include <stdexcept>
#include <string>

#include "FuzzInput.h"
#include "config/AnsweredConfigurations.h"

namespace {

bool HasUpwardPart(const std::string& path) {
    return path.find("/../") != std::string::npos || path.find("\\..\\") != std::string::npos ||
           path.ends_with("/..") || path.ends_with("\\..");
}

void CheckPath(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos || HasUpwardPart(path))
        FuzzFailure("the record gave a path that is not a full one", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    AnsweredConfigurations record;
    try {
        record = ParseAnsweredConfigurations(text);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    for (const auto& configuration : record.Configurations) {
        CheckPath(configuration.Path);
        for (const auto& file : configuration.Files) {
            CheckPath(file.Path);
            if (!IsAnswered(configuration, file.Path, false)) FuzzFailure("a listed file is not answered", file.Path);
        }
    }
    for (const auto& owner : record.GuestStateFiles) {
        CheckPath(owner.Path);
        CheckPath(owner.Configuration);
    }
    // What the program writes back of it reads as the same record.
    const std::string written = SerializeAnsweredConfigurations(record);
    AnsweredConfigurations again = ParseAnsweredConfigurations(written);
    if (SerializeAnsweredConfigurations(again) != written)
        FuzzFailure("the record does not read back as written", written);
    return 0;
}
