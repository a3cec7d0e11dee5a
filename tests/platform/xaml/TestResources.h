#pragma once
// A resources folder of a test's own, with the given texts file and markup files.
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/xaml/ApplicationFolder.h"

class TemporaryResources {
public:
    TemporaryResources()
        : folder_(std::filesystem::temp_directory_path() /
                  ("kivotos-resources-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))),
          scope_((std::filesystem::create_directories(folder_), folder_)) {}
    ~TemporaryResources() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    const std::filesystem::path& Folder() const { return folder_; }

    // Writes `file` (relative to the folder) with `text`.
    void Write(const std::filesystem::path& file, const std::string& text) const {
        std::filesystem::create_directories((folder_ / file).parent_path());
        std::ofstream(folder_ / file, std::ios::binary) << text;
    }

    // A texts file holding the given name/value pairs, in order.
    static std::string Texts(std::initializer_list<std::pair<const char*, const char*>> entries) {
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n";
        for (const auto& [name, value] : entries)
            text += std::string("  <data name=\"") + name + "\" xml:space=\"preserve\"><value>" + value +
                    "</value></data>\n";
        return text + "</root>\n";
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path folder_;
    platform::xaml::ScopedResourceFolder scope_;
};
