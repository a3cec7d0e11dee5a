#pragma once
// Where the program's own files are: beside the executable in a build tree, or in the folders an
// installation puts them in, found from the installed executable's folder.
#include <filesystem>

namespace platform::kernel {

// The folder of the running executable; the current folder when it cannot be read.
std::filesystem::path ExecutableFolder();

// The kinds of files an installation keeps apart from the executable.
enum class InstalledFiles {
    Data,     // pages, texts and documents (share/kivotos)
    Modules,  // modules the program loads (lib/kivotos)
};

// The folder an installation puts files of the kind in, for an executable in `executableFolder`.
std::filesystem::path InstalledFolder(InstalledFiles kind, const std::filesystem::path& executableFolder);

// `name` beside the executable when it is there, else in the installed folder of its kind when it
// is there; beside the executable when neither has it, so that what fails names that path.
std::filesystem::path FindProgramFile(InstalledFiles kind, const std::filesystem::path& name,
                                      const std::filesystem::path& executableFolder = ExecutableFolder());

}  // namespace platform::kernel
