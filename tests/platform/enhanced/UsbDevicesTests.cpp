// The host's USB devices in a real guest through the whole program: only the device the
// configuration names reaches the guest. This computer has no USB device to spare, so
// spice-gtk's emulated CD drive (KIVOTOS_SHARED_CD) stands in for one.
#include "DesktopGuestSupport.h"

namespace desktoptest {
namespace {

constexpr char SharedCd[] = "USB\\VID_2B23&PID_CDCD\\SHARED_CD";

class UsbDevices : public DesktopGuestProgram {
protected:
    void SetUp() override {
        DesktopGuestProgram::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto content = PathOf("cd");
        std::filesystem::create_directories(content);
        std::ofstream(content + "/readme.txt") << "on the stick";
        image = PathOf("label.iso");
        desktoptest::Run("xorriso -as mkisofs -quiet -V KIVOTOS_LABEL -o '" + image + "' '" + content + "'");
        ASSERT_TRUE(std::filesystem::exists(image)) << "xorriso made no image";
        programEnvironment.emplace_back("KIVOTOS_SHARED_CD", image);
    }
    std::string image;
};

TEST_F(UsbDevices, TheNamedDeviceReachesTheGuest) {
    ASSERT_NO_FATAL_FAILURE(Start("UsbNamed", {{"RedirectDevices", true}, {"Devices", {SharedCd}}}));
    EXPECT_TRUE(Eventually(
        "cdlabel", [](const std::string& a) { return a == "CDLABEL KIVOTOS_LABEL"; }, 60s))
        << last << "\n"
        << Trace();
    // Beside the machine's own smart-card reader (08e6:4433), there from its start.
    auto usb = Ask("usb");
    EXPECT_NE(usb.find(" 2b23:cdcd"), std::string::npos) << usb;
}

// The configuration names a device this computer does not have: the stand-in stays here.
TEST_F(UsbDevices, ADeviceTheConfigurationDoesNotNameStaysHere) {
    ASSERT_NO_FATAL_FAILURE(
        Start("UsbOther", {{"RedirectDevices", true}, {"Devices", {"USB\\VID_0781&PID_5581\\4C530001090714111362"}}}));
    // Long enough for a device that was going to come to have come.
    EXPECT_TRUE(Throughout(
        "cdlabel", [](const std::string& a) { return a == "CDLABEL none"; }, 10s))
        << last;
    auto usb = Ask("usb");
    EXPECT_EQ(usb.find(" 2b23:cdcd"), std::string::npos) << usb;
}

}  // namespace
}  // namespace desktoptest
