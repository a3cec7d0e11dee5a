/*
 * Gives file and directory access in the Win32 manner: CreateFileW turns a path into a HANDLE, and
 * the reading, locking, sizing and information calls then work on that handle until CloseHandle.
 * The numeric groups belong to particular parameters of those calls and overlap in value, so a
 * constant is meaningful only in its own argument. Information by handle is untyped: an
 * FILE_INFO_BY_HANDLE_CLASS value tells which structure the buffer holds. BOOL calls return zero
 * on failure, with the reason in GetLastError.
 */
#pragma once
// Files and directories by the Win32 names. Paths may carry the extended-length prefix
// "\\?\"; on Linux the prefix is dropped and '\' is not a separator inside a name.
#include <minwinbase.h>
#include <minwindef.h>

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
// Deleting or renaming through SetFileInformationByHandle needs a handle opened with this right;
// write access does not include it.
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define SYNCHRONIZE 0x00100000u
// The same bit reads data on a file and lists entries on a directory, hence two names for 0x0001.
#define FILE_READ_DATA 0x0001u
#define FILE_LIST_DIRECTORY 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_EA 0x0008u
#define FILE_WRITE_EA 0x0010u
#define FILE_EXECUTE 0x0020u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
// Adds up to 0x001F01FF: 0x000F0000 for the standard rights, 0x00100000 for SYNCHRONIZE and 0x1FF
// for the nine file-specific bits.
#define FILE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FFu)

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

// These are alternatives numbered 1 to 5, not bits; combining CREATE_NEW and CREATE_ALWAYS with |
// would give 3, which is OPEN_EXISTING.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
// Has every bit set, so a test for FILE_ATTRIBUTE_DIRECTORY succeeds on it too; compare with this
// value before testing single bits.
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// Reported in FILE_ID_BOTH_DIR_INFO::EaSize of an entry that is a symbolic link.
#define IO_REPARSE_TAG_SYMLINK 0xA000000Cu

// These share one CreateFileW argument with the attributes above, which is why they occupy the
// high bits. FILE_FLAG_WRITE_THROUGH equals GENERIC_READ in value, so a swapped argument compiles
// silently.
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
// Win32 requires this flag to open a directory as a handle, for instance to list it.
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u

// Without this flag LockFileEx waits for a conflicting lock to go away; without the exclusive flag
// the lock is shared.
#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001u
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

enum FILE_INFO_BY_HANDLE_CLASS {
    FileBasicInfo = 0,
    FileStandardInfo = 1,
    FileNameInfo = 2,
    FileRenameInfo = 3,
    FileDispositionInfo = 4,
    FileAllocationInfo = 5,
    FileEndOfFileInfo = 6,
    FileStreamInfo = 7,
    FileCompressionInfo = 8,
    FileAttributeTagInfo = 9,
    // Continues the listing from where the handle stands, while the Restart class begins again at
    // the first entry; both fill FILE_ID_BOTH_DIR_INFO records.
    FileIdBothDirectoryInfo = 10,
    FileIdBothDirectoryRestartInfo = 11,
    FileDispositionInfoEx = 21,
};

struct FILE_BASIC_INFO {
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    DWORD FileAttributes;
};

struct FILE_STANDARD_INFO {
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    DWORD NumberOfLinks;
    BOOLEAN DeletePending;
    BOOLEAN Directory;
};

struct FILE_DISPOSITION_INFO {
    BOOLEAN DeleteFile;
};

#define FILE_DISPOSITION_FLAG_DELETE 0x00000001u
#define FILE_DISPOSITION_FLAG_POSIX_SEMANTICS 0x00000002u
#define FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE 0x00000010u

// Goes with FileDispositionInfoEx, whereas FILE_DISPOSITION_INFO goes with FileDispositionInfo.
// Deleting with POSIX semantics needs both bits, 0x1 | 0x2 = 0x3.
struct FILE_DISPOSITION_INFO_EX {
    DWORD Flags;
};

// A buffer holds a chain of these records of varying length. NextEntryOffset counts bytes from the
// start of the current record, and zero marks the last one.
struct FILE_ID_BOTH_DIR_INFO {
    DWORD NextEntryOffset;
    DWORD FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    DWORD FileAttributes;
    DWORD FileNameLength;  // in bytes
    DWORD EaSize;
    CHAR ShortNameLength;
    WCHAR ShortName[12];
    LARGE_INTEGER FileId;
    // First element of a name that runs on past the structure and has no terminator. Its length is
    // FileNameLength / sizeof(WCHAR): 20 bytes are 5 characters where wchar_t has four bytes.
    WCHAR FileName[1];
};

// A template handle gives a newly created file its attributes (on Linux: its permission bits
// and, where allowed, its owner).
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) noexcept;
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead, LPDWORD numberOfBytesRead,
              LPOVERLAPPED overlapped) noexcept;
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD numberOfBytesToWrite, LPDWORD numberOfBytesWritten,
               LPOVERLAPPED overlapped) noexcept;
// With wait FALSE, an unfinished request makes this fail with ERROR_IO_INCOMPLETE; the OVERLAPPED
// and the buffer must stay alive until the request is done.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD numberOfBytesTransferred, BOOL wait) noexcept;
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer,
                      DWORD moveMethod) noexcept;
BOOL FlushFileBuffers(HANDLE file) noexcept;
// A byte range from the offset in `overlapped`, locked for this handle until unlocked or
// closed; other handles (of this or another process) conflict with it.
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                LPOVERLAPPED overlapped) noexcept;
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD lengthLow, DWORD lengthHigh, LPOVERLAPPED overlapped) noexcept;
// Cuts or extends the file at the current file pointer, so SetFilePointerEx has to come first.
BOOL SetEndOfFile(HANDLE file) noexcept;
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize) noexcept;
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS informationClass, LPVOID information,
                                  DWORD bufferSize) noexcept;
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS informationClass, LPVOID information,
                                DWORD bufferSize) noexcept;
// By the Win32 convention success returns the length without the terminator, while a short buffer
// returns the size needed including it; zero means failure.
DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) noexcept;
DWORD GetFileAttributesW(LPCWSTR fileName) noexcept;
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) noexcept;
BOOL DeleteFileW(LPCWSTR fileName) noexcept;
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes) noexcept;
BOOL RemoveDirectoryW(LPCWSTR pathName) noexcept;
BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) noexcept;
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_WRITE_THROUGH 0x00000008u
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) noexcept;
#define FILE_NAME_NORMALIZED 0x0u
#define VOLUME_NAME_DOS 0x0u
// The path of the file behind the handle with links resolved.
DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR filePath, DWORD filePathLength, DWORD flags) noexcept;
DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) noexcept;
BOOL SetCurrentDirectoryW(LPCWSTR pathName) noexcept;
