// Saving a QEMU machine to a save state file and restoring it from one.
#include "host/compute/qemu/QemuMigration.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

#include <winerror.h>

#include "host/compute/ComputeFiles.h"
#include "host/compute/qemu/QemuRunGuestState.h"
#include "kernel/ServiceFailure.h"
#include "kernel/ThreadStart.h"
#include "kernel/UniqueFd.h"

namespace platform::host {

namespace {

// How far a migration has come: bytes done of all there are (0 of 0 while not known).
struct MigrationFigures {
    std::uint64_t done = 0, total = 0;
};
// Reads the figures from the migration's status (or from elsewhere).
using MigrationMeter = std::function<MigrationFigures(const nlohmann::json& status)>;
using MigrationProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// An outgoing migration's figures: its memory's bytes sent of all there are.
MigrationFigures OutgoingFigures(const nlohmann::json& status) {
    if (!status.contains("ram")) return {};
    const auto& ram = status["ram"];
    return {ram.value("transferred", std::uint64_t(0)), ram.value("total", std::uint64_t(0))};
}

// Waits until a migration in either direction has finished; throws its error. `progress` hears
// the meter's first figure, then steps of about a percent, which is what a person sees.
void AwaitMigration(QemuMonitor monitor, const std::string& what, const MigrationMeter& meter = {},
                    const MigrationProgress& progress = {}) {
    std::optional<std::uint64_t> told;
    for (;;) {
        auto status = monitor.QueryMigration();
        std::string state = status.value("status", "");
        if (state == "completed") return;
        if (meter && progress) {
            auto [done, total] = meter(status);
            if (total && (!told || (done - std::min(done, *told)) * 100 >= total)) {
                progress(std::min(done, total), total);
                told = done;
            }
        }
        if (state == "failed" || state == "cancelled")
            throw ServiceFailure(E_FAIL, what + " failed: " + status.value("error-desc", state));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

RestoredShape CheckRestore(const EngineMachineRequest& request, const MachineModel& model) {
    if (request.Restore->Engine != "qemu")
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                             "The saved state file '" + request.RestorePath.string() +
                                 "' holds no guest this engine can resume (it was saved by the " +
                                 (request.Restore->Engine.empty() ? std::string("simulated")
                                                                  : request.Restore->Engine) +
                                 " engine).");
    RestoredShape shape{QemuLayout::FromJson(request.Restore->EngineState), model.MemoryMB};
    const auto& saved = request.Restore->Configuration["VirtualMachine"]["ComputeTopology"];
    if (saved["Memory"]["SizeInMB"] != model.MemoryMB || saved["Processor"]["Count"] != model.ProcessorCount)
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                             "The saved state file '" + request.RestorePath.string() +
                                 "' was saved from a machine with other processors or memory than this one.");
    shape.BootMemoryMB = request.Restore->EngineState.value("BootMemoryMB", shape.BootMemoryMB);
    return shape;
}

void SaveMachine(QemuMachine::Shared& shared, const std::filesystem::path& path, const SavedMachine& record,
                 const QemuLayout& layout, std::uint64_t bootMemoryMB) {
    SavedMachine saved = record;
    saved.Engine = "qemu";
    saved.EngineState = layout.ToJson();
    saved.EngineState["BootMemoryMB"] = bootMemoryMB;
    WriteSaveStateFile(path, saved, [&](int descriptor) {
        auto monitor = shared.Monitor();
        // The default cap is meant for a network; a file takes the state as fast as it comes.
        monitor.SetMigrationBandwidth(std::uint64_t(1) << 40);
        monitor.PassDescriptor("save", descriptor);
        monitor.Migrate("fd:save");
        AwaitMigration(monitor, "Saving the machine to '" + path.string() + "'", OutgoingFigures,
                       [&](std::uint64_t done, std::uint64_t total) { shared.events->SaveProgress(done, total); });
        KeepGuestStateOf(shared, false);
    });
    shared.savedSinceRun = true;
}

void RestoreMachine(QemuMachine::Shared& shared, const EngineMachineRequest& request) {
    UniqueFd file = OpenFileToRead(request.RestorePath, "Cannot open the saved state file");
    if (::lseek(file.get(), static_cast<off_t>(request.Restore->StreamOffset), SEEK_SET) < 0)
        ThrowFileFailure(errno, request.RestorePath, "Cannot read the saved state file");
    // The stream's checksum is summed while QEMU loads the stream: the machine stays paused
    // until it is started, so a damaged file is refused before the guest runs a step.
    std::exception_ptr damaged;
    std::thread check = StartThread("save-check", [&] {
        try {
            CheckSaveStateStream(request.RestorePath, *request.Restore);
        } catch (...) {
            damaged = std::current_exception();
        }
    });
    struct Joined {
        std::thread& thread;
        ~Joined() {
            if (thread.joinable()) thread.join();
        }
    } joined{check};
    auto monitor = shared.Monitor();
    monitor.PassDescriptor("incoming", file.get());
    monitor.MigrateIncoming("fd:incoming");
    // QEMU tells nothing of an incoming migration's progress, but it reads the stream through
    // this very open file: its position is how far the load has come.
    const auto start = request.Restore->StreamOffset, length = request.Restore->StreamLength;
    auto loaded = [&](const nlohmann::json&) -> MigrationFigures {
        off_t at = ::lseek(file.get(), 0, SEEK_CUR);
        if (at < 0) return {};
        return {static_cast<std::uint64_t>(at) - std::min<std::uint64_t>(static_cast<std::uint64_t>(at), start),
                length};
    };
    shared.events->RestoreProgress(0, length);
    try {
        AwaitMigration(monitor, "Restoring the machine from '" + request.RestorePath.string() + "'", loaded,
                       [&](std::uint64_t done, std::uint64_t total) { shared.events->RestoreProgress(done, total); });
    } catch (const ServiceFailure& failure) {
        check.join();
        // A damaged file says so first; else QEMU refusing the stream, or ending over it, says what
        // did not fit.
        if (damaged) std::rethrow_exception(damaged);
        bool refused = failure.code() == E_FAIL || failure.code() == HCS_E_CONNECTION_CLOSED;
        throw ServiceFailure(refused ? HRESULT_FROM_WIN32(ERROR_INVALID_DATA) : failure.code(),
                             std::string(failure.what()) + " " + shared.qemu->LogTail());
    }
    check.join();
    if (damaged) std::rethrow_exception(damaged);
}

}  // namespace platform::host
