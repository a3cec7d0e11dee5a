/*
 * Gives a test a scratch folder that lives as long as its object, with byte-exact reading and
 * writing and a look at permission bits. The destructor ignores file system errors, so a failed
 * cleanup does not fail the test. Copying is off because two owners would remove the same folder.
 */
#pragma once
// An empty folder of a test's own, removed with everything in it afterwards; and small
// helpers that look at files with the host's own calls.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::random_device random;
        std::ostringstream name;
        // The process id and two random numbers keep parallel runs apart; create_directories would
        // accept an existing folder without complaint.
        name << "kivotos-files-" << getpid() << '-' << std::hex << random() << random();
        path_ = std::filesystem::temp_directory_path() / name.str();
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() {
        // Read-only folders would keep their content from an unprivileged remover.
        std::error_code error;
        // A folder is visited before the iterator descends into it, so the new mode is in place in
        // time. Links are skipped because chmod follows them and would change a target outside the
        // folder.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->is_directory(error) && !it->is_symlink(error)) chmod(it->path().c_str(), 0755);
        std::filesystem::remove_all(path_, error);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    std::wstring Wide(const std::string& name = {}) const {
        // Appending an empty name would add a trailing separator.
        return name.empty() ? path_.wstring() : (path_ / name).wstring();
    }

private:
    std::filesystem::path path_;
};

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

inline mode_t ModeOf(const std::filesystem::path& path) {
    struct stat status {};
    // Reports a link's own mode, not its target's. If the call fails, the zeroed structure yields
    // 0.
    lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}
