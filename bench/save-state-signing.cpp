// What the saved state's keyed checksum costs: a save of a guest-sized stream written with and
// without it, and the restore's checks (the stream's checksum alone, as before; the keyed
// checksum with the stream's checksum in the same read), side by side with the ratios.
//   save-state-signing [megabytes] [runs] [folder]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/compute/SaveStateFile.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& run) {
    auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::filesystem::path folder = argc > 3 ? argv[3] : std::filesystem::temp_directory_path() / "kivotos-bench-save";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto keyed = folder / "keyed", unkeyed = folder / "unkeyed";
    // A key folder others may open makes the host write saves without the keyed checksum.
    std::filesystem::create_directories(unkeyed / "kivotos" / "keys");
    ::chmod((unkeyed / "kivotos" / "keys").c_str(), 0755);

    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
    platform::host::SavedMachine machine{"Bench", "runtime", "owner", {}, {1024, 768}, "qemu", {}};
    auto stream = [&](int descriptor) {
        for (std::size_t m = 0; m < megabytes; ++m)
            for (std::size_t done = 0; done < chunk.size();)
                done += static_cast<std::size_t>(::write(descriptor, chunk.data() + done, chunk.size() - done));
    };
    const auto path = folder / "Bench.SaveState.vmrs";
    std::vector<double> writeKeyed, writeUnkeyed, checkCrc, checkKeyed;
    for (int run = 0; run < runs; ++run) {
        ::setenv("XDG_DATA_HOME", unkeyed.c_str(), 1);
        writeUnkeyed.push_back(Seconds([&] { platform::host::WriteSaveStateFile(path, machine, stream); }));
        ::setenv("XDG_DATA_HOME", keyed.c_str(), 1);
        writeKeyed.push_back(Seconds([&] { platform::host::WriteSaveStateFile(path, machine, stream); }));
        auto saved = platform::host::ReadSaveStateFileHeader(path);
        checkCrc.push_back(Seconds([&] { platform::host::CheckSaveStateStream(path, saved); }));
        checkKeyed.push_back(Seconds([&] { platform::host::CheckSaveStateOrigin(path, saved); }));
    }
    std::printf("save of %zu MB, median of %d runs (page cache warm)\n", megabytes, runs);
    std::printf("  write without keyed checksum  %8.3f s\n", Median(writeUnkeyed));
    std::printf("  write with keyed checksum     %8.3f s   ratio %.2f\n", Median(writeKeyed),
                Median(writeKeyed) / Median(writeUnkeyed));
    std::printf("  restore check: stream CRC     %8.3f s\n", Median(checkCrc));
    std::printf("  restore check: keyed + CRC    %8.3f s   ratio %.2f\n", Median(checkKeyed),
                Median(checkKeyed) / Median(checkCrc));
    std::filesystem::remove_all(folder);
    return 0;
}
