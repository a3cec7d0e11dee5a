#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "vhd/Crc32c.h"

using platform::vhd::Crc32c;

// Check values of the Castagnoli polynomial as published with iSCSI; the lengths exercise
// both the eight-byte steps and the byte tail.
TEST(Crc32c, MatchesPublishedCheckValues) {
    std::string_view digits = "123456789";
    EXPECT_EQ(Crc32c({reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()}), 0xE3069283u);
    EXPECT_EQ(Crc32c(std::vector<std::uint8_t>(32, 0x00)), 0x8A9136AAu);
    EXPECT_EQ(Crc32c(std::vector<std::uint8_t>(32, 0xFF)), 0x62A8AB43u);
    std::vector<std::uint8_t> ascending(32);
    for (std::size_t i = 0; i < ascending.size(); ++i) ascending[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(Crc32c(ascending), 0x46DD794Eu);
    EXPECT_EQ(Crc32c({}), 0u);
}
