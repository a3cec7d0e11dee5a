#pragma once
// Processes the host starts for the program (the elevated copy) and for tests (the whole
// program run as a child). A process handle is waitable, signalled once the process has ended,
// and GetExitCodeProcess reads its whole 32-bit exit code: a child of ours reports it through
// a descriptor named by KIVOTOS_HOST_EXIT_CODE_FD, because a Linux exit status keeps only the
// low 8 bits.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <minwindef.h>

namespace platform::host {

// Names to set (a value) or to remove (nullopt) in the child's environment, which otherwise
// is this process's.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs `program` with `arguments` (after the program name) and the standard streams of this
// process, standard error in `standardErrorFile` instead when one is named. The process
// handle, closed with CloseHandle; null with the last error set when the program cannot be
// started.
HANDLE StartChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const EnvironmentChanges& environment = {}, const std::string& standardErrorFile = {});

// The Linux process id behind a process handle, 0 when it is none.
int ChildProcessId(HANDLE process);

// Tells a waiting parent the whole exit code and gives the status for the C runtime's exit.
// The entry point's `main` returns this.
int ProcessExitStatus(UINT exitCode) noexcept;

}  // namespace platform::host
