// Writing the configuration back, keeping the text it replaces when that text loses something.
#include "window/ConfigWriteBack.h"

#include <algorithm>

#include <shlwapi.h>
#include <winrt/base.h>

#include "config/AnsweredConfigurationsFile.h"
#include "config/ConfigWriter.h"
#include "support/Files.h"
#include "support/Text.h"
#include "support/Trace.h"

namespace {

constexpr std::string_view kMark = "\xEF\xBB\xBF";

std::string_view WithoutMark(std::string_view text) {
    // A text shorter than the mark compares unequal and comes back whole.
    return text.substr(0, kMark.size()) == kMark ? text.substr(kMark.size()) : text;
}

std::wstring KeptCopyName(const std::wstring& path, int number) {
    // The first copy has no number: ".before", then ".before.2", ".before.3".
    return number == 1 ? path + L".before" : path + L".before." + std::to_wstring(number);
}

// A copy that is not a configuration text (no mark) holds another text.
bool Holds(const std::wstring& copy, std::string_view fileText) {
    try {
        return ReadBomUtf8File(copy) == fileText;
    } catch (const winrt::hresult_invalid_argument&) {
        // Other errors pass through to the caller, so a copy that cannot be read stops the
        // write-back before the configuration file is touched.
        return false;
    }
}

std::string ChangedPaths(const std::vector<ConfigChange>& losses) {
    std::vector<std::string> named;
    std::string paths;
    for (const auto& loss : losses) {
        std::string path = FormatConfigPath(loss.Path);
        // A path lost more than once is named once, at its first place: a, b, a gives "a, b".
        if (std::find(named.begin(), named.end(), path) != named.end()) continue;
        paths += (paths.empty() ? "" : ", ") + path;
        // The path is moved from only here, after its text has been added to the list.
        named.push_back(std::move(path));
    }
    return paths;
}

}  // namespace

std::wstring KeepConfigText(const std::wstring& path, std::string_view fileText) {
    // Ends at the first free name or the first copy with the same text, so writing back the same
    // text again adds no further copy.
    for (int number = 1;; ++number) {
        std::wstring copy = KeptCopyName(path, number);
        if (!PathFileExistsW(copy.c_str())) {
            // The copy is the file's bytes as they were: the mark, then the text.
            WriteBomUtf8File(copy, WithoutMark(fileText));
            return copy;
        }
        if (Holds(copy, fileText)) return copy;
    }
}

std::wstring WriteBackConfig(const std::wstring& path, std::string_view fileText,
                             const std::vector<ConfigChange>& losses, const VmConfig& configuration) {
    const std::string text = SerializeVmConfig(configuration);
    std::wstring copy;
    if (!losses.empty()) {
        copy = KeepConfigText(path, fileText);
        TraceProgram("write-back of " + WideToUtf8(path) + " changes " + ChangedPaths(losses) +
                     "; the text before is kept in " + WideToUtf8(copy));
    }
    WriteBomUtf8File(path, text);
    RecordProgramWrite(path, "\xEF\xBB\xBF" + text);
    return copy;
}
