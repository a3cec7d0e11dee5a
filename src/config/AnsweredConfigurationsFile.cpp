#include "config/AnsweredConfigurationsFile.h"

#include <stdexcept>

#include <winrt/base.h>

#include "config/ConfigFile.h"
#include "config/OutsideFiles.h"
#include "support/Files.h"
#include "support/OwnerOnlyFile.h"
#include "support/PerUserDataFolder.h"
#include "support/Sha256.h"
#include "support/Text.h"
#include "support/Trace.h"

std::wstring AnsweredConfigurationsPath() {
    return GetPerUserDataFolder() + PathSeparator + L"answered-configurations";
}

AnsweredConfigurations ReadAnsweredConfigurations() {
    const std::wstring path = AnsweredConfigurationsPath();
    std::string text;
    try {
        text = ReadBomUtf8File(path);
    } catch (const winrt::hresult_error&) {
        // None yet, or one that cannot be read: nothing counts as answered.
        return {};
    }
    try {
        return ParseAnsweredConfigurations(std::string_view(text).substr(3));
    } catch (const std::invalid_argument& error) {
        TraceProgram("the record of answered configurations '" + WideToUtf8(path) + "' is ignored: " + error.what());
        return {};
    }
}

void WriteAnsweredConfigurations(const AnsweredConfigurations& record) {
    WriteOwnerOnlyBomUtf8File(AnsweredConfigurationsPath(), SerializeAnsweredConfigurations(record));
}

void RecordProgramWrite(const std::wstring& path, std::string_view fileText) {
    try {
        AnsweredConfigurations record = ReadAnsweredConfigurations();
        AnsweredConfiguration* entry = record.Find(WideToUtf8(ConfigurationRecordKey(path)));
        if (!entry) return;
        entry->ContentHash = Sha256Hex(fileText);
        WriteAnsweredConfigurations(record);
    } catch (const winrt::hresult_error& error) {
        TraceProgram("the record of answered configurations keeps the old content of '" + WideToUtf8(path) +
                     "': " + WideToUtf8(std::wstring(error.message())));
    }
}

void RecordChosenFiles(const std::wstring& path) {
    try {
        const VmConfigFile written = LoadVmConfigFile(path);
        const std::vector<OutsideFile> files = FindOutsideFiles(path, written.Config);
        if (files.empty()) return;
        AnsweredConfigurations record = ReadAnsweredConfigurations();
        AnsweredConfiguration& entry = record.Entry(WideToUtf8(ConfigurationRecordKey(path)));
        entry.ContentHash = Sha256Hex(written.Text);
        entry.Files.clear();
        for (const auto& file : files) AddAnswered(entry, WideToUtf8(file.Path), file.Writable);
        WriteAnsweredConfigurations(record);
    } catch (const winrt::hresult_error& error) {
        TraceProgram("the files chosen for '" + WideToUtf8(path) +
                     "' are not recorded as allowed: " + WideToUtf8(std::wstring(error.message())));
    }
}
