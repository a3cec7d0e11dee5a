#pragma once
// What this host does around the program's entry point on Linux, for apps/main.Linux.cpp: the
// signals that end a session, the elevated relaunch, failures injected from the environment,
// the screen and the virtual user the environment asks for, and the exit status a parent sees.
#include <functional>
#include <memory>

#include <minwindef.h>

namespace platform {
// First thing in main: no thread may start before it, or that thread dies of the signals.
void BlockSessionEndSignals() noexcept;
}  // namespace platform

namespace platform::host {
void InstallElevatedLaunch();
// Throws std::invalid_argument for a KIVOTOS_HOST_FAULTS it cannot read.
void InjectFailuresFromEnvironment();
// The status to end the process with for a Windows exit code, as a waiting parent reads it.
int ProcessExitStatus(UINT exitCode) noexcept;
}  // namespace platform::host

namespace platform::presenters::gtk {
// The screen the environment asks for (none when the program runs headless); it ends when
// released.
std::shared_ptr<void> StartProgramScreen();
// Without a virtual user, the person in front of the screen answers the questions.
void LetThePersonAnswer(const std::shared_ptr<void>& screen);
}  // namespace platform::presenters::gtk

namespace platform::user {
// The virtual user the environment's scenario names, or none; it ends when released.
std::shared_ptr<void> StartProgramVirtualUser();
}  // namespace platform::user

namespace platform::windowing {
// While the result lives, SIGTERM, SIGHUP and SIGINT close the windows as a session's end does;
// `end` runs with the status when the close cannot wait.
std::shared_ptr<void> WatchSessionEnd(std::function<void(int status)> end);
}  // namespace platform::windowing
