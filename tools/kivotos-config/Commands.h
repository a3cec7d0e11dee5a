#pragma once
// The commands of kivotos-config. Each returns the process exit code: 0 on success, 1 after
// printing one error line "[0x<code>] - <message>" on standard error.
#include <string>
#include <vector>

// Runs the command that `arguments` (the command line after the program name) names.
int RunKivotosConfig(const std::vector<std::wstring>& arguments);

// Prints, one line each as FILE:LINE:COLUMN: error|warning: PATH: message, what the program would
// stop on in the configuration at `path` and every value it would ignore, change or drop when
// it writes the file back. Returns 0 when there is nothing to say, 1 for an error, 2 for
// warnings only; a file it cannot read throws.
int RunCheckCommand(const std::wstring& path);

// Prints the compute system document that starting the machine of `path` would send on this
// host, without creating or changing anything.
int RunDocumentCommand(const std::wstring& path);

// Creates a new virtual hard disk file (VHD or VHDX by its extension) of `size`: bytes, or a
// number with K, M, G or T. An existing file is never replaced.
int RunNewDiskCommand(const std::wstring& path, const std::string& size);
