// The virtual user's scenario reader: any text is a list of steps or std::invalid_argument.
#include <stdexcept>

#include "FuzzInput.h"
#include "user/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto steps = platform::user::ParseScenario(InputText(data, size));
        for (const auto& step : steps) {
            if (step.Line < 1) FuzzFailure("a step without its line");
        }
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
