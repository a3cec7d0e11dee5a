// The example files ship with the program: each must open, and must hold what it shows off
// (a normalisation that quietly dropped a section would make the example misleading).
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "config/ConfigReader.h"
#include "config/ConfigText.h"
#include "config/ConfigWriter.h"

namespace {

std::string ReadExample(const char* name) {
    std::ifstream in(std::string(KIVOTOS_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

VmConfig ReadAndCheck(const char* name) {
    SCOPED_TRACE(name);
    const std::string text = ReadExample(name);
    EXPECT_EQ(text.rfind(ConfigText::kBom, 0), 0u) << "must start with the byte-order mark";
    const VmConfig config = ParseVmConfig(text);
    // What the program writes back must read as the same machine.
    EXPECT_EQ(ConfigText::Describe(ParseVmConfig(SerializeVmConfig(config))), ConfigText::Describe(config));
    return config;
}

TEST(ExampleFiles, Example) {
    const VmConfig config = ReadAndCheck("Example.kvt");
    EXPECT_EQ(config.GuestType, GuestKind::Windows);
    EXPECT_EQ(config.ScsiDevices.size(), 2u);
}

TEST(ExampleFiles, Linux) {
    const VmConfig config = ReadAndCheck("Linux.kvt");
    EXPECT_EQ(config.GuestType, GuestKind::Linux);
    EXPECT_EQ(config.ComPorts.UefiConsole, UefiConsoleKind::ComPort1);
    EXPECT_FALSE(config.ComPorts.ComPort1.empty());
    EXPECT_EQ(config.Gpu.AssignmentMode, GpuAssignment::List);
    EXPECT_EQ(config.Gpu.SelectedDevices.size(), 1u);
    EXPECT_TRUE(config.EnhancedSession.RedirectDrives);
    EXPECT_EQ(config.EnhancedSession.Drives, (std::vector<std::string>{"C", "D"}));
    EXPECT_EQ(config.Keyboard.FullScreenHotkey, 13);
    EXPECT_EQ(config.ChipsetInformation.Manufacturer, "Orrery Lab");
    EXPECT_EQ(config.ScsiDevices.size(), 2u);
}

TEST(ExampleFiles, Minimal) {
    const VmConfig config = ReadAndCheck("Minimal.kvt");
    VmConfig expected;
    expected.GuestType = GuestKind::Windows;
    expected.Name = "Minimal";
    expected.ProcessorCount = 2;
    expected.MemorySize = 2048;
    EXPECT_EQ(ConfigText::Describe(config), ConfigText::Describe(expected));
}

}  // namespace
