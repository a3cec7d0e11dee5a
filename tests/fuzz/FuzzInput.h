#pragma once
// What the fuzz targets share: the input as text, and a failure that libFuzzer reports.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

inline std::string_view InputText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A broken promise of the code under test: abort, so that the input is kept as a crash.
[[noreturn]] inline void FuzzFailure(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz failure: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}
