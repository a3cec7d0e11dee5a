#include <cstdio>
#include <filesystem>

#include <fileapi.h>

#include "Commands.h"
#include "config/ConfigFile.h"
#include "hcs/ComputeSystemDocument.h"
#include "support/Errors.h"
#include "support/Files.h"
#include "support/Text.h"

namespace {

// The state file names start-up gives a machine that names none; it creates the files, this
// command only names them.
void DeriveStateFileNames(VmConfig& config) {
    if (config.GuestStateFile.empty()) config.GuestStateFile = config.Name + ".vmgs";
    if (config.RuntimeStateFile.empty()) config.RuntimeStateFile = config.Name + ".vmrs";
}

// Start-up runs with the configuration's folder as the current directory, which is what
// relative paths inside it are relative to.
void EnterConfigFolder(const std::wstring& path) {
    std::wstring fullPath = GetAbsolutePath(path);
    if (fullPath.empty()) ThrowLastError();
    std::wstring folder = std::filesystem::path(fullPath).parent_path().wstring();
    if (!SetCurrentDirectoryW(folder.c_str())) ThrowLastError();
}

}  // namespace

int RunDocumentCommand(const std::wstring& path) {
    try {
        VmConfig config = LoadVmConfigFile(GetAbsolutePath(path)).Config;
        DeriveStateFileNames(config);
        EnterConfigFolder(path);
        std::string document = BuildComputeSystemDocument(config);
        // As normalize prints its text: exactly the bytes, no line end added.
        std::fwrite(document.data(), 1, document.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (...) {
        winrt::hresult_error error = ToHResultError();
        std::string line = FormatNarrow("[0x%08lX] - %s\n", error.code(), WideToUtf8(error.message()).c_str());
        std::fputs(line.c_str(), stderr);
        return 1;
    }
}
