// The file open and save dialogs. Nobody sits in front of this platform's screen, so the
// choice is asked of the current user agent, with everything the dialog would show; the
// dialog then checks the answer as the real one checks what a user types.
#include <sys/stat.h>

#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <combaseapi.h>
#include <shobjidl.h>
#include <winuser.h>

#include "kernel/SwallowedFailure.h"
#include "kernel/UserAgent.h"
#include "kernel/UtfText.h"
#include "kivotos/RefCounted.h"

// Registers two COM classes, one for opening and one for saving, that share a single template with
// a compile-time flag telling them apart. Setters gather the caption, filters, options and names
// into one request; Show hands that request to the user agent and passes the answer through
// Accept, which stores a path only when every check passes. GetResult then wraps the stored path
// in a shell item, so it needs a successful Show before it.
const CLSID CLSID_FileOpenDialog{0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
const CLSID CLSID_FileSaveDialog{0xC0B4E2F3, 0xBA21, 0x4773, {0x8D, 0xBA, 0x33, 0x5E, 0xC9, 0x46, 0xEB, 0x8B}};

namespace {

namespace fs = std::filesystem;

// An immutable holder of one accepted path. It is created with the reference its receiver owns, so
// GetResult hands it out without another AddRef.
class ShellItem final : public IShellItem, private kivotos::RefCounted {
public:
    explicit ShellItem(std::wstring path) : path_(std::move(path)) {}

    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (!object) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IShellItem)) {
            *object = static_cast<IShellItem*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return AddRefImpl(); }
    ULONG Release() noexcept override { return ReleaseImpl(this); }

    HRESULT GetDisplayName(SIGDN form, LPWSTR* name) noexcept override {
        if (!name) return E_POINTER;
        *name = nullptr;
        std::wstring text;
        if (form == SIGDN_FILESYSPATH) {
            text = path_;
        } else if (form == SIGDN_NORMALDISPLAY) {
            // Without a shell that hides extensions, the file's name is what it shows.
            auto cut = path_.rfind(L'/');
            // Accept refuses a path without a file name, so the cut leaves text:
            // "/home/a/report.txt" shows as "report.txt".
            text = cut == std::wstring::npos ? path_ : path_.substr(cut + 1);
        } else {
            return E_INVALIDARG;
        }
        *name = CoTaskMemAllocString(text.c_str());
        // The string comes from the COM task allocator because the caller frees it with
        // CoTaskMemFree.
        return *name ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::wstring path_;
};

// stat follows symbolic links, so a link to a folder counts as a folder, and a path that cannot be
// examined counts as neither folder nor file.
bool IsFolder(const fs::path& path) {
    struct stat information {};
    return ::stat(path.c_str(), &information) == 0 && S_ISDIR(information.st_mode);
}

bool IsExistingFile(const fs::path& path) {
    struct stat information {};
    return ::stat(path.c_str(), &information) == 0 && !S_ISDIR(information.st_mode);
}

// Keeps the owner disabled while the dialog is open and gives it back as it was.
class OwnerDisabled {
public:
    explicit OwnerDisabled(HWND owner) : owner_(owner) {
        // EnableWindow returns nonzero when the window was already disabled; the destructor then
        // leaves it disabled, as its owner had it.
        if (owner_) wasDisabled_ = EnableWindow(owner_, FALSE) != FALSE;
    }
    ~OwnerDisabled() {
        if (!owner_ || wasDisabled_) return;
        try {
            EnableWindow(owner_, TRUE);
        } catch (...) {
            // An exception leaving a destructor ends the process, and this one may run while an
            // exception from the user agent is already unwinding.
            platform::TraceSwallowed("enabling the dialog's owner again");
        }
    }
    OwnerDisabled(const OwnerDisabled&) = delete;
    OwnerDisabled& operator=(const OwnerDisabled&) = delete;

private:
    HWND owner_;
    bool wasDisabled_ = false;
};

// Interface is the only COM base and its own bases form a single chain, so one pointer answers for
// every interface QueryInterface accepts.
template <class Interface, bool Save>
class FileDialog final : public Interface, private kivotos::RefCounted {
public:
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (!object) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IModalWindow) || iid == __uuidof(IFileDialog) ||
            iid == __uuidof(Interface)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return AddRefImpl(); }
    ULONG Release() noexcept override { return ReleaseImpl(this); }

    HRESULT SetFileTypes(UINT count, const COMDLG_FILTERSPEC* types) noexcept override {
        // Filters can be set once per dialog. A call that failed does not count, since the flag is
        // raised only after the list is stored.
        if (typesSet_) return E_UNEXPECTED;
        if (count == 0 || !types) return E_INVALIDARG;
        try {
            // The list is built aside, so a null name or pattern halfway through leaves the
            // request untouched.
            std::vector<std::pair<std::wstring, std::wstring>> list;
            for (UINT i = 0; i < count; ++i) {
                if (!types[i].pszName || !types[i].pszSpec) return E_INVALIDARG;
                list.emplace_back(types[i].pszName, types[i].pszSpec);
            }
            request_.fileTypes = std::move(list);
            typesSet_ = true;
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT SetFileTypeIndex(UINT index) noexcept override {
        request_.fileTypeIndex = index;
        return S_OK;
    }
    HRESULT GetFileTypeIndex(UINT* index) noexcept override {
        if (!index) return E_POINTER;
        *index = request_.fileTypeIndex;
        return S_OK;
    }
    HRESULT SetOptions(FILEOPENDIALOGOPTIONS options) noexcept override {
        // Replaces the whole set, defaults included. A caller that wants to add a flag reads
        // GetOptions first and combines; otherwise Accept skips the path and file checks whose
        // flags were dropped.
        request_.options = options;
        return S_OK;
    }
    HRESULT GetOptions(FILEOPENDIALOGOPTIONS* options) noexcept override {
        if (!options) return E_POINTER;
        *options = request_.options;
        return S_OK;
    }
    HRESULT SetFileName(LPCWSTR name) noexcept override { return Assign(request_.fileName, name); }
    HRESULT SetTitle(LPCWSTR title) noexcept override { return Assign(request_.title, title); }
    HRESULT SetDefaultExtension(LPCWSTR extension) noexcept override {
        // Accept puts its own dot before the extension, so ".txt" is kept as "txt" and does not
        // end up as "report..txt".
        if (extension && *extension == L'.') ++extension;
        return Assign(request_.defaultExtension, extension);
    }

    HRESULT Show(HWND owner) noexcept override {
        if (owner && !IsWindow(owner)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
        try {
            // Forgets the previous choice first, so that after a cancelled or refused second Show,
            // GetResult fails instead of returning the old path.
            result_.reset();
            request_.owner = owner;
            std::optional<std::wstring> choice;
            {
                // The inner scope enables the owner again before the answer is checked, and also
                // when ChooseFile throws.
                OwnerDisabled disabled(owner);
                choice = platform::CurrentUserAgent().ChooseFile(request_);
            }
            if (!choice || choice->empty()) return HRESULT_FROM_WIN32(ERROR_CANCELLED);
            return Accept(*choice);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }

    HRESULT GetResult(IShellItem** item) noexcept override {
        if (!item) return E_POINTER;
        *item = nullptr;
        if (!result_) return E_UNEXPECTED;
        try {
            *item = new ShellItem(*result_);
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    FileDialog() {
        request_.save = Save;
        // These defaults steer Accept: both kinds need an existing parent folder, and only the
        // open dialog needs the file itself to exist.
        request_.options = Save ? FOS_OVERWRITEPROMPT | FOS_NOREADONLYRETURN | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR
                                : FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST | FOS_NOCHANGEDIR;
    }

private:
    static HRESULT Assign(std::wstring& field, LPCWSTR text) noexcept {
        try {
            // A null text clears the field; a std::wstring must not be assigned from a null
            // pointer.
            field = text ? text : L"";
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    // What the dialog itself makes of a typed choice: a full path, the default extension on
    // a saved name that has none, and a refusal of what its options rule out.
    HRESULT Accept(const std::wstring& choice) {
        // A relative answer is completed from the current directory, and "/home/a/../b.txt"
        // becomes "/home/b.txt". The conversion can throw, which Show turns into a failure code.
        fs::path path = fs::absolute(fs::path(platform::WideToUtf8(choice))).lexically_normal();
        // A path ending in a separator, such as "/home/a/", names no file.
        if (!path.has_filename()) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
        // With "txt" as default, "report" becomes "report.txt" while "report.v2" stays, because
        // ".v2" already counts as an extension. This comes before the checks so that they and the
        // result see the final name.
        if (Save && !path.has_extension() && !request_.defaultExtension.empty())
            path += "." + platform::WideToUtf8(request_.defaultExtension);
        if ((request_.options & FOS_PATHMUSTEXIST) && !IsFolder(path.parent_path()))
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        // A folder fails here too, as IsExistingFile excludes directories.
        if (!Save && (request_.options & FOS_FILEMUSTEXIST) && !IsExistingFile(path))
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        result_ = platform::Utf8ToWide(path.string());
        return S_OK;
    }

    platform::FileDialogRequest request_;
    bool typesSet_ = false;
    std::optional<std::wstring> result_;
};

template <class Interface, bool Save>
HRESULT CreateDialog(REFIID iid, void** object) {
    auto* dialog = new FileDialog<Interface, Save>();
    HRESULT result = dialog->QueryInterface(iid, object);
    // Drops the creation reference. If QueryInterface succeeded, the caller's reference keeps the
    // dialog alive; if it failed, this destroys it.
    dialog->Release();
    return result;
}

// The initializer runs for its side effect during static initialization, which makes both classes
// known without an explicit call.
const bool registered = [] {
    platform::com::RegisterClass(CLSID_FileOpenDialog, CreateDialog<IFileOpenDialog, false>);
    platform::com::RegisterClass(CLSID_FileSaveDialog, CreateDialog<IFileSaveDialog, true>);
    return true;
}();

}  // namespace
