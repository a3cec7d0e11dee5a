#pragma once
// Changes to a running compute system. Each Build* function gives the request text (compact
// JSON); the function of the same name without "Build" sends it with ComputeSystem::Modify and
// lets a refusal of the service propagate.
#include <cstdint>
#include <string>

#include "config/VmConfig.h"
#include "hcs/ComputeSystem.h"

// COM port indices: 0 for ComPort1, 1 for ComPort2. SCSI indices: the position in ScsiDevices.
std::string BuildUpdateMemorySizeRequest(std::uint64_t sizeInMB);
std::string BuildAddComPortRequest(std::int32_t index, const std::string& pipe);
std::string BuildRemoveComPortRequest(std::int32_t index, const std::string& pipe);
std::string BuildUpdateComPortRequest(std::int32_t index, const std::string& pipe);
std::string BuildAddNetworkAdapterRequest(const NetworkAdapterSettings& adapter);
std::string BuildRemoveNetworkAdapterRequest(const NetworkAdapterSettings& adapter);
std::string BuildAddScsiDeviceRequest(std::int32_t index, const ScsiDeviceSettings& entry);
std::string BuildUpdateScsiDeviceRequest(std::int32_t index, const ScsiDeviceSettings& entry);
std::string BuildUpdateGpuRequest(const GpuSettings& gpu);

void UpdateMemorySize(ComputeSystem& system, std::uint64_t sizeInMB);
void AddComPort(ComputeSystem& system, std::int32_t index, const std::string& pipe);
void RemoveComPort(ComputeSystem& system, std::int32_t index, const std::string& pipe);
void UpdateComPort(ComputeSystem& system, std::int32_t index, const std::string& pipe);
void AddNetworkAdapter(ComputeSystem& system, const NetworkAdapterSettings& adapter);
void RemoveNetworkAdapter(ComputeSystem& system, const NetworkAdapterSettings& adapter);
void AddScsiDevice(ComputeSystem& system, std::int32_t index, const ScsiDeviceSettings& entry);
void UpdateScsiDevice(ComputeSystem& system, std::int32_t index, const ScsiDeviceSettings& entry);
void UpdateGpu(ComputeSystem& system, const GpuSettings& gpu);
