// What an enhanced session shares of the control's drives: exactly the ones the program switched
// on, and while it lasts, the volumes mounted when dynamic drives are wanted.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "RdpTestSupport.h"
#include "rdp/ScreenSource.h"

using namespace rdptest;
namespace Id = MsTscAxEventId;
using platform::rdp::SharedDrive;

namespace {

// Gives the control four scripted drives, C to F, backed by folders under a temporary root, then
// reads back what the session's screen source shares. The folder for G and the mount point are
// made as well, for the tests that change the mount table.
class SharedDrives : public DisplayTest {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char name[] = "/tmp/kivotos-drives-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root = name;
        for (const char* folder : {"home", "data", "stick", "later", "mount"})
            std::filesystem::create_directory(root / folder);
        // The list is set before the control is made, so it is in place from the control's start.
        // F has an empty path on purpose: a drive that can be switched on but has no folder behind
        // it.
        platform::rdp::SetHostDrives({{L'C', L"Home (C:)", Path("home"), false},
                                      {L'D', L"Data (D:)", Path("data"), true},
                                      {L'E', L"Stick (E:)", Path("stick"), true},
                                      {L'F', L"Nowhere (F:)", "", true}});
        MakeHostedControl();
    }
    void TearDown() override {
        // The volume must go first: a mount point in use cannot be removed, and a test that
        // stopped halfway leaves it mounted.
        if (mounted) ::umount(Path("mount").c_str());
        std::filesystem::remove_all(root);
    }
    std::string Path(const char* name) const { return (root / name).string(); }

