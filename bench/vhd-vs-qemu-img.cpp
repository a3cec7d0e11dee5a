// Creates a 1 TiB dynamic VHDX and a 2000 GiB dynamic VHD with CreateVirtualDisk and with
// `qemu-img create`, and prints time, file size and peak memory side by side with the ratios.
//   vhd-vs-qemu-img [runs] [folder]
// Our writer is timed twice: as a call inside this process, and as a process of its own (this
// program started with "create"), which pays the same process start as qemu-img.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <handleapi.h>
#include <virtdisk.h>

// POSIX leaves it to the program to declare this; RunProcess passes it on so that the children get
// the same environment, PATH included.
extern char** environ;

namespace {

// Unsigned 64-bit on purpose: 1024 * GiB is 1,099,511,627,776, far beyond 32 bits.
constexpr unsigned long long GiB = 1ull << 30;

// Returns the Win32 error code, 0 for success. The path is widened byte by byte, so it has to be
// ASCII.
DWORD CreateDisk(const std::string& path, unsigned long long size) {
    VIRTUAL_STORAGE_TYPE type{VIRTUAL_STORAGE_TYPE_DEVICE_UNKNOWN, VIRTUAL_STORAGE_TYPE_VENDOR_UNKNOWN};
    CREATE_VIRTUAL_DISK_PARAMETERS parameters{};
    parameters.Version = CREATE_VIRTUAL_DISK_VERSION_2;
    parameters.Version2.MaximumSize = size;
    HANDLE handle = nullptr;
    std::wstring widePath(path.begin(), path.end());
    DWORD result = CreateVirtualDisk(&type, widePath.c_str(), VIRTUAL_DISK_ACCESS_NONE, nullptr,
                                     CREATE_VIRTUAL_DISK_FLAG_NONE, 0, &parameters, nullptr, &handle);
    // The handle is closed within the span that RunInProcess times, so closing the file counts as
    // part of creating it.
    if (result == 0) CloseHandle(handle);
    return result;
}

struct Sample {
    double milliseconds = 0;
    long peakKiB = 0;  // peak resident memory of the creating process
};

// Times one command from just before the spawn until it has been reaped, so process start and exit
// are included. A command that cannot start or fails ends the whole benchmark with code 2; it
// never becomes a sample.
Sample RunProcess(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // posix_spawnp wants char* but does not write to the strings. The pointers borrow from
    // arguments, which outlives the child's start.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    // The p variant searches PATH, which finds "qemu-img" by its bare name; a name with a slash,
    // such as our own absolute path, is used as it is.
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(2);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. RUSAGE_CHILDREN would give the largest of all
    // children reaped so far.
    wait4(child, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(2);
    }
    return {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss};
}

Sample RunInProcess(const std::string& path, unsigned long long size) {
    auto start = std::chrono::steady_clock::now();
    DWORD result = CreateDisk(path, size);
    auto end = std::chrono::steady_clock::now();
    if (result != 0) {
        std::fprintf(stderr, "CreateVirtualDisk failed with %u\n", static_cast<unsigned>(result));
        std::exit(2);
    }
    // This peak covers the whole life of this process and cannot fall, so later calls report at
    // least what earlier ones did.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss};
}

struct Measured {
    double medianMilliseconds;
    long peakKiB;
    unsigned long long apparentBytes;
    unsigned long long allocatedBytes;
};

// Runs create the given number of times and keeps the median time, the highest peak and the file
// sizes after the last run. runs must be at least 1, or there is no median to index; main sees to
// that.
template <class Create>
Measured Measure(int runs, const std::string& path, Create create) {
    std::vector<double> times;
    long peak = 0;
    struct stat status {};
    for (int i = 0; i < runs; ++i) {
        // Each run has to start without the file. A missing file is no error here: remove just
        // returns false.
        std::filesystem::remove(path);
        Sample sample = create();
        times.push_back(sample.milliseconds);
        peak = std::max(peak, sample.peakKiB);
        stat(path.c_str(), &status);
    }
    std::filesystem::remove(path);
    std::sort(times.begin(), times.end());
    // With 7 runs this picks index 3, the middle one; with 4 it picks index 2, the upper of the
    // two middle ones. st_blocks counts units of 512 bytes whatever the file system's block size.
    return {times[times.size() / 2], peak, static_cast<unsigned long long>(status.st_size),
            static_cast<unsigned long long>(status.st_blocks) * 512};
}

void PrintRow(const char* who, const Measured& m) {
    std::printf("  %-22s %10.2f ms %12llu B %12llu B %9ld KiB\n", who, m.medianMilliseconds, m.apparentBytes,
                m.allocatedBytes, m.peakKiB);
}

double Ratio(double ours, double theirs) { return theirs > 0 ? ours / theirs : 0; }

}  // namespace

