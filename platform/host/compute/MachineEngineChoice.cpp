// The one engine of this host, chosen from the environment when it is first needed.
#include <cstdlib>
#include <string>

#include <winerror.h>

#include "host/compute/ComputeHostEvents.h"
#include "host/compute/MachineEngine.h"
#include "host/compute/qemu/QemuEngine.h"
#include "host/compute/simulated/SimulatedEngine.h"
#include "kernel/ServiceFailure.h"

namespace platform::host {

namespace {

// Stands in for an engine nobody can run, so that the choice fails where it is used.
class UnknownEngine final : public MachineEngine {
public:
    explicit UnknownEngine(std::string name) : name_(std::move(name)) {}
    const char* Name() const override { return name_.c_str(); }
    std::unique_ptr<EngineMachine> Create(const EngineMachineRequest&, std::shared_ptr<EngineMachineEvents>) override {
        throw ServiceFailure(E_INVALIDARG, "KIVOTOS_HOST_ENGINE names the engine \"" + name_ +
                                               "\"; this host runs \"qemu\" or \"simulated\".");
    }

private:
    std::string name_;
};

MachineEngine* ChooseEngine() {
    const char* value = std::getenv("KIVOTOS_HOST_ENGINE");
    std::string name = value && *value ? value : "qemu";
    MachineEngine* engine = nullptr;
    if (name == "simulated")
        engine = new SimulatedEngine;
    else if (name == "qemu")
        engine = new QemuEngine;
    else
        engine = new UnknownEngine(name);
    TraceComputeHost(std::string("compute service: engine ") + engine->Name());
    return engine;
}

}  // namespace

MachineEngine& TheMachineEngine() {
    // Never destroyed: service threads may still use it while the process exits.
    static MachineEngine* engine = ChooseEngine();
    return *engine;
}

}  // namespace platform::host
