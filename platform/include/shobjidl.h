#pragma once
// The shell's file open and save dialogs and the item they give back. Create a dialog with
// CoCreateInstance(CLSID_FileOpenDialog or CLSID_FileSaveDialog), prepare it, Show it owned
// by a window (the owner is disabled while it is open) and read the chosen item with
// GetResult. A dialog the user closes without a choice gives HRESULT_FROM_WIN32(ERROR_CANCELLED).
#include <unknwn.h>
#include <windef.h>

using FILEOPENDIALOGOPTIONS = DWORD;
enum : FILEOPENDIALOGOPTIONS {
    FOS_OVERWRITEPROMPT = 0x00000002,  // ask before a save replaces a file
    FOS_NOCHANGEDIR = 0x00000008,      // leave the process's current directory alone
    FOS_FORCEFILESYSTEM = 0x00000040,  // only items with a file-system path
    FOS_PATHMUSTEXIST = 0x00000800,    // the chosen item's folder exists
    FOS_FILEMUSTEXIST = 0x00001000,    // the chosen item exists (open dialogs)
    FOS_NOREADONLYRETURN = 0x00008000,
    FOS_DONTADDTORECENT = 0x02000000,  // keep the choice off the recent-files list
};

// How an item's name is asked for.
enum SIGDN : DWORD {
    SIGDN_NORMALDISPLAY = 0x00000000,  // the name as the shell shows it
    SIGDN_FILESYSPATH = 0x80058000,    // the full file-system path
};

// One entry of a dialog's file-type list: the name shown and its pattern ("*.iso").
struct COMDLG_FILTERSPEC {
    LPCWSTR pszName;
    LPCWSTR pszSpec;
};

struct IShellItem : IUnknown {
    // `name` receives a CoTaskMemAlloc string, freed with CoTaskMemFree.
    virtual HRESULT GetDisplayName(SIGDN form, LPWSTR* name) noexcept = 0;

protected:
    ~IShellItem() = default;
};
__CRT_UUID_DECL(IShellItem, 0x43826D1E, 0xE718, 0x42EE, 0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE);

struct IModalWindow : IUnknown {
    // Runs until the user closes the dialog; `owner` is disabled meanwhile. S_OK after a
    // choice, HRESULT_FROM_WIN32(ERROR_CANCELLED) without one.
    virtual HRESULT Show(HWND owner) noexcept = 0;

protected:
    ~IModalWindow() = default;
};
__CRT_UUID_DECL(IModalWindow, 0xB4DB1657, 0x70D7, 0x485E, 0x8E, 0x3E, 0x6F, 0xCB, 0x5A, 0x5C, 0x18, 0x02);

struct IFileDialog : IModalWindow {
    // Once per dialog: E_UNEXPECTED for a second list.
    virtual HRESULT SetFileTypes(UINT count, const COMDLG_FILTERSPEC* types) noexcept = 0;
    // 1-based index into the file types.
    virtual HRESULT SetFileTypeIndex(UINT index) noexcept = 0;
    virtual HRESULT GetFileTypeIndex(UINT* index) noexcept = 0;
    virtual HRESULT SetOptions(FILEOPENDIALOGOPTIONS options) noexcept = 0;
    virtual HRESULT GetOptions(FILEOPENDIALOGOPTIONS* options) noexcept = 0;
    virtual HRESULT SetFileName(LPCWSTR name) noexcept = 0;
    virtual HRESULT SetTitle(LPCWSTR title) noexcept = 0;
    // Without the dot ("vhdx"); a saved name without an extension gets it.
    virtual HRESULT SetDefaultExtension(LPCWSTR extension) noexcept = 0;
    // The chosen item; E_UNEXPECTED before a choice was made.
    virtual HRESULT GetResult(IShellItem** item) noexcept = 0;

protected:
    ~IFileDialog() = default;
};
__CRT_UUID_DECL(IFileDialog, 0x42F85136, 0xDB7E, 0x439C, 0x85, 0xF1, 0xE4, 0x07, 0x5D, 0x13, 0x5F, 0xC8);

struct IFileOpenDialog : IFileDialog {
protected:
    ~IFileOpenDialog() = default;
};
__CRT_UUID_DECL(IFileOpenDialog, 0xD57C7288, 0xD4AD, 0x4768, 0xBE, 0x02, 0x9D, 0x96, 0x95, 0x32, 0xD9, 0x60);

struct IFileSaveDialog : IFileDialog {
protected:
    ~IFileSaveDialog() = default;
};
__CRT_UUID_DECL(IFileSaveDialog, 0x84BCCD23, 0x5FDE, 0x4CDB, 0xAE, 0xA4, 0xAF, 0x64, 0xB8, 0x3D, 0x78, 0xAB);

// Defined with the dialogs, so that a program naming a class also links its implementation.
extern const CLSID CLSID_FileOpenDialog;
extern const CLSID CLSID_FileSaveDialog;

// The shell's identity of the process (taskbar grouping, jump lists).
HRESULT SetCurrentProcessExplicitAppUserModelID(PCWSTR appId) noexcept;
// The identity set before, as a string the caller frees with CoTaskMemFree.
HRESULT GetCurrentProcessExplicitAppUserModelID(PWSTR* appId) noexcept;
