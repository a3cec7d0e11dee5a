// The runtime state record a killed run left, as the next start reads it and clears what it
// names. The record is anybody's to write, so whatever it holds, nothing outside a machine's
// working folder may go, nor a folder a living run holds, nor a file the engine did not make.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzInput.h"
#include "host/compute/qemu/RuntimeStateRecord.h"
#include "kernel/ServiceFailure.h"

namespace {

namespace fs = std::filesystem;

constexpr char Ended[] = "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
constexpr char Held[] = "1b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";

struct Playground {
    // Relative names from a folder of its own, so that a record can name the work folders.
    fs::path root = fs::path("/tmp") / ("kivotos-fuzz-runtime-state-" + std::to_string(::getpid()));
    fs::path work = "machines";
    fs::path record = "Machine.vmrs";
    int held = -1;

    Playground() {
        fs::remove_all(root);
        fs::create_directories(root);
        fs::current_path(root);
        fs::create_directories(work / Held);
        std::ofstream("the user's file") << "keep";
        std::ofstream(work / Held / "qemu.log") << "a living run's";
        held = ::open((work / Held).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::flock(held, LOCK_EX);
    }
    // An ended run's folder, with the engine's files and one of the user's.
    void Refill() const {
        fs::create_directories(work / Ended / "tpm");
        std::ofstream(work / Ended / "vars.fd") << "v";
        std::ofstream(work / Ended / "tpm" / "tpm2-00.permall") << "t";
        std::ofstream(work / Ended / "notes.txt") << "the user's";
    }
    void Check() const {
        if (!fs::exists("the user's file")) FuzzFailure("a file outside the work folders went");
        if (!fs::exists(work / Held / "qemu.log")) FuzzFailure("a living run's folder was cleared");
        if (!fs::exists(work / Ended / "notes.txt")) FuzzFailure("a file the engine did not make went");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Playground playground;
    playground.Refill();
    // The header the host writes, then the input as the record; and the input as the whole file.
    for (const std::string& content :
         {std::string(32, '\0') + std::string(InputText(data, size)), std::string(InputText(data, size))}) {
        std::ofstream(playground.record, std::ios::binary | std::ios::trunc) << content;
        try {
            auto record = platform::host::ReadRuntimeRecord(playground.record);
            platform::host::ClearLeftoversOf(record, playground.work);
        } catch (const platform::ServiceFailure&) {
        }
        playground.Check();
    }
    return 0;
}