int main(int argc, char** argv) {
    // The child side of the "proc" row: create, path, size in bytes. Any error becomes 1, because
    // an exit status keeps only its low 8 bits and a code of 256 would read as success.
    if (argc == 4 && std::string(argv[1]) == "create") return CreateDisk(argv[2], std::strtoull(argv[3], nullptr, 10)) ? 1 : 0;

    // atoi yields 0 for text that is not a number, which max turns into a single run.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::string folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
    // The resolved link names this very binary, whatever argv[0] or the current folder is.
    std::string self = std::filesystem::canonical("/proc/self/exe").string();
    struct Disk {
        const char* label;
        const char* extension;
        const char* qemuFormat;
        unsigned long long size;
    };
    // "vpc" is qemu's name for the VHD format. 2000 GiB stays below that format's limit of 2040
    // GiB, which is why the second disk is not larger.
    const Disk disks[] = {{"1 TiB dynamic VHDX", ".vhdx", "vhdx", 1024 * GiB},
                          {"2000 GiB dynamic VHD", ".vhd", "vpc", 2000 * GiB}};

    std::printf("median of %d runs in %s\n", runs, folder.c_str());
    std::printf("  %-22s %13s %14s %14s %13s\n", "", "time", "file size", "allocated", "peak memory");
    bool goalsMet = true;
    for (const auto& disk : disks) {
        std::string ours = folder + "/kivotos-bench-ours" + disk.extension;
        std::string theirs = folder + "/kivotos-bench-qemu" + disk.extension;
        std::string size = std::to_string(disk.size);
        auto call = Measure(runs, ours, [&] { return RunInProcess(ours, disk.size); });
        auto process = Measure(runs, ours, [&] { return RunProcess({self, "create", ours, size}); });
        auto qemu = Measure(runs, theirs, [&] {
            // -q keeps qemu-img from printing into the table.
            return RunProcess({"qemu-img", "create", "-q", "-f", disk.qemuFormat, theirs, size});
        });
        std::printf("%s\n", disk.label);
        PrintRow("CreateVirtualDisk call", call);
        PrintRow("CreateVirtualDisk proc", process);
        PrintRow("qemu-img create", qemu);
        double timeRatio = Ratio(process.medianMilliseconds, qemu.medianMilliseconds);
        double sizeRatio = Ratio(double(process.apparentBytes), double(qemu.apparentBytes));
        double allocatedRatio = Ratio(double(process.allocatedBytes), double(qemu.allocatedBytes));
        std::printf("  ours / qemu-img: time %.3f (call %.3f), file size %.3f, allocated %.3f\n", timeRatio,
                    Ratio(call.medianMilliseconds, qemu.medianMilliseconds), sizeRatio, allocatedRatio);
        // The goal compares process with process, since both pay for a start. The call ratio and
        // the peak memory are printed but do not decide.
        goalsMet = goalsMet && timeRatio <= 1.0 && sizeRatio <= 1.0 && allocatedRatio <= 1.0;
    }
    std::printf("goal (no slower, no larger than qemu-img): %s\n", goalsMet ? "met" : "NOT met");
    return goalsMet ? 0 : 1;
}
