#pragma once
// Opening files by long paths, positioned writes, whole files with a UTF-8 byte-order mark,
// and deleting files and directory trees.
#include <string>
#include <string_view>

#include "platform/wintypes.h"

// INVALID_HANDLE_VALUE on failure, reason in the last error. Paths of up to 32,763 characters.
HANDLE OpenFileExtended(const wchar_t* path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                        DWORD flagsAndAttributes);
// Writes at the current position and advances it by the bytes written.
bool WriteFileChunk(HANDLE file, const void* buffer, DWORD count, DWORD* written = nullptr);

// The whole file, mark included; throws hresult_error (hresult_invalid_argument without the mark).
std::string ReadBomUtf8File(const std::wstring& path);
// The mark, then the text; replaces the file. Throws hresult_error.
void WriteBomUtf8File(const std::wstring& path, std::string_view text);

bool DeleteFileByHandle(HANDLE file);
bool DeleteFilePath(const wchar_t* path);
// Best effort; never follows a link out of the tree.
void RemoveDirectoryTree(const wchar_t* path);

// Empty on failure.
std::wstring GetAbsolutePath(const std::wstring& path);
