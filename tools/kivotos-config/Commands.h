#pragma once
// The commands of kivotos-config. Each returns the process exit code: 0 on success, 1 after
// printing one error line "[0x<code>] - <message>" on standard error.
#include <string>
#include <vector>

// Runs the command that `arguments` (the command line after the program name) names.
int RunKivotosConfig(const std::vector<std::wstring>& arguments);

// Prints the compute system document that starting the machine of `path` would send on this
// host, without creating or changing anything.
int RunDocumentCommand(const std::wstring& path);

// Creates a new virtual hard disk file (VHD or VHDX by its extension) of `size`: bytes, or a
// number with K, M, G or T. An existing file is never replaced.
int RunNewDiskCommand(const std::wstring& path, const std::string& size);
