#pragma once
// The compute system document that creates the virtual machine, and the element documents the
// runtime modification requests reuse.
#include <string>

#include <nlohmann/json.hpp>

#include "config/VmConfig.h"

// What the document depends on beyond the configuration.
struct ComputeSystemHost {
    // Windows 10.0 build 20348 or later: SMBIOS system information and the resolution type
    // are understood.
    bool SupportsBuild20348 = false;
    // The string SID of the user running the program; the display pipes are opened for it.
    std::string UserSid;
};

// This host, as the process sees it.
ComputeSystemHost CurrentComputeSystemHost();

// UTF-8 JSON indented by 2 spaces. Relative paths are made absolute against the current
// directory.
std::string BuildComputeSystemDocument(const VmConfig& config, const ComputeSystemHost& host);
std::string BuildComputeSystemDocument(const VmConfig& config);

nlohmann::json ComPortDocument(const std::string& pipe);
nlohmann::json NetworkAdapterDocument(const NetworkAdapterSettings& adapter);
nlohmann::json ScsiAttachmentDocument(const ScsiDeviceSettings& entry);

// The UTF-8 absolute form of a configured path; empty when it is empty or cannot be resolved.
std::string AbsolutePathText(const std::string& path);
