#pragma once
// The engine of the program's own tests: every request takes effect at once, no guest runs.
#include "host/compute/MachineEngine.h"

namespace platform::host {

class SimulatedEngine final : public MachineEngine {
public:
    const char* Name() const override { return "simulated"; }
    std::unique_ptr<EngineMachine> Create(const EngineMachineRequest& request,
                                          std::shared_ptr<EngineMachineEvents> events) override;
};

}  // namespace platform::host
