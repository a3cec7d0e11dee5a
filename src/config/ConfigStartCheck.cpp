/*
 * Rejects zero processors, then zero memory, both of which ParseVmConfig accepts as numbers.
 */
#include "config/ConfigStartCheck.h"

#include <stdexcept>

void CheckVmConfigCanStart(const VmConfig& config) {
    if (config.ProcessorCount == 0) throw std::runtime_error("Invalid Processor Count");
    if (config.MemorySize == 0) throw std::runtime_error("Invalid Memory Size");
}
