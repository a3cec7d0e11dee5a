// The configuration's USB devices against the host's own, through the window and the platform's
// display control: exactly the named ones are switched on.
#include <filesystem>
#include <fstream>
#include <map>

#include "../FilesTemporaryFolder.h"
#include "platform/testing/RdpTest.h"
#include "window/MainWindowTestSupport.h"

namespace {

using namespace window_test;

class MainWindowUsbDevicesTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        UseRealDisplayControl();
        // Three devices as sysfs lists them: two with serial numbers, one named by its port.
        AddDevice("1-2", {{"idVendor", "046d"}, {"idProduct", "c52b"}, {"busnum", "1"}, {"devnum", "4"}});
        AddDevice("2-1", {{"idVendor", "0781"},
                          {"idProduct", "5581"},
                          {"busnum", "2"},
                          {"devnum", "3"},
                          {"serial", "4c53000109"}});
        AddDevice("2-2",
                  {{"idVendor", "1050"}, {"idProduct", "0407"}, {"busnum", "2"}, {"devnum", "6"}, {"serial", "Y1"}});
        platform::rdp::SetHostUsbDevicesRoot(sysfs.path().string());
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        platform::rdp::ResetHostRedirectionSources();
    }
    void AddDevice(const std::string& name, const std::map<std::string, std::string>& files) {
        std::filesystem::create_directories(sysfs / name);
        for (const auto& [file, text] : files) std::ofstream(sysfs / name / file) << text << "\n";
    }
    bool Redirected(const wchar_t* id) {
        return platform::rdp::IsDeviceRedirected(window->DisplayClient->Control.get(), id);
    }

    TemporaryFolder sysfs;
};

TEST_F(MainWindowUsbDevicesTest, TheNamedHostDevicesAreSwitchedOnAndNoOther) {
    // Written elsewhere: the serial in upper case as Windows has it, one entry for a device this
    // host does not have, one differing only in letter case.
    WriteConfiguration(R"({"Kivotos":{"Type":"VirtualMachine","Version":1,"GuestType":"Linux",
        "Name":"Test","ProcessorCount":2,"MemorySize":1024,
        "EnhancedSession":{"RedirectDevices":true,"RedirectDynamicDevices":true,
          "Devices":["USB\\VID_0781&PID_5581\\4C53000109","USB\\VID_AAAA&PID_0001\\X",
                     "usb\\vid_1050&pid_0407\\y1","USB\\VID_046D&PID_C52B\\1-2"]}}})");
    HWND created = CreateWindow();
    ASSERT_NE(created, nullptr);

    EXPECT_TRUE(Redirected(L"USB\\VID_0781&PID_5581\\4C53000109"));
    EXPECT_TRUE(Redirected(L"USB\\VID_046D&PID_C52B\\1-2"));
    EXPECT_FALSE(Redirected(L"USB\\VID_1050&PID_0407\\Y1"));
    // What the program writes back names what it read, the absent device included.
    EXPECT_EQ(window->Configuration.EnhancedSession.Devices.size(), 4u);
}

}  // namespace
