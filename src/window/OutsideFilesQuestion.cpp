#include "window/OutsideFilesQuestion.h"

#include <winerror.h>
#include <winrt/base.h>

#include "config/AnsweredConfigurationsFile.h"
#include "config/OutsideFiles.h"
#include "pages/ConfirmationPage.h"
#include "pages/OutsideFilesPage.h"
#include "support/Sha256.h"
#include "support/Text.h"
#include "support/Trace.h"
#include "xamlhost/LocalizedStrings.h"

HRESULT OutsideFilesRefusedCode() { return HRESULT_FROM_WIN32(ERROR_CANCELLED); }

void ConfirmOutsideFiles(HWND owner, const std::wstring& configurationPath, std::string_view fileText,
                         const VmConfig& configuration) {
    std::vector<OutsideFile> files = FindOutsideFiles(configurationPath, configuration);
    if (files.empty()) return;

    const std::string key = WideToUtf8(ConfigurationRecordKey(configurationPath));
    const std::string hash = Sha256Hex(fileText);
    AnsweredConfigurations record = ReadAnsweredConfigurations();
    std::vector<OutsideFile> unanswered;
    if (AnsweredConfiguration* entry = record.Find(key)) {
        for (auto& file : files)
            if (!IsAnswered(*entry, WideToUtf8(file.Path), file.Writable)) unanswered.push_back(std::move(file));
        if (unanswered.empty()) {
            // Changed elsewhere, but to nothing it was not allowed: the new content is answered too.
            if (entry->ContentHash != hash) {
                entry->ContentHash = hash;
                WriteAnsweredConfigurations(record);
            }
            return;
        }
    } else {
        unanswered = std::move(files);
    }

    std::string asked;
    for (const auto& file : unanswered) asked += (asked.empty() ? "" : ", ") + WideToUtf8(file.Path);
    TraceProgram("the configuration '" + key + "' asks for files outside its folder: " + asked);
    auto page = AskWithConfirmationPage<Kivotos::OutsideFilesPage>(owner, unanswered);
    if (!page || page->Status() != Kivotos::OutsideFilesStatus::Allow)
        throw winrt::hresult_error(OutsideFilesRefusedCode(), GetLocalizedStringOrKey(L"OutsideFilesPage/RefusedText"));

    AnsweredConfiguration& entry = record.Entry(key);
    entry.ContentHash = hash;
    for (const auto& file : unanswered) AddAnswered(entry, WideToUtf8(file.Path), file.Writable);
    WriteAnsweredConfigurations(record);
}
