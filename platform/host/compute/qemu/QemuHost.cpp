/*
 * Answers what the host can offer the engine: paths of programs and firmware, and the accelerator
 * to run under. The two path lookups either return something the process can use now or throw the
 * same error code with the package to install. The accelerator is detected on the first call and
 * the same string is handed out from then on.
 */
#include "host/compute/qemu/QemuHost.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include <winerror.h>
#include "host/compute/ComputeFiles.h"
#include "host/compute/ComputeHostEvents.h"
#include "kernel/ServiceFailure.h"

namespace platform::host {

namespace {

// The first "flags" line decides, so the first processor listed speaks for the rest; without such
// a line the answer is no.
bool HardwareVirtualization() {
    std::istringstream cpuinfo;
    try {
        cpuinfo.str(ReadWholeFile("/proc/cpuinfo", "Cannot read the processor's description"));
    } catch (const ServiceFailure&) {
        return false;  // unknown: the machine runs under TCG, which works everywhere
    }
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            if (word == "vmx" || word == "svm") return true;
        return false;
    }
    return false;
}

// A /dev/kvm without vmx or svm is a software hypervisor under which stock guests crash.
std::string DetectAccelerator() {
    // A value other than the two known names is ignored, and detection goes on as if it were
    // unset.
    const char* chosen = std::getenv("KIVOTOS_HOST_ACCEL");
    if (chosen && (std::string(chosen) == "kvm" || std::string(chosen) == "tcg")) return chosen;
    // Opening for reading and writing tests this process's permission as well as the device's
    // presence.
    int kvm = ::open("/dev/kvm", O_RDWR | O_CLOEXEC);
    bool usable = kvm >= 0;
    if (kvm >= 0) ::close(kvm);
    return usable && HardwareVirtualization() ? "kvm" : "tcg";
}

}  // namespace

std::string RequireProgram(const std::string& program, const std::string& package) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty PATH entry would mean the current folder to a shell; here it is skipped.
        if (folder.empty()) continue;
        std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw ServiceFailure(HCS_E_HYPERV_NOT_INSTALLED, "This host runs machines with QEMU and needs " + program +
                                                         ", which is not installed (Debian package " + package + ").");
}

std::string RequireFile(const std::string& path, const std::string& package) {
    if (::access(path.c_str(), R_OK) == 0) return path;
    throw ServiceFailure(HCS_E_HYPERV_NOT_INSTALLED, "This host runs machines with QEMU and needs the firmware " +
                                                         path + ", which is not installed (Debian package " + package +
                                                         ").");
}

const std::string& Accelerator() {
    // A static local is initialized once even when several threads arrive together, so the trace
    // line appears once and later changes to the environment have no effect.
    static const std::string accelerator = [] {
        auto chosen = DetectAccelerator();
        TraceComputeHost("compute service: accelerator " + chosen);
        return chosen;
    }();
    return accelerator;
}

}  // namespace platform::host
