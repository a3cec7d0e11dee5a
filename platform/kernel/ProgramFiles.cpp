/*
 * Finds files that belong to the program by looking beside the executable first and then in the
 * installed folder for their kind.
 */
#include "kernel/ProgramFiles.h"

#include <system_error>

#include "KivotosInstallLayout.h"

namespace platform::kernel {

std::filesystem::path ExecutableFolder() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, the current folder stands in, again without throwing.
    if (error) return std::filesystem::current_path(error);
    return executable.parent_path();
}

std::filesystem::path InstalledFolder(InstalledFiles kind, const std::filesystem::path& executableFolder) {
    const char* relative = kind == InstalledFiles::Data ? KIVOTOS_INSTALLED_DATA_FROM_PROGRAM
                                                        : KIVOTOS_INSTALLED_MODULES_FROM_PROGRAM;
    // Folds ".." in the text alone, without following links or requiring the folder to exist.
    return (executableFolder / relative).lexically_normal();
}

std::filesystem::path FindProgramFile(InstalledFiles kind, const std::filesystem::path& name,
                                      const std::filesystem::path& executableFolder) {
    // With an error code the checks do not throw; a path that cannot be examined counts as absent.
    std::error_code error;
    auto beside = executableFolder / name;
    if (std::filesystem::exists(beside, error)) return beside;
    auto installed = InstalledFolder(kind, executableFolder) / name;
    if (std::filesystem::exists(installed, error)) return installed;
    return beside;
}

}  // namespace platform::kernel
