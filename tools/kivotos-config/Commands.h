#pragma once
// The commands of kivotos-config. Each returns the process exit code: 0 on success, 1 after
// printing one error line "[0x<code>] - <message>" on standard error.
#include <string>

// Prints the compute system document that starting the machine of `path` would send on this
// host, without creating or changing anything.
int RunDocumentCommand(const std::wstring& path);
