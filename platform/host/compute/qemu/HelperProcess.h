#pragma once
// A program the engine runs for a machine (QEMU, its storage daemon, the TPM emulator). It never
// outlives this process, also when this one is killed: the kernel ends it then.
#include <chrono>
#include <string>
#include <vector>

namespace platform::host {

class HelperProcess {
public:
    // Starts `program` with `arguments`, standard input from /dev/null, standard output and
    // error appended to `logPath`. Fails (ServiceFailure) as "<name>:start" can be made to.
    HelperProcess(std::string name, const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& logPath);
    // Kills the program if it still runs and reaps it.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // The program's own process id.
    int Pid() const noexcept { return childPid_; }
    // Ends the program at once (SIGKILL).
    void Kill();
    // Readable once the program has ended (a pidfd of its guardian, which ends with it).
    int ExitDescriptor() const noexcept { return pidfd_; }
    bool WaitForExit(std::chrono::milliseconds timeout);
    // "exited with status 1", "was killed by signal 9"; empty while it runs.
    std::string ExitDescription();
    // Ended of itself with status 0 (false while it runs).
    bool ExitedCleanly();
    // The last lines the program wrote to its log, for error messages.
    std::string LogTail() const;
    const std::string& Name() const noexcept { return name_; }

private:
    void Reap();
    std::string name_;
    std::string logPath_;
    int pid_ = -1;       // the guardian's
    int childPid_ = -1;  // the program's
    int pidfd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// What a helper is to the user, by its name: "QEMU", "The TPM emulator (swtpm)".
std::string HelperDescription(const std::string& name);
// A line "Its log ends: <tail>" to go below a message, or nothing for an empty log.
std::string LogTailText(const std::string& tail);

}  // namespace platform::host
