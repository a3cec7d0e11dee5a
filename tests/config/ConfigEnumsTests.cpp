/*
 * Pins both directions between the configuration enumerations and their file texts: ToText for
 * writing and the FromJson functions for reading. The two directions share one fallback, the first
 * row of a table, so neither a stray enumerator value nor an unexpected JSON value is an error at
 * this level.
 */
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/ConfigEnums.h"

namespace {

using nlohmann::json;

// Configuration files hold these exact spellings, so a changed text would make files already
// written read as the fallback.
TEST(ConfigEnums, TextsMatchTheFileSpelling) {
    EXPECT_EQ(ToText(GuestKind::Unknown), "Unknown");
    EXPECT_EQ(ToText(GuestKind::Windows), "Windows");
    EXPECT_EQ(ToText(GuestKind::Linux), "Linux");
    EXPECT_EQ(ToText(UefiConsoleKind::Disabled), "Disabled");
    EXPECT_EQ(ToText(UefiConsoleKind::Default), "Default");
    EXPECT_EQ(ToText(UefiConsoleKind::ComPort1), "ComPort1");
    EXPECT_EQ(ToText(UefiConsoleKind::ComPort2), "ComPort2");
    EXPECT_EQ(ToText(GpuAssignment::Disabled), "Disabled");
    EXPECT_EQ(ToText(GpuAssignment::Default), "Default");
    EXPECT_EQ(ToText(GpuAssignment::List), "List");
    EXPECT_EQ(ToText(GpuAssignment::Mirror), "Mirror");
    EXPECT_EQ(ToText(ScsiDeviceKind::VirtualDisk), "VirtualDisk");
    EXPECT_EQ(ToText(ScsiDeviceKind::VirtualImage), "VirtualImage");
    EXPECT_EQ(ToText(ScsiDeviceKind::PhysicalDevice), "PhysicalDevice");
}

TEST(ConfigEnums, ValuesOutsideTheTablesGiveTheFirstRow) {
    EXPECT_EQ(ToText(static_cast<GuestKind>(3)), "Unknown");
    EXPECT_EQ(ToText(static_cast<UefiConsoleKind>(4)), "Disabled");
    EXPECT_EQ(ToText(static_cast<GpuAssignment>(9)), "Disabled");
    // A lookup that used the value as an index without a bounds check would read far past its
    // table here.
    EXPECT_EQ(ToText(static_cast<ScsiDeviceKind>(0xFFFFFFFF)), "VirtualDisk");
}

TEST(ConfigEnums, ReadingMatchesExactlyAndFallsBackToTheFirstRow) {
    EXPECT_EQ(GuestKindFromJson("Linux"), GuestKind::Linux);
    EXPECT_EQ(UefiConsoleKindFromJson("ComPort2"), UefiConsoleKind::ComPort2);
    EXPECT_EQ(GpuAssignmentFromJson("Mirror"), GpuAssignment::Mirror);
    EXPECT_EQ(ScsiDeviceKindFromJson("PhysicalDevice"), ScsiDeviceKind::PhysicalDevice);

    // Matching ignores neither letter case nor spaces, and nothing is converted: the number 1 is
    // not taken as an enumerator's value, and an array holding "Windows" is not unwrapped.
    const json misses[] =
        {"windows", " Windows", "", 1, 7, true, nullptr, json::array({"Windows"}), json::object({{"Windows", 1}})};
    for (const json& value : misses) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(GuestKindFromJson(value), GuestKind::Unknown);
        EXPECT_EQ(UefiConsoleKindFromJson(value), UefiConsoleKind::Disabled);
        EXPECT_EQ(GpuAssignmentFromJson(value), GpuAssignment::Disabled);
        EXPECT_EQ(ScsiDeviceKindFromJson(value), ScsiDeviceKind::VirtualDisk);
    }
    // For SCSI devices the fallback is a real kind, so an unknown word such as "Iso" becomes a
    // virtual disk, not an image.
    EXPECT_EQ(GpuAssignmentFromJson("list"), GpuAssignment::Disabled);
    EXPECT_EQ(ScsiDeviceKindFromJson("Iso"), ScsiDeviceKind::VirtualDisk);
}

}  // namespace
