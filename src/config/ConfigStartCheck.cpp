#include "config/ConfigStartCheck.h"

#include <stdexcept>

#include "config/ConfigCheck.h"
#include "support/ErrorContext.h"
#include "support/Errors.h"
#include "support/Files.h"
#include "support/Text.h"

void CheckVmConfigCanStart(const VmConfig& config) {
    if (config.ProcessorCount == 0) throw std::runtime_error("Invalid Processor Count");
    if (config.MemorySize == 0) throw std::runtime_error("Invalid Memory Size");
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
