// Loading and saving a configuration file.
#include "config/ConfigFile.h"

#include "config/AnsweredConfigurationsFile.h"
#include "config/ConfigCheck.h"
#include "config/ConfigReader.h"
#include "config/ConfigStartCheck.h"
#include "config/ConfigWriter.h"
#include "support/ErrorContext.h"
#include "support/Errors.h"
#include "support/Files.h"
#include "support/Text.h"

VmConfigFile LoadVmConfigFile(const std::wstring& path) {
    VmConfigFile file{ReadBomUtf8File(path), {}};
    file.Config = ParseVmConfig(file.Text);
    return file;
}

namespace {

// Where the checker puts the error the start stopped on: "FILE:LINE:COLUMN: KEY".
std::wstring PlaceOfError(const std::wstring& path, const std::string& text) {
    for (const auto& finding : CheckConfigText(text)) {
        if (finding.Severity != CheckSeverity::Error) continue;
        std::wstring place = path + L":" + std::to_wstring(finding.Line) + L":" + std::to_wstring(finding.Column);
        if (!finding.Path.empty()) place += L": " + Utf8ToWide(finding.Path);
        return place;
    }
    return path;
}

}  // namespace

VmConfigFile LoadVmConfigFileToStart(const std::wstring& path) {
    VmConfigFile file;
    try {
        // Kept apart from the parsing below: without the text there is no line or column to name.
        file.Text = ReadBomUtf8File(path);
    } catch (const winrt::hresult_error& error) {
        throw WithWhatWasTried(error, L"Reading the configuration file '" + path + L"'.");
    }
    try {
        file.Config = ParseVmConfig(file.Text);
        CheckVmConfigCanStart(file.Config);
    } catch (...) {
        throw WithWhatWasTried(ToHResultError(), PlaceOfError(path, file.Text));
    }
    return file;
}

void SaveVmConfigFile(const std::wstring& path, const VmConfig& config) {
    const std::string text = SerializeVmConfig(config);
    WriteBomUtf8File(path, text);
    RecordProgramWrite(path, "\xEF\xBB\xBF" + text);
}
