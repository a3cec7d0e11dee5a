#include <gtest/gtest.h>

#include "config/VmConfig.h"

namespace {

// The hotkeys and redirections are handed to the display client as they stand, so a slip
// here changes what every machine without a "Keyboard" or "EnhancedSession" section does.
TEST(VmConfig, DefaultsOfAFreshRecord) {
    const VmConfig c;
    EXPECT_EQ(c.Version, 1u);
    EXPECT_EQ(c.GuestType, GuestKind::Unknown);
    EXPECT_EQ(c.ProcessorCount, 0u);
    EXPECT_EQ(c.MemorySize, 0u);
    EXPECT_EQ(c.ComPorts.UefiConsole, UefiConsoleKind::Disabled);
    EXPECT_EQ(c.Gpu.AssignmentMode, GpuAssignment::Disabled);
    EXPECT_FALSE(c.SecureBoot || c.Tpm || c.ExposeVirtualizationExtensions || c.Gpu.EnableHostDriverStore);

    const auto& k = c.Keyboard;
    EXPECT_TRUE(k.RedirectKeyCombinations);
    const int hotkeys[] = {k.FullScreenHotkey, k.CtrlEscHotkey,          k.AltEscHotkey,
                           k.AltTabHotkey,     k.AltShiftTabHotkey,      k.AltSpaceHotkey,
                           k.CtrlAltDelHotkey, k.FocusReleaseLeftHotkey, k.FocusReleaseRightHotkey};
    const int expected[] = {0x03, 0x24, 0x2D, 0x21, 0x22, 0x2E, 0x23, 0x25, 0x27};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(hotkeys[i], expected[i]) << "hotkey " << i;
    }

    const auto& e = c.EnhancedSession;
    EXPECT_TRUE(e.RedirectAudio);
    EXPECT_TRUE(e.RedirectClipboard);
    EXPECT_FALSE(e.RedirectAudioCapture || e.RedirectDrives || e.RedirectPrinters || e.RedirectPorts ||
                 e.RedirectSmartCards || e.RedirectDevices || e.RedirectPOSDevices || e.RedirectDynamicDrives ||
                 e.RedirectDynamicDevices);
}

}  // namespace
