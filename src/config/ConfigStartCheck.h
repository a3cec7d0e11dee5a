#pragma once
// What a start refuses although the file reads: the host makes no machine without processors
// or memory. The start and `kivotos-config check` both ask this, so that no value passes one
// and fails the other.
#include "config/VmConfig.h"

// Throws std::runtime_error with the reader's own texts, "Invalid Processor Count" or
// "Invalid Memory Size".
void CheckVmConfigCanStart(const VmConfig& config);
