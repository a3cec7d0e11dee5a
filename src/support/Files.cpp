#include "support/Files.h"

#include <cstring>
#include <cwchar>

#include <combaseapi.h>
#include <errhandlingapi.h>
#include <fileapi.h>
#include <handleapi.h>
#include <processthreadsapi.h>
#include <synchapi.h>
#include <winbase.h>
#include <winerror.h>
#include <winrt/base.h>

#include "support/Text.h"
#include "support/UniqueHandle.h"

namespace {

constexpr std::size_t LongestPath = 32'763;
constexpr wchar_t ExtendedPrefix[] = L"\\\\?\\";
constexpr std::size_t ExtendedPrefixLength = 4;
constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";
constexpr DWORD DeleteAccess = DELETE | SYNCHRONIZE | FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES;
constexpr DWORD DeleteShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD DeleteFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
constexpr DWORD ListingBufferSize = 32'768;
constexpr std::size_t LongestEntryName = 255;

class HeapBuffer {
public:
    explicit HeapBuffer(SIZE_T bytes) noexcept : memory_(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes)) {}
    ~HeapBuffer() {
        if (memory_) HeapFree(GetProcessHeap(), 0, memory_);
    }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;
    void* get() const noexcept { return memory_; }

private:
    void* memory_;
};

[[noreturn]] void ThrowWin32Error(DWORD error) {
    throw winrt::hresult_error(error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error));
}

[[noreturn]] void ThrowLastFileError() { ThrowWin32Error(GetLastError()); }

// One transfer at the current position through an overlapped record, so that it also lands
// there on handles opened for overlapped use; the position then moves past the bytes moved.
template <class Transfer>
bool TransferAtPosition(HANDLE file, DWORD* transferredOut, Transfer transfer) {
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return false;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    LARGE_INTEGER zero{}, position{};
    bool positionKnown = SetFilePointerEx(file, zero, &position, FILE_CURRENT) != FALSE;
    if (positionKnown) {
        overlapped.Offset = static_cast<DWORD>(position.QuadPart & 0xFFFFFFFF);
        overlapped.OffsetHigh = static_cast<DWORD>(static_cast<ULONGLONG>(position.QuadPart) >> 32);
    }
    DWORD transferred = 0;
    DWORD error = ERROR_SUCCESS;
    if (!transfer(&overlapped, &transferred)) {
        error = GetLastError();
        if (error == ERROR_IO_PENDING)
            error = GetOverlappedResult(file, &overlapped, &transferred, TRUE) ? ERROR_SUCCESS : GetLastError();
    }
    if (positionKnown) {
        LARGE_INTEGER next;
        next.QuadPart = position.QuadPart + transferred;
        if (!SetFilePointerEx(file, next, nullptr, FILE_BEGIN) && error == ERROR_SUCCESS) error = GetLastError();
    }
    if (transferredOut) *transferredOut = transferred;
    if (error != ERROR_SUCCESS) SetLastError(error);
    return error == ERROR_SUCCESS;
}

bool ReadFileChunk(HANDLE file, void* buffer, DWORD count, DWORD* read) {
    return TransferAtPosition(file, read, [&](OVERLAPPED* overlapped, DWORD* done) {
        return ReadFile(file, buffer, count, done, overlapped) != FALSE;
    });
}

