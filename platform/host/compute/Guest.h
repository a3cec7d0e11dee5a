#pragma once
// What the host simulates of a guest: the size of its screen.
#include <cstdint>

namespace platform::host {

struct GuestScreenSize {
    std::uint32_t Width = 1024;
    std::uint32_t Height = 768;
    friend bool operator==(const GuestScreenSize&, const GuestScreenSize&) = default;
};

// The largest screen a guest's video device offers.
inline constexpr std::uint32_t MaximumGuestScreenWidth = 7680;
inline constexpr std::uint32_t MaximumGuestScreenHeight = 4320;

}  // namespace platform::host