    // As the program selects drives: by letter, through the collection.
    void SwitchOn(const std::wstring& letters) {
        winrt::com_ptr<IMsRdpClientNonScriptable> nonScriptable = control.as<IMsRdpClientNonScriptable>();
        winrt::com_ptr<IMsRdpDriveCollection> drives;
        ASSERT_EQ(nonScriptable->get_DriveCollection(drives.put()), S_OK);
        ULONG count = 0;
        ASSERT_EQ(drives->get_DriveCount(&count), S_OK);
        for (ULONG i = 0; i < count; ++i) {
            winrt::com_ptr<IMsRdpDrive> drive;
            ULONG index = 0;
            ASSERT_EQ(drives->get_DriveByIndex(i, drive.put()), S_OK);
            ASSERT_EQ(drive->get_DriveLetterIndex(&index), S_OK);
            // The index counts from A as 0, so index 3 is D and SwitchOn(L"DF") picks indexes 3
            // and 5. Drives not named keep their state; they are not switched off.
            if (letters.find(static_cast<wchar_t>(L'A' + index)) != std::wstring::npos)
                EXPECT_EQ(drive->put_RedirectionState(VARIANT_TRUE), S_OK);
        }
    }
    // The two settings sit on different interfaces and are independent, so a test can ask for
    // dynamic drives while drive redirection is off.
    void Redirect(bool drives, bool dynamic) {
        winrt::com_ptr<IMsRdpClientAdvancedSettings> advanced;
        ASSERT_EQ(control->get_AdvancedSettings(advanced.put()), S_OK);
        ASSERT_EQ(advanced->put_RedirectDrives(drives ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        winrt::com_ptr<IMsRdpClientNonScriptable> nonScriptable = control.as<IMsRdpClientNonScriptable>();
        ASSERT_EQ(nonScriptable->put_RedirectDynamicDrives(dynamic ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    }
    void ConnectEnhanced() {
        auto runtimeId = StartMachine("Drives", system);
        // For a runtime id X the string reads X;EnhancedMode=1.
        ASSERT_EQ(ConnectTo(Wide(runtimeId) + L";EnhancedMode=1"), S_OK);
        ASSERT_TRUE(WaitFor(Id::OnConnected));
    }
    std::optional<platform::rdp::ScreenSource> Source() { return platform::rdp::ScreenSourceOf(Status().Window); }
    std::vector<SharedDrive> Shared() {
        auto source = Source();
        // Without a screen source the list reads as empty, so this can be polled at any moment of
        // the session.
        return source ? source->SharedDrives : std::vector<SharedDrive>{};
    }
    // A change of the mount table, as a volume mounted or unmounted makes it. False when this
    // user may not mount.
    bool ChangeMountTable() {
        // The flag chooses the direction and flips only on success, so it tells TearDown
        // truthfully whether there is something to unmount.
        int result = mounted ? ::umount(Path("mount").c_str())
                             : ::mount("tmpfs", Path("mount").c_str(), "tmpfs", 0, "size=64k");
        if (result != 0) return false;
        mounted = !mounted;
        return true;
    }

    ULONG DriveCount() {
        winrt::com_ptr<IMsRdpDriveCollection> drives;
        ULONG count = 0;
        if (control.as<IMsRdpClientNonScriptable>()->get_DriveCollection(drives.put()) == S_OK)
            drives->get_DriveCount(&count);
        return count;
    }
    void MountDuringSession(bool dynamic);

    std::filesystem::path root;
    computetest::TestSystem system;
    bool mounted = false;
};

TEST_F(SharedDrives, ExactlyTheSwitchedOnDrivesWithAFolderAreShared) {
    SwitchOn(L"DF");
    Redirect(true, false);
    ConnectEnhanced();
    EXPECT_EQ(Shared(), (std::vector<SharedDrive>{{L'D', "Data (D:)", Path("data")}}))
        << "C and E are not named; F has nothing to share";
    // The source carries the dynamic setting as well as the list, so both halves of Redirect are
    // checked.
    EXPECT_FALSE(Source()->DynamicDrives);
}

TEST_F(SharedDrives, DrivesSwitchedOnShareNothingWhileDriveRedirectionIsOff) {
    SwitchOn(L"CD");
    Redirect(false, true);
    ConnectEnhanced();
    // C and D are switched on and have folders, so only the drive redirection setting can keep
    // them out.
    EXPECT_TRUE(Shared().empty());
    EXPECT_TRUE(Source()->DynamicDrives);
}

// The control hears of the change on its own thread: D went away, G came; with dynamic drives
// G joins the session. Then E goes, and its share with it.
void SharedDrives::MountDuringSession(bool dynamic) {
    SwitchOn(L"E");
    Redirect(true, dynamic);
    ConnectEnhanced();
    ASSERT_EQ(Shared(), (std::vector<SharedDrive>{{L'E', "Stick (E:)", Path("stick")}}));

    // The new list is set before the mount table changes, because that change is what makes the
    // control look again. The volume mounted is not itself one of the drives; it only causes the
    // change.
    platform::rdp::SetHostDrives({{L'C', L"Home (C:)", Path("home"), false},
                                  {L'E', L"Stick (E:)", Path("stick"), true},
                                  {L'G', L"Later (G:)", Path("later"), true}});
    if (!ChangeMountTable()) GTEST_SKIP() << "this user cannot mount: " << std::strerror(errno);
    std::vector<SharedDrive> expected{{L'E', "Stick (E:)", Path("stick")}};
    if (dynamic) expected.push_back({L'G', "Later (G:)", Path("later")});
    // Without dynamic drives the expected share is the same before and after the change, so it
    // alone would pass too early. The drive count, going from 4 to 3 (C, E, G), shows that the
    // control has taken in the new list.
    EXPECT_TRUE(platform::rdp::PumpMessagesUntil([&] { return Shared() == expected && DriveCount() == 3; }));
    // Repeated outside the wait so that a failure prints both lists.
    EXPECT_EQ(Shared(), expected);

    platform::rdp::SetHostDrives(
        {{L'C', L"Home (C:)", Path("home"), false}, {L'G', L"Later (G:)", Path("later"), true}});
    // Mounting worked a moment ago, so a failure to unmount is an error here and not a reason to
    // skip.
    ASSERT_TRUE(ChangeMountTable());
    // E is at the front, so this leaves G alone with dynamic drives and nothing without them. The
    // count falls to 2 in both cases.
    expected.erase(expected.begin());
    EXPECT_TRUE(platform::rdp::PumpMessagesUntil([&] { return Shared() == expected && DriveCount() == 2; }));
    EXPECT_EQ(Shared(), expected);
}

// The body is this one call because an assertion or a skip inside the helper leaves only the
// helper; anything after it would still run.
TEST_F(SharedDrives, AVolumeMountedDuringTheSessionJoinsWhenDynamicDrivesAreWanted) { MountDuringSession(true); }

TEST_F(SharedDrives, AVolumeMountedDuringTheSessionStaysOutOtherwise) { MountDuringSession(false); }

}  // namespace
