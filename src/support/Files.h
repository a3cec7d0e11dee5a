#pragma once
// Opening files by long paths, positioned writes, whole files with a UTF-8 byte-order mark,
// and deleting files and directory trees.
#include <string>
#include <string_view>

#include <minwindef.h>

// The character between the parts of a path on this platform.
extern const wchar_t PathSeparator;

// INVALID_HANDLE_VALUE on failure, reason in the last error. Paths of up to 32,763 characters.
// A template handle (opened for reading) gives a newly created file its attributes.
HANDLE OpenFileExtended(const wchar_t* path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                        DWORD flagsAndAttributes, HANDLE templateFile = nullptr);
// Writes at the current position and advances it by the bytes written.
bool WriteFileChunk(HANDLE file, const void* buffer, DWORD count, DWORD* written = nullptr);

// The whole file, mark included; throws hresult_error (hresult_invalid_argument without the mark).
std::string ReadBomUtf8File(const std::wstring& path);
// The mark, then the text; replaces the file (the file a link names) as a whole, so that a
// failed write leaves the old content. Throws hresult_error.
void WriteBomUtf8File(const std::wstring& path, std::string_view text);

// The handle needs delete and attribute rights; the object goes when its last handle closes.
bool DeleteFileByHandle(HANDLE file);
// A file or an empty directory; a link is deleted itself, never its target. False with the
// last error set.
bool DeleteFilePath(const wchar_t* path);
// Best effort; never follows a link out of the tree.
void RemoveDirectoryTree(const wchar_t* path);

// The path of the file behind the handle, links resolved; empty when the platform cannot say.
std::wstring FinalPath(HANDLE file);

// Empty on failure.
std::wstring GetAbsolutePath(const std::wstring& path);

// The folder that holds `path`: the text before its last separator, or the root itself for a
// file in a root folder ("/", "C:\"). Empty when the path names no folder.
std::wstring FolderOf(const std::wstring& path);
