// What the display's menu offers and says without a screen: the keyboard shortcuts from the
// control's settings, the screenshot's default name and folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "presenters/gtk/DisplayMenu.h"
#include "presenters/gtk/GuestScreenshot.h"
#include "presenters/gtk/KeyboardShortcuts.h"
#include "rdp/ScreenSource.h"

namespace {

using platform::presenters::gtk::KeyboardShortcut;
using platform::presenters::gtk::KeyboardShortcutsOf;

// These tests call the functions behind the display's menu directly, with no window or X server of
// their own. Settings go in as a ScreenSource, a name and a time, or a user-dirs.dirs file, and
// the resulting texts and paths are compared in full or at chosen places. The last two tests
// change environment variables, which stay changed for the rest of the process.
TEST(DisplayMenuTexts, TheShortcutsAreTheConfiguredHotkeys) {
    platform::rdp::ScreenSource configured;
    configured.FocusReleaseLeftHotkey = 'Q';
    configured.FocusReleaseRightHotkey = 'Q';  // one key for both: said once
    configured.CtrlAltDelHotkey = 0x2E;        // Delete
    configured.FullScreenHotkey = 'F';
    configured.AltTabHotkey = 0xFF;    // no key this screen knows: its default acts
    configured.AltSpaceHotkey = 0x2E;  // Delete, as Ctrl+Alt+Del's, which acts: not listed
    configured.AltEscHotkey = 0x70;    // F1
    auto shortcuts = KeyboardShortcutsOf(configured);
    // The order counts as well as the texts. CtrlEscHotkey is not set above, so Home keeps its
    // place, and Alt+Space has no line because its key is already taken.
    const std::vector<KeyboardShortcut> expected = {
        {"Ctrl+Alt+Q", "Release the keyboard and the pointer"},
        {"Ctrl+Alt+F", "Full screen on or off"},
        {"Ctrl+Alt+Delete", "Send Ctrl+Alt+Del to the guest"},
        {"Ctrl+Alt+Home", "Send Ctrl+Esc to the guest"},
        {"Ctrl+Alt+F1", "Send Alt+Esc to the guest"},
        {"Ctrl+Alt+Page Up", "Send Alt+Tab to the guest"},
        {"Ctrl+Alt+Page Down", "Send Alt+Shift+Tab to the guest"},
        {"Menu or Shift+F10", "The display's menu, while the keyboard is not held"},
    };
    EXPECT_EQ(shortcuts, expected);
    // The defaults: two release keys, and the full-screen key as keyboards label it.
    auto defaults = KeyboardShortcutsOf(platform::rdp::ScreenSource{});
    // Stops the test before the indexing below could read past a shorter list.
    ASSERT_GE(defaults.size(), 3u);
    EXPECT_EQ(defaults[0].keys, "Ctrl+Alt+Left or Ctrl+Alt+Right");
    EXPECT_EQ(defaults[1].keys, "Ctrl+Alt+Pause");
    EXPECT_EQ(defaults[2].keys, "Ctrl+Alt+End");
}

TEST(DisplayMenuTexts, TheSendKeysSubmenuHasTheViewersCombinations) {
    std::vector<std::string> labels;
    for (const auto& each : platform::presenters::gtk::SendKeysCombinations()) labels.push_back(each.label);
    // F1 at index 2 and F12 at 2 + 11 = 13 fix the run of function keys, which leaves index 14 for
    // Print. The underscores mark GTK's mnemonic letters.
    ASSERT_EQ(labels.size(), 15u);
    EXPECT_EQ(labels.front(), "Ctrl+Alt+_Del");
    EXPECT_EQ(labels[2], "Ctrl+Alt+F1");
    EXPECT_EQ(labels[13], "Ctrl+Alt+F12");
    EXPECT_EQ(labels.back(), "_Print");
}

TEST(DisplayMenuTexts, TheScreenshotIsNamedForTheMachineAndTheTime) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The expected names hold 03-04-05 because the time zone was set to UTC just before; in
    // another zone the same moment would give another hour.
    const std::time_t when = 1798859045;  // 2027-01-02 03:04:05 UTC
    struct Case {
        const char* machine;
        const char* expected;
    };
    // A slash and a tab each become an underscore, while a machine name of ".." or an empty one
    // gives way to "Screenshot".
    const Case cases[] = {
        {"Test", "Test 2027-01-02 03-04-05.png"},
        {"a/b\tc", "a_b_c 2027-01-02 03-04-05.png"},
        {"..", "Screenshot 2027-01-02 03-04-05.png"},
        {"", "Screenshot 2027-01-02 03-04-05.png"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(platform::presenters::gtk::ScreenshotFileName(each.machine, when), each.expected) << each.machine;
}

TEST(DisplayMenuTexts, ScreenshotsGoToThePicturesFolderOrPicturesAtHome) {
    // The process id keeps test processes running side by side from sharing the folder, and
    // XDG_CONFIG_HOME points the lookup here instead of at the person's own settings.
    auto config = std::filesystem::temp_directory_path() / ("kivotos-userdirs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::filesystem::path home = g_get_home_dir();
    struct Case {
        const char* line;  // in user-dirs.dirs; null: no file
        std::filesystem::path expected;
    };
    // By the convention of user-dirs.dirs, a folder set to the home directory itself is switched
    // off, so "$HOME/" falls back to Pictures just as a missing file does.
    const Case cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Shots\"", home / "Shots"},
        {"XDG_PICTURES_DIR=\"$HOME/\"", home / "Pictures"},
        {nullptr, home / "Pictures"},
    };
    for (const auto& each : cases) {
        // The file is replaced between calls in one process, so PicturesFolder() has to read it
        // afresh each time. Removing it first also gives the null case its missing file.
        std::filesystem::remove(config / "user-dirs.dirs");
        if (each.line) std::ofstream(config / "user-dirs.dirs") << each.line << "\n";
        EXPECT_EQ(platform::presenters::gtk::PicturesFolder(), each.expected) << (each.line ? each.line : "none");
    }
    std::filesystem::remove_all(config);
}

}  // namespace
