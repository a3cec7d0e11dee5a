#include "testing/HostState.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace platform::host {

std::filesystem::path HostStateFolder() {
    std::filesystem::path folder;
    if (const char* explicitFolder = std::getenv("KIVOTOS_HOST_STATE"); explicitFolder && *explicitFolder) {
        folder = explicitFolder;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        folder = std::filesystem::path(runtime) / "kivotos-host";
    } else {
        folder = std::filesystem::path("/tmp") / ("kivotos-host-" + std::to_string(getuid()));
    }
    std::error_code ignored;
    if (std::filesystem::create_directories(folder, ignored))
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
    return folder;
}

HostStateLock::HostStateLock() {
    auto path = HostStateFolder() / "host.lock";
    descriptor_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "host state lock");
    while (::flock(descriptor_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int error = errno;
            ::close(descriptor_);
            throw std::system_error(error, std::generic_category(), "host state lock");
        }
    }
}

HostStateLock::~HostStateLock() {
    if (descriptor_ >= 0) {
        ::flock(descriptor_, LOCK_UN);
        ::close(descriptor_);
    }
}

nlohmann::json ReadHostStateFile(const std::string& name) {
    std::ifstream file(HostStateFolder() / name, std::ios::binary);
    if (!file) return nullptr;
    std::stringstream content;
    content << file.rdbuf();
    auto value = nlohmann::json::parse(content.str(), nullptr, false);
    return value.is_discarded() ? nlohmann::json(nullptr) : value;
}

void WriteHostStateFile(const std::string& name, const nlohmann::json& value) {
    auto folder = HostStateFolder();
    auto target = folder / name;
    auto temporary = folder / (name + ".new");
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << value.dump(2);
        file.flush();
        if (!file) throw std::system_error(EIO, std::generic_category(), "host state write");
    }
    std::filesystem::rename(temporary, target);
}

ScopedHostStateFolder::ScopedHostStateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivotos-test-host-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
    if (const char* previous = std::getenv("KIVOTOS_HOST_STATE")) {
        previous_ = previous;
        hadPrevious_ = true;
    }
    ::setenv("KIVOTOS_HOST_STATE", path_.c_str(), 1);
}

ScopedHostStateFolder::~ScopedHostStateFolder() {
    if (hadPrevious_)
        ::setenv("KIVOTOS_HOST_STATE", previous_.c_str(), 1);
    else
        ::unsetenv("KIVOTOS_HOST_STATE");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace platform::host
