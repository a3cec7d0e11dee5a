/*
 * Creates a virtual hard disk file from a path and a size given as text. ParseSize yields the
 * bytes or nothing, RunNewDiskCommand refuses nothing and zero before it calls CreateVirtualDisk,
 * and failures leave as winrt::hresult_error for the caller to report.
 */
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

#include <handleapi.h>
#include <virtdisk.h>
#include <winrt/base.h>

#include "Commands.h"
#include "support/Files.h"

namespace {

// Bytes, or with K, M, G or T (powers of 1024).
std::optional<std::uint64_t> ParseSize(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    std::size_t i = 0;
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tested before multiplying, since unsigned overflow wraps silently. After
        // 1844674407370955161 a digit 5 still fits and gives the largest value; a 6 is refused.
        if (value > (largest - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (i == 0) return std::nullopt;
    if (i == text.size()) return value;
    // One suffix letter may follow the digits, so "10GB" is refused.
    if (i + 1 != text.size()) return std::nullopt;
    int shift = 0;
    switch (text[i]) {
    case 'K':
    case 'k': shift = 10; break;
    case 'M':
    case 'm': shift = 20; break;
    case 'G':
    case 'g': shift = 30; break;
    case 'T':
    case 't': shift = 40; break;
    default: return std::nullopt;
    }
    // For T the limit is 16777215; 16777216T would be 2^64 and is refused.
    if (value > (largest >> shift)) return std::nullopt;
    return value << shift;
}

}  // namespace

int RunNewDiskCommand(const std::wstring& path, const std::string& size) {
    auto bytes = ParseSize(size);
    if (!bytes || *bytes == 0)
        throw winrt::hresult_invalid_argument(
            L"The size must be a positive number of bytes, or a number with K, M, G or T.");
    // With an unknown device type the file's extension decides between VHD and VHDX.
    VIRTUAL_STORAGE_TYPE storageType{VIRTUAL_STORAGE_TYPE_DEVICE_UNKNOWN, VIRTUAL_STORAGE_TYPE_VENDOR_UNKNOWN};
    CREATE_VIRTUAL_DISK_PARAMETERS parameters{};
    parameters.Version = CREATE_VIRTUAL_DISK_VERSION_2;
    parameters.Version2.MaximumSize = *bytes;
    HANDLE disk = nullptr;
    const std::wstring absolute = GetAbsolutePath(path);
    // Version 2 parameters require VIRTUAL_DISK_ACCESS_NONE.
    DWORD error = CreateVirtualDisk(&storageType, absolute.c_str(), VIRTUAL_DISK_ACCESS_NONE, nullptr,
                                    CREATE_VIRTUAL_DISK_FLAG_NONE, 0, &parameters, nullptr, &disk);
    if (error != ERROR_SUCCESS) throw winrt::hresult_error(HRESULT_FROM_WIN32(error));
    CloseHandle(disk);
    return 0;
}
