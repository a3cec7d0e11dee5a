/*
 * Copies the program into a folder of its own and starts a program elevated, either that copy or
 * the running one. The folder that PrepareTemporaryInstance returns is handed to RelaunchElevated,
 * which picks the program by it and removes it once the elevated process has ended. Both turn
 * exceptions into an exit code at their own boundary, so none reaches the caller.
 */
#include "app/Relaunch.h"

#include <combaseapi.h>
#include <fileapi.h>
#include <processthreadsapi.h>
#include <shellapi.h>
#include <synchapi.h>

#include "pages/MessagePage.h"
#include "support/Errors.h"
#include "support/Files.h"
#include "support/ModulePath.h"
#include "support/PerUserDataFolder.h"
#include "support/Text.h"
#include "support/UniqueHandle.h"

namespace {

constexpr HRESULT Cancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

}  // namespace

std::wstring PrepareTemporaryInstance() {
    try {
        const std::wstring programFolder = FolderOf(GetModulePath());
        GUID id{};
        ThrowIfFailed(CoCreateGuid(&id));
        // A fresh GUID gives each start its own folder, so instances running side by side do not
        // share or remove each other's files.
        const std::wstring folder = GetPerUserDataFolder() + PathSeparator + std::wstring(GuidToString(id));
        if (!CreateDirectoryW(folder.c_str(), nullptr)) ThrowLastError();
        for (const wchar_t* name : TemporaryInstanceFiles) {
            const std::wstring source = programFolder + PathSeparator + name;
            const std::wstring target = folder + PathSeparator + name;
            if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) ThrowLastError();
        }
        return folder;
    } catch (...) {
        // What was copied stays: the error is what the user needs to see.
        auto error = ToHResultError();
        ShowErrorPage(error);
        ExitProcess(static_cast<UINT>(error.code()));
    }
}

void RelaunchElevated(const std::wstring& remainder, int showCommand, const std::wstring& temporaryFolder) {
    try {
        // The first entry of TemporaryInstanceFiles must stay the executable, because it is the
        // one started here.
        const std::wstring program = temporaryFolder.empty()
                                         ? GetModulePath()
                                         : temporaryFolder + PathSeparator + TemporaryInstanceFiles[0];
        SHELLEXECUTEINFOW request{};
        request.cbSize = sizeof request;
        // Without this flag the shell returns no process handle, and there would be nothing to
        // wait for.
        request.fMask = SEE_MASK_NOCLOSEPROCESS;
        request.lpVerb = L"runas";
        request.lpFile = program.c_str();
        request.lpParameters = remainder.c_str();
        request.nShow = showCommand;
        if (!ShellExecuteExW(&request)) ThrowLastError();
        {
            // The inner block closes the handle before ExitProcess, which would skip the
            // destructor.
            const UniqueHandle elevated(request.hProcess);
            // The elevated copy's own exit code is its business; this one has done its part.
            WaitForSingleObjectEx(elevated.get(), INFINITE, FALSE);
        }
        // Removal has to follow the wait, since Windows does not delete an executable that is
        // still running.
        if (!temporaryFolder.empty()) RemoveDirectoryTree(temporaryFolder.c_str());
        ExitProcess(0);
    } catch (...) {
        auto error = ToHResultError();
        if (static_cast<HRESULT>(error.code()) != Cancelled) ShowErrorPage(error);
        if (!temporaryFolder.empty()) RemoveDirectoryTree(temporaryFolder.c_str());
        ExitProcess(static_cast<UINT>(error.code()));
    }
}
