#include "window/OutsideFilesQuestion.h"

#include <algorithm>

#include <shlwapi.h>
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

namespace {

bool Exists(const std::string& path) { return PathFileExistsW(Utf8ToWide(path).c_str()) != FALSE; }

// Entries of files that are gone answer nothing any more; the record does not grow with them.
void DropVanished(AnsweredConfigurations& record) {
    std::erase_if(record.Configurations, [](const AnsweredConfiguration& entry) { return !Exists(entry.Path); });
    std::erase_if(record.GuestStateFiles,
                  [](const GuestStateOwner& owner) { return !Exists(owner.Path) || !Exists(owner.Configuration); });
}

// The guest state file of another configuration is asked about, also inside the folder.
void AddOtherConfigurationsGuestState(std::vector<OutsideFile>& files, const std::wstring& guestState,
                                      const std::string& owner) {
    auto listed = std::find_if(files.begin(), files.end(),
                               [&](const OutsideFile& file) { return file.Path == guestState; });
    if (listed == files.end()) {
        files.push_back({});
        listed = std::prev(files.end());
        listed->Path = guestState;
        listed->Writable = true;
    }
    listed->OtherConfiguration = Utf8ToWide(owner);
}

}  // namespace

HRESULT OutsideFilesRefusedCode() { return HRESULT_FROM_WIN32(ERROR_CANCELLED); }

void ConfirmOutsideFiles(HWND owner, const std::wstring& configurationPath, std::string_view fileText,
                         const VmConfig& configuration) {
    std::vector<OutsideFile> files = FindOutsideFiles(configurationPath, configuration);
    const std::string key = WideToUtf8(ConfigurationRecordKey(configurationPath));
    const std::string hash = Sha256Hex(fileText);
    AnsweredConfigurations record = ReadAnsweredConfigurations();
    bool changed = false;

    const std::wstring guestState = ResolvedItemPath(configurationPath, configuration.GuestStateFile);
    const std::string guestStateText = WideToUtf8(guestState);
    const std::string* guestStateOwner = guestState.empty() ? nullptr : record.GuestStateOwnerOf(guestStateText);
    if (guestStateOwner && !Exists(*guestStateOwner)) {
        // Its configuration was moved, renamed or deleted: the file goes to the one that starts now.
        std::erase_if(record.GuestStateFiles,
                      [&](const GuestStateOwner& owner) { return owner.Path == guestStateText; });
        guestStateOwner = nullptr;
    }
    if (guestStateOwner && *guestStateOwner != key)
        AddOtherConfigurationsGuestState(files, guestState, *guestStateOwner);

    std::vector<OutsideFile> unanswered;
    const AnsweredConfiguration* entry = record.Find(key);
    for (auto& file : files)
        if (!entry || !IsAnswered(*entry, WideToUtf8(file.Path), file.Writable)) unanswered.push_back(std::move(file));

    if (!unanswered.empty()) {
        std::string asked;
        for (const auto& file : unanswered) asked += (asked.empty() ? "" : ", ") + WideToUtf8(file.Path);
        TraceProgram("the configuration '" + key + "' asks for files outside its folder: " + asked);
        auto page = AskWithConfirmationPage<Kivotos::OutsideFilesPage>(owner, unanswered);
        if (!page || page->Status() != Kivotos::OutsideFilesStatus::Allow)
            throw winrt::hresult_error(OutsideFilesRefusedCode(),
                                       GetLocalizedStringOrKey(L"OutsideFilesPage/RefusedText"));
        AnsweredConfiguration& allowed = record.Entry(key);
        for (const auto& file : unanswered) AddAnswered(allowed, WideToUtf8(file.Path), file.Writable);
        allowed.ContentHash = hash;
        changed = true;
    } else if (AnsweredConfiguration* known = record.Find(key); known && known->ContentHash != hash) {
        // Changed elsewhere, but to nothing it was not allowed: the new content is answered too.
        known->ContentHash = hash;
        changed = true;
    }
    // An old guest state file, or one this start makes, belongs to the first configuration that
    // starts with it.
    if (!guestState.empty() && !record.GuestStateOwnerOf(guestStateText)) {
        record.GuestStateFiles.push_back({guestStateText, key});
        changed = true;
    }
    if (!changed) return;
    DropVanished(record);
    // The guest state file this start makes is not there yet; its entry stays.
    if (!record.GuestStateOwnerOf(guestStateText) && !guestState.empty())
        record.GuestStateFiles.push_back({guestStateText, key});
    WriteAnsweredConfigurations(record);
}
