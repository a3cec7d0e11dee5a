// Loading and saving a configuration file.
#include "config/ConfigFile.h"

#include "support/Files.h"

VmConfigFile LoadVmConfigFile(const std::wstring& path) {
    VmConfigFile file{ReadBomUtf8File(path), {}};
    file.Config = ParseVmConfig(file.Text);
    return file;
}

void SaveVmConfigFile(const std::wstring& path, const VmConfig& config) {
    WriteBomUtf8File(path, SerializeVmConfig(config));
}
