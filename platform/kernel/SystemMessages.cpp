/*
 * Turns error codes into English system messages, from a fixed table keyed by HRESULT.
 * SystemMessageText looks a code up and makes a generic text for unknown ones. FormatMessageW
 * first brings a plain Win32 code into HRESULT form, fetches the text, adds a line break and hands
 * it over, either in the caller's buffer or in a newly allocated one. The table is constant, so
 * lookups from several threads need no lock.
 */
#include "kernel/SystemMessages.h"

#include <cstdio>
#include <cwchar>

#include <errhandlingapi.h>
#include <winbase.h>
#include <winerror.h>

namespace platform {

namespace {

// One message. The text carries no line break, because FormatMessageW adds it and direct callers
// of SystemMessageText get the bare sentence.
struct MessageRow {
    HRESULT code;
    const wchar_t* text;
};

// Keys must be HRESULTs: a bare Win32 code in a row would not be found, since FormatMessageW
// converts small numbers before the lookup. Some Win32 errors appear under their COM names because
// the values are equal; E_ACCESSDENIED is 0x80070005, the converted form of error 5, and
// E_INVALIDARG is 0x80070057, that of error 87. Success needs no conversion, as zero stays zero.
// The order of rows matters only if a code occurs twice, where the first row wins.
constexpr MessageRow messages[] = {
    {S_OK, L"The operation completed successfully."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION), L"Incorrect function."},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The system cannot find the file specified."},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"The system cannot find the path specified."},
    {HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES), L"The system cannot open the file."},
    {E_ACCESSDENIED, L"Access is denied."},
    {E_HANDLE, L"The handle is invalid."},
    {HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY),
     L"Not enough memory resources are available to process this command."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_DATA), L"The data is invalid."},
    {E_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation."},
    {HRESULT_FROM_WIN32(ERROR_NOT_READY), L"The device is not ready."},
    {HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), L"The system cannot write to the specified device."},
    {HRESULT_FROM_WIN32(ERROR_READ_FAULT), L"The system cannot read from the specified device."},
    {HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
     L"The process cannot access the file because it is being used by another process."},
    {HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), L"Reached the end of the file."},
    {HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL), L"The disk is full."},
    {HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), L"The request is not supported."},
    {HRESULT_FROM_WIN32(ERROR_NOT_SAME_DEVICE), L"The system cannot move the file to a different disk drive."},
    {HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), L"The file exists."},
    {E_INVALIDARG, L"The parameter is incorrect."},
    {HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE), L"The pipe has been ended."},
    {HRESULT_FROM_WIN32(ERROR_DISK_FULL), L"There is not enough space on the disk."},
    {HRESULT_FROM_WIN32(ERROR_CALL_NOT_IMPLEMENTED), L"This function is not supported on this system."},
    {HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), L"The data area passed to a system call is too small."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_NAME), L"The filename, directory name, or volume label syntax is incorrect."},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), L"The specified module could not be found."},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), L"The specified procedure could not be found."},
    {HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY), L"The directory is not empty."},
    {HRESULT_FROM_WIN32(ERROR_BUSY), L"The requested resource is in use."},
    {HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), L"Cannot create a file when that file already exists."},
    {HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), L"The filename or extension is too long."},
    {HRESULT_FROM_WIN32(ERROR_NO_MORE_FILES), L"There are no more files."},
    {HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS), L"No more data is available."},
    {HRESULT_FROM_WIN32(ERROR_DIRECTORY), L"The directory name is invalid."},
    {HRESULT_FROM_WIN32(ERROR_IO_PENDING), L"Overlapped I/O operation is in progress."},
    {HRESULT_FROM_WIN32(ERROR_CANTOPEN), L"The configuration registry key could not be opened."},
    {HRESULT_FROM_WIN32(ERROR_SERVICE_REQUEST_TIMEOUT),
     L"The service did not respond to the start or control request in a timely fashion."},
    {HRESULT_FROM_WIN32(ERROR_SERVICE_ALREADY_RUNNING), L"An instance of the service is already running."},
    {HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED),
     L"The service cannot be started, either because it is disabled or because it has no enabled devices associated "
     L"with it."},
    {HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST),
     L"The specified service does not exist as an installed service."},
    {HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE), L"The service has not been started."},
    {HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED), L"The process terminated unexpectedly."},
    {HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION),
     L"No application is associated with the specified file for this operation."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_SID), L"The security ID structure is invalid."},
    {HRESULT_FROM_WIN32(APPMODEL_ERROR_NO_PACKAGE), L"The process has no package identity."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_LEVEL), L"The system call level is not correct."},
    {HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION),
     L"No mapping for the Unicode character exists in the target multi-byte code page."},
    {HRESULT_FROM_WIN32(ERROR_NOT_FOUND), L"Element not found."},
    {HRESULT_FROM_WIN32(ERROR_CANCELLED), L"The operation was canceled by the user."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), L"Invalid window handle."},
    {HRESULT_FROM_WIN32(ERROR_CLASS_ALREADY_EXISTS), L"Class already exists."},
    {HRESULT_FROM_WIN32(ERROR_CLASS_DOES_NOT_EXIST), L"Class does not exist."},
    {HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES),
     L"Insufficient system resources exist to complete the requested service."},
    {HRESULT_FROM_WIN32(ERROR_TIMEOUT), L"This operation returned because the timeout period expired."},
    {HRESULT_FROM_WIN32(ERROR_FUNCTION_FAILED), L"Function failed during execution."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_STATE),
     L"The group or resource is not in the correct state to perform the requested operation."},
    {HRESULT_FROM_WIN32(ERROR_VIRTDISK_PROVIDER_NOT_FOUND),
     L"A compatible virtual disk support provider for the specified file was not found."},
    {E_NOTIMPL, L"Not implemented"},
    {E_NOINTERFACE, L"No such interface supported"},
    {E_POINTER, L"Invalid pointer"},
    {E_ABORT, L"Operation aborted"},
    {E_FAIL, L"Unspecified error"},
    {E_UNEXPECTED, L"Catastrophic failure"},
    {E_BOUNDS, L"The operation attempted to access data outside the valid range"},
    {E_ILLEGAL_METHOD_CALL, L"A method was called at an unexpected time."},
    {CLASS_E_CLASSNOTAVAILABLE, L"ClassFactory cannot supply requested class"},
    {REGDB_E_CLASSNOTREG, L"Class not registered"},
    {RPC_E_CHANGED_MODE, L"Cannot change thread mode after it is set."},
    {RPC_E_WRONG_THREAD, L"The application called an interface that was marshalled for a different thread."},
};

}  // namespace