// Every byte or a failure: a write that moves nothing without an error is a failure too.
bool WriteWhole(HANDLE file, const char* bytes, std::size_t count) {
    constexpr std::size_t LargestChunk = 1u << 30;
    while (count > 0) {
        DWORD chunk = static_cast<DWORD>(count < LargestChunk ? count : LargestChunk);
        DWORD written = 0;
        if (!WriteFileChunk(file, bytes, chunk, &written)) return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

bool WriteMarkAndText(HANDLE file, std::string_view text) {
    return WriteWhole(file, ByteOrderMark, 3) && WriteWhole(file, text.data(), text.size());
}

std::wstring Extended(const std::wstring& path) { return ExtendedPrefix + path; }

std::wstring WithoutExtendedPrefix(std::wstring path) {
    if (path.compare(0, ExtendedPrefixLength, ExtendedPrefix) == 0) path.erase(0, ExtendedPrefixLength);
    return path;
}

}  // namespace

std::wstring FinalPath(HANDLE file) {
    std::wstring path(LongestPath + ExtendedPrefixLength + 1, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= path.size()) return {};
    path.resize(length);
    return WithoutExtendedPrefix(std::move(path));
}

namespace {

// Through a link to nothing yet: the file it names did not exist, so no old text can be lost.
void WriteNewFile(const std::wstring& path, std::string_view text) {
    UniqueHandle file(
        OpenFileExtended(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN));
    if (!file) ThrowLastFileError();
    if (!WriteMarkAndText(file.get(), text)) ThrowLastFileError();
}

bool CannotCreateBeside(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_PARAMETER || error == ERROR_FILENAME_EXCED_RANGE;
}

// Whether the file already holds the mark and exactly this text.
bool HoldsAlready(const std::wstring& path, std::string_view text) {
    try {
        std::string content = ReadBomUtf8File(path);
        return content.size() == 3 + text.size() && content.compare(3, std::string::npos, text) == 0;
    } catch (const winrt::hresult_error&) {
        return false;
    }
}

// Where no new file can be made beside the old one, the old one cannot be replaced whole:
// rewriting it in place can be interrupted half-way (a killed process, a full disk), and the
// program then refuses what is left. So it stays as it is, unless it holds the text already.
void KeepUnlessUnchanged(const std::wstring& path, std::string_view text, DWORD error) {
    if (HoldsAlready(path, text)) return;
    throw winrt::hresult_error(HRESULT_FROM_WIN32(error),
                               L"No new file can be made beside '" + path +
                                   L"', so it cannot be replaced as a whole "
                                   L"and is left as it was. Allow new files in its folder, or move it to a folder that "
                                   L"does.");
}

// Temporaries of write-backs are "~kivotos-<pid>-<guid>.tmp"; the writer holds a lock on its
// own until it has renamed it.
constexpr wchar_t TemporaryPrefix[] = L"~kivotos-";
constexpr wchar_t TemporarySuffix[] = L".tmp";

bool IsTemporaryName(const std::wstring& name) {
    const std::wstring prefix = TemporaryPrefix, suffix = TemporarySuffix;
    return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The whole file, without waiting: exclusive for its writer; shared for a look whether the
// writer still holds it (which needs no right to write, as a read-only temporary gives none).
bool LockWhole(HANDLE file, DWORD kind = LOCKFILE_EXCLUSIVE_LOCK) {
    OVERLAPPED start{};
    return LockFileEx(file, kind | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF, 0xFFFFFFFF, &start) != FALSE;
}

// Calls `visit` with each entry of the directory but "." and "..".
template <class Visit>
void ForEachEntry(HANDLE directory, Visit visit) {
    HeapBuffer buffer(ListingBufferSize);
    if (!buffer.get()) {
        SetLastError(ERROR_OUTOFMEMORY);
        return;
    }
    FILE_INFO_BY_HANDLE_CLASS listing = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(directory, listing, buffer.get(), ListingBufferSize)) {
        listing = FileIdBothDirectoryInfo;
        auto* bytes = static_cast<const unsigned char*>(buffer.get());
        for (;;) {
            auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            std::size_t length = entry->FileNameLength / sizeof(WCHAR);
            std::wstring name(entry->FileName, length < LongestEntryName ? length : LongestEntryName);
            if (name != L"." && name != L"..") visit(*entry, name);
            if (entry->NextEntryOffset == 0) break;
            bytes += entry->NextEntryOffset;
        }
    }
    if (GetLastError() == ERROR_NO_MORE_FILES) SetLastError(ERROR_SUCCESS);
}

// What killed write-backs left in the folder: a temporary nobody holds locked any more.
void RemoveAbandonedTemporaries(const std::wstring& folder) {
    UniqueHandle directory(OpenFileExtended(folder.c_str(), FILE_LIST_DIRECTORY, DeleteShare | FILE_SHARE_DELETE,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!directory) return;
    ForEachEntry(directory.get(), [&](const FILE_ID_BOTH_DIR_INFO& entry, const std::wstring& name) {
        if ((entry.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            !IsTemporaryName(name))
            return;
        std::wstring path = folder + PathSeparator + name;
        UniqueHandle candidate(OpenFileExtended(path.c_str(), GENERIC_READ | DeleteAccess,
                                                DeleteShare | FILE_SHARE_DELETE, OPEN_EXISTING,
                                                FILE_FLAG_OPEN_REPARSE_POINT));
        if (candidate && LockWhole(candidate.get(), 0)) DeleteFileByHandle(candidate.get());
    });
}

}  // namespace

HANDLE OpenFileExtended(const wchar_t* path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                        DWORD flagsAndAttributes, HANDLE templateFile) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The terminator is looked for in the first 32,764 characters only.
    std::size_t length = 0;
    while (length <= LongestPath && path[length] != L'\0') ++length;
    if (length > LongestPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto* name = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (length + 5) * sizeof(wchar_t)));
    if (!name) {
        SetLastError(ERROR_OUTOFMEMORY);
        return INVALID_HANDLE_VALUE;
    }
    std::wmemcpy(name, ExtendedPrefix, ExtendedPrefixLength);
    std::wmemcpy(name + ExtendedPrefixLength, path, length);
    HANDLE file = CreateFileW(name, desiredAccess, shareMode, nullptr, creationDisposition, flagsAndAttributes,
                              templateFile);
    DWORD error = GetLastError();
    HeapFree(GetProcessHeap(), 0, name);
    SetLastError(error);
    return file;
}

bool WriteFileChunk(HANDLE file, const void* buffer, DWORD count, DWORD* written) {
    return TransferAtPosition(file, written, [&](OVERLAPPED* overlapped, DWORD* done) {
        return WriteFile(file, buffer, count, done, overlapped) != FALSE;
    });
}

std::string ReadBomUtf8File(const std::wstring& path) {
    UniqueHandle file(
        OpenFileExtended(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
    if (!file) ThrowLastFileError();
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof(standard))) ThrowLastFileError();
    // One read takes a 32-bit count; a larger file cannot be a configuration.
    if (standard.EndOfFile.QuadPart > 0xFFFFFFFFLL) ThrowWin32Error(ERROR_FILE_TOO_LARGE);
    std::string content(static_cast<std::size_t>(standard.EndOfFile.QuadPart), '\0');
    if (!ReadFileChunk(file.get(), content.data(), static_cast<DWORD>(content.size()), nullptr)) ThrowLastFileError();
    if (content.size() > 3 && std::memcmp(content.data(), ByteOrderMark, 3) == 0) return content;
    throw winrt::hresult_invalid_argument(L"UTF-8 with BOM is required.");
}

void WriteBomUtf8File(const std::wstring& path, std::string_view text) {
    // The new text goes to a new file beside the old one, which then takes the old one's
    // place in one step: a failed or interrupted write never leaves a truncated file. A link
    // stays a link: the file it names is the one replaced.
    std::wstring target = path;
    constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    bool templateReadable = true;
    DWORD openError = ERROR_SUCCESS;
    UniqueHandle existing(OpenFileExtended(path.c_str(), GENERIC_READ, ShareAll, OPEN_EXISTING, 0));
    if (!existing) {
        openError = GetLastError();
        // Unreadable or held open by someone: an open for attributes still tells where it is.
        if (openError != ERROR_FILE_NOT_FOUND && openError != ERROR_PATH_NOT_FOUND) {
            templateReadable = false;
            existing.reset(OpenFileExtended(path.c_str(), FILE_READ_ATTRIBUTES, ShareAll, OPEN_EXISTING, 0));
        }
    }
    if (existing) {
        std::wstring final = FinalPath(existing.get());
        if (!final.empty()) target = std::move(final);
    } else if (openError == ERROR_FILE_NOT_FOUND) {
        // A link to nothing yet: writing through it creates the file it names.
        UniqueHandle link(OpenFileExtended(path.c_str(), FILE_READ_ATTRIBUTES, ShareAll, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
        if (link) {
            link.reset();
            WriteNewFile(path, text);
            return;
        }
    }

    std::size_t cut = target.rfind(PathSeparator);
    std::wstring folder = cut == std::wstring::npos ? std::wstring() : target.substr(0, cut);
    if (!folder.empty()) RemoveAbandonedTemporaries(folder);
    GUID id{};
    CoCreateGuid(&id);
    std::wstring temporary = (cut == std::wstring::npos ? std::wstring() : folder + PathSeparator) + TemporaryPrefix +
                             std::to_wstring(GetCurrentProcessId()) + L"-" + GuidToString(id).str() + TemporarySuffix;
    // Shared for deletion only, so that it can take the old file's place while still open and
    // locked: until then, no other write-back takes it for abandoned.
    UniqueHandle file(OpenFileExtended(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW,
                                       FILE_FLAG_SEQUENTIAL_SCAN,
                                       templateReadable && existing ? existing.get() : nullptr));
    existing.reset();
    if (!file) {
        DWORD error = GetLastError();
        if (!CannotCreateBeside(error)) ThrowWin32Error(error);
        KeepUnlessUnchanged(path, text, error);
        return;
    }
    auto discard = [&](DWORD error) {
        file.reset();
        DeleteFilePath(temporary.c_str());
        ThrowWin32Error(error);
    };
    if (!LockWhole(file.get()) || !WriteMarkAndText(file.get(), text) || !FlushFileBuffers(file.get()))
        discard(GetLastError());
    if (!MoveFileExW(Extended(temporary).c_str(), Extended(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        discard(GetLastError());
}

bool DeleteFileByHandle(HANDLE file) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic)) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof(standard)))
        return false;
    const DWORD attributes = basic.FileAttributes;
    // Zero times leave the times as they are; the read-only attribute would refuse the deletion.
    FILE_BASIC_INFO update{};
    update.FileAttributes = (attributes & 0x23126) | FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(file, FileBasicInfo, &update, sizeof(update))) return false;
    FILE_DISPOSITION_INFO disposition{TRUE};
    bool accepted = SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
    if (!accepted) {
        FILE_DISPOSITION_INFO_EX dispositionEx{FILE_DISPOSITION_FLAG_DELETE};
        accepted = SetFileInformationByHandle(file, FileDispositionInfoEx, &dispositionEx, sizeof(dispositionEx)) !=
                   FALSE;
    }
    if (accepted && standard.NumberOfLinks <= 1) return true;
    // The file stays (refused, or other names remain): it keeps its read-only attribute.
    DWORD error = GetLastError();
    update.FileAttributes = (attributes & 0x23127) | FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file, FileBasicInfo, &update, sizeof(update));
    SetLastError(error);
    return accepted;
}

