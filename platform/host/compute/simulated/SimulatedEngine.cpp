// The simulated engine: machines that go through every request at once and run no guest.
#include "host/compute/simulated/SimulatedEngine.h"

#include <winerror.h>

#include "host/FaultInjection.h"
#include "host/console/GuestScreenRegistry.h"
#include "kernel/ServiceFailure.h"

namespace platform::host {

namespace {

// Its screen is the one served by hand, if any; a restored guest shows its picture once it runs.
class SimulatedMachine final : public EngineMachine {
public:
    SimulatedMachine(const EngineMachineRequest& request, std::shared_ptr<EngineMachineEvents> events)
        : events_(std::move(events)),
          screen_(
              RegisterGuestScreen(request.RuntimeId, request.Id, HandServedGuestScreen(),
                                  request.Restore ? GuestScreenStatus::Kind::Restoring : GuestScreenStatus::Kind::None,
                                  true)) {}
    void Start() override { screen_.GuestPictureShown(); }
    void Pause() override {}
    void Resume() override {}
    void Save(const std::filesystem::path& path, const SavedMachine& record) override {
        WriteSaveStateFile(path, record);
    }
    void Terminate() override {
        screen_.Reset();
        // Where a real engine writes the guest state back: it can fail as a full disk makes it.
        if (auto injected = TakeInjectedFailure("guest-state:keep")) {
            auto document = nlohmann::json::parse(injected->document, nullptr, false);
            throw ServiceFailure(injected->code,
                                 document.is_object() && document.value("ErrorMessage", nlohmann::json()).is_string()
                                     ? document["ErrorMessage"].get<std::string>()
                                     : "The guest state could not be kept.");
        }
    }
    void Modify(const MachineChange&, const nlohmann::json&, const nlohmann::json&) override {}
    nlohmann::json Properties() override { return nlohmann::json::object(); }
    bool RequestGuestShutdown() override {
        screen_.Reset();
        events_->MachineEnded("GracefulExit", S_OK, {});
        return true;
    }
    bool SetGuestScreenSize(GuestScreenSize size) override {
        events_->GuestScreenChanged(size);
        return true;
    }

private:
    std::shared_ptr<EngineMachineEvents> events_;
    GuestScreenRegistration screen_;
};

}  // namespace

std::unique_ptr<EngineMachine> SimulatedEngine::Create(const EngineMachineRequest& request,
                                                       std::shared_ptr<EngineMachineEvents> events) {
    // Only a record that names an engine is refused, whatever the name; one with an empty Engine
    // is restored here, and a request without a saved state skips the check.
    if (request.Restore && !request.Restore->Engine.empty())
        throw ServiceFailure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                             "The saved state file '" + request.RestorePath.string() + "' holds a guest saved by the " +
                                 request.Restore->Engine + " engine; this host simulates its machines.");
    return std::make_unique<SimulatedMachine>(request, std::move(events));
}

}  // namespace platform::host