// Scans the rows in order and copies the first match. It has a text for every code, so callers
// need no case for "not found", but building the string can throw when memory runs out.
std::wstring SystemMessageText(HRESULT code) {
    for (const auto& row : messages)
        if (row.code == code) return row.text;
    wchar_t buffer[64];
    // The fixed part has 16 characters and the number eight, so 24 and the terminator fit well
    // within 64. The cast makes a negative HRESULT print as its usual eight hex digits, such as
    // 0x80070002.
    std::swprintf(buffer, 64, L"Unknown error 0x%08X", static_cast<unsigned>(code));
    return buffer;
}

}  // namespace platform

// Returns the number of characters without the terminator, or zero with the last error set. The
// source, the language and the insert arguments are not used. Message id 2 is looked up as
// 0x80070002, so both numbers give the same text.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD, LPWSTR buffer, DWORD size,
                     va_list*) noexcept {
    (void)source;
    // Only system messages without inserts are supported, and the caller has to ask for exactly
    // that. The buffer is required in both modes, because with FORMAT_MESSAGE_ALLOCATE_BUFFER it
    // is the address of the pointer to fill.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !(flags & FORMAT_MESSAGE_IGNORE_INSERTS) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A Win32 error code and its HRESULT name the same message.
    HRESULT code = messageId <= 0xFFFF ? HRESULT_FROM_WIN32(static_cast<long>(messageId))
                                       : static_cast<HRESULT>(messageId);
    std::wstring text;
    try {
        // Building the text may throw, and an exception must not leave a noexcept function, so it
        // is turned into an error code here.
        text = platform::SystemMessageText(code) + L"\r\n";
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // Includes the two characters of the line break but not the terminator: "Access is denied."
    // has 17 characters and gives 19.
    const auto length = static_cast<DWORD>(text.size());
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // The copy becomes the caller's, to be released with LocalFree. `size` is not looked at in
        // this mode. The text is never null here, so a null copy can only mean that the allocation
        // failed.
        PWSTR copy = LocalAllocString(text.c_str());
        if (!copy) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        *reinterpret_cast<PWSTR*>(buffer) = copy;
        return length;
    }
    // Equal is still too small, because the terminator needs a place: a text of 19 characters
    // fails with a size of 19 and fits with 20. Nothing is written on failure, not even a
    // shortened text.
    if (size <= length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // One more than the length, so the terminator is copied along.
    std::wmemcpy(buffer, text.c_str(), length + 1);
    return length;
}