bool DeleteFilePath(const wchar_t* path) {
    UniqueHandle file(OpenFileExtended(path, DeleteAccess, DeleteShare, OPEN_EXISTING, DeleteFlags));
    if (!file) return false;
    return DeleteFileByHandle(file.get());
}

void RemoveDirectoryTree(const wchar_t* path) {
    UniqueHandle directory(
        OpenFileExtended(path, DeleteAccess | FILE_LIST_DIRECTORY, DeleteShare, OPEN_EXISTING, DeleteFlags));
    if (!directory) return;
    ForEachEntry(directory.get(), [&](const FILE_ID_BOTH_DIR_INFO& entry, const std::wstring& name) {
        std::wstring full = std::wstring(path) + PathSeparator + name;
        // A link, even one that stands for a directory, is deleted itself: the walk never
        // leaves the tree through it.
        if ((entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            RemoveDirectoryTree(full.c_str());
        else
            DeleteFilePath(full.c_str());
    });
    DeleteFileByHandle(directory.get());
}

std::wstring GetAbsolutePath(const std::wstring& path) {
    constexpr DWORD BufferLength = 32'767;
    std::wstring result(BufferLength, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), BufferLength, result.data(), nullptr);
    // A longer path reports the size it would need; that is a failure here, not a length.
    if (length == 0 || length >= BufferLength) return {};
    result.resize(length);
    return result;
}
