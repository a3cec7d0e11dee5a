#pragma once
// One short ssh client run (a control command, a remote command, a copy): its standard input,
// output and error as the caller needs them, killed and reaped by its owner.
#include <chrono>
#include <string>
#include <vector>

#include "kernel/UniqueFd.h"

namespace platform::host {

struct SshCommandStreams {
    bool writeInput = false;  // a socket the caller writes (Input()); else /dev/null
    int inputFile = -1;       // or this descriptor, read by ssh itself
};

class SshCommandProcess {
public:
    // Runs `program` with `arguments`; standard output is a pipe (Output()), standard error goes
    // to `errorLog` (made new). Throws ServiceFailure when it cannot start.
    SshCommandProcess(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& errorLog, SshCommandStreams streams = {});
    ~SshCommandProcess();
    SshCommandProcess(const SshCommandProcess&) = delete;
    SshCommandProcess& operator=(const SshCommandProcess&) = delete;

    int Input() const noexcept { return input_.get(); }
    int Output() const noexcept { return output_.get(); }
    // Ends the input: ssh passes the end on to the server.
    void CloseInput() noexcept { input_ = UniqueFd(); }
    // Reads the rest of the output until it ends; false when `timeout` passes first.
    bool ReadOutputToEnd(std::string& output, std::chrono::milliseconds timeout);
    // Waits for the end: the exit status (255: ssh itself failed), or -1 when killed or when
    // `timeout` passed (it is killed then).
    int Wait(std::chrono::milliseconds timeout);
    // What it wrote to standard error, trimmed.
    std::string Errors() const;

private:
    int pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    UniqueFd pidfd_;
    UniqueFd input_;
    UniqueFd output_;
    std::string errorLog_;
};

}  // namespace platform::host
