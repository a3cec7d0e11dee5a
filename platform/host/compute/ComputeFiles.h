#pragma once
// File helpers of the compute service: failures become ServiceFailure with the Win32 code of
// the Linux error and a message naming the file.
#include <filesystem>
#include <string>
#include <string_view>

#include "kernel/ReplacementFile.h"
#include "kernel/UniqueFd.h"

namespace platform::host {

// Opens a plain file by name for reading: never blocks on a pipe, never follows a link, and
// refuses anything but a regular file with an error naming it.
UniqueFd OpenFileToRead(const std::filesystem::path& path, const std::string& what);
std::string ReadWholeFile(const std::filesystem::path& path, const std::string& what);
// Writes a file that must not exist yet (O_EXCL), flushed to disk.
void CreateNewFile(const std::filesystem::path& path, std::string_view content, const std::string& what);
// Replaces the file atomically: a file beside it, flushed (unless `flush` is false: a crash may
// then leave the old content, never a mix), renamed over.
void ReplaceFile(const std::filesystem::path& path, std::string_view content, const std::string& what,
                 bool flush = true);
// The shared temporary-then-rename helper with its failures as ServiceFailure naming the file.
ReplacementFile NewReplacementFile(const std::filesystem::path& path, const std::string& what);
void CommitReplacement(ReplacementFile& file, const std::filesystem::path& path, const std::string& what,
                       bool flush = true);
[[noreturn]] void ThrowFileFailure(int error, const std::filesystem::path& path, const std::string& what);

}  // namespace platform::host
