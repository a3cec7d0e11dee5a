// Loading and saving a configuration file.
#include "config/ConfigFile.h"

#include "support/Files.h"

VmConfig LoadVmConfigFile(const std::wstring& path) { return ParseVmConfig(ReadBomUtf8File(path)); }

void SaveVmConfigFile(const std::wstring& path, const VmConfig& config) {
    WriteBomUtf8File(path, SerializeVmConfig(config));
}
