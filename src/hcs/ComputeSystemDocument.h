#pragma once
// The compute system document that creates the virtual machine, and the element documents the
// runtime modification requests reuse.
#include <string>

#include <nlohmann/json.hpp>

#include "config/VmConfig.h"
#include "hcs/ComputeSystemHost.h"

// UTF-8 JSON indented by 2 spaces. Relative paths are made absolute against the current
// directory.
std::string BuildComputeSystemDocument(const VmConfig& config, const ComputeSystemHost& host);
// The document for this host (CurrentComputeSystemHost).
std::string BuildComputeSystemDocument(const VmConfig& config);
// The same document, restoring its saved state also when the host does not know the file as
// this user's (the user has said to).
std::string AllowingForeignSave(const std::string& document);

nlohmann::json ComPortDocument(const std::string& pipe);
nlohmann::json NetworkAdapterDocument(const NetworkAdapterSettings& adapter);
nlohmann::json ScsiAttachmentDocument(const ScsiDeviceSettings& entry);

// The UTF-8 absolute form of a configured path; empty when it is empty or cannot be resolved.
std::string AbsolutePathText(const std::string& path);
