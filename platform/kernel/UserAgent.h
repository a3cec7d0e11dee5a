#pragma once
// The person in front of the headless platform. Shell dialogs and prompts that would wait for a
// person ask the current agent instead: tests and scenario runs install one that answers as
// scripted; without one every question is declined, as if the user cancelled.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <minwindef.h>

struct HWND__;

namespace platform {

struct FileDialogRequest {
    bool save = false;        // a save dialog rather than an open dialog
    HWND__* owner = nullptr;  // the owner window, if any
    std::wstring title;
    std::wstring defaultExtension;
    std::wstring fileName;                                         // the suggested name (save dialogs)
    std::wstring folder;                                           // the folder the dialog starts in, if set
    std::vector<std::pair<std::wstring, std::wstring>> fileTypes;  // (name, pattern)
    UINT fileTypeIndex = 0;  // the selected entry of fileTypes, from 1; 0 when none is
    DWORD options = 0;
};

class UserAgent {
public:
    virtual ~UserAgent() = default;
    // The chosen path, or nothing when the user cancels.
    virtual std::optional<std::wstring> ChooseFile(const FileDialogRequest& request) = 0;
    // The shell's "open with" choice for a file: true when a program was chosen and started.
    virtual bool OpenWith(HWND__* owner, const std::wstring& path) = 0;
    // The elevation prompt for starting `file`: true when the user agrees.
    virtual bool ConfirmElevation(const std::wstring& file) = 0;
};

UserAgent& CurrentUserAgent();
// Installs an agent for the process; null restores the one that declines everything.
// Returns the previous agent.
std::shared_ptr<UserAgent> SetUserAgent(std::shared_ptr<UserAgent> agent);

}  // namespace platform
