// The enhanced session as a user has it: the whole program on the desktop guest, and what the
// guest's own agent sees of the window and the clipboard.
#include <cstdio>

#include "DesktopGuestSupport.h"

namespace desktoptest {
namespace {

struct Mode {
    int width = 0, height = 0;
};

std::optional<Mode> ModeOf(const std::string& answer) {
    Mode mode;
    if (std::sscanf(answer.c_str(), "MODE %dx%d", &mode.width, &mode.height) != 2) return std::nullopt;
    return mode;
}

using EnhancedSession = DesktopGuestProgram;

// One boot: the guest's screen follows the window through two resizes, and text and an image
// cross the clipboard both ways.
TEST_F(EnhancedSession, TheGuestFollowsTheWindowAndSharesTheClipboardBothWays) {
    ASSERT_NO_FATAL_FAILURE(Start("Desktop", json::object()));
    {
        SCOPED_TRACE("the guest's resolution follows the window's size");
        auto before = ModeOf(Ask("mode"));
        ASSERT_TRUE(before) << last;
        // Larger, then smaller: each time the guest's screen takes the display's new size,
        // which is the window's less its frame and bars.
        std::optional<Mode> large, small;
        ASSERT_TRUE(display.ResizeWindow(Title(), 1300, 950));
        ASSERT_TRUE(Eventually("mode", [&](const std::string& a) {
            large = ModeOf(a);
            return large && large->width > before->width && large->width <= 1300 && large->height <= 950;
        })) << last << " after 1300x950 (before: " << before->width << "x" << before->height << ")\n"
            << Ask("log vdagent");
        ASSERT_TRUE(display.ResizeWindow(Title(), 900, 700));
        ASSERT_TRUE(Eventually("mode", [&](const std::string& a) {
            small = ModeOf(a);
            return small && small->width < large->width && small->height < large->height && small->width <= 900;
        })) << last << " after 900x700 (1300x950 gave " << large->width << "x" << large->height << ")";
        // The window's width less the frame's borders: nothing but the display across it.
        EXPECT_GE(small->width, 900 - 64) << last;
        EXPECT_EQ(large->width - small->width, 400) << "the display grows with the window, pixel for pixel";
    }
    {
        SCOPED_TRACE("the host's clipboard reaches the guest");
        const std::string text = "host \xE2\x86\x92 guest " + tag;
        display.SetClipboard(text);
        EXPECT_TRUE(Eventually("clip-get", [&](const std::string& a) { return a == "CLIP " + Hex(text); }))
            << last << " (wanted " << Hex(text) << ")";
    }
    {
        SCOPED_TRACE("the guest's clipboard reaches the host");
        const std::string text = "guest \xE2\x9C\x93 host " + tag;
        ASSERT_EQ(Ask("clip-set " + Hex(text)), "CLIPSET " + std::to_string(text.size()));
        std::string seen;
        for (int attempt = 0; attempt < 60 && seen != text; ++attempt) {
            seen = display.Clipboard();
            if (seen != text) std::this_thread::sleep_for(500ms);
        }
        EXPECT_EQ(seen, text);
    }
    {
        SCOPED_TRACE("an image crosses the clipboard both ways, byte for byte");
        const std::string picture = KIVOTOS_SOURCE_DIR "/docs/screenshots/saving-status.png";
        const std::string sha = display.OnDisplay("sha256sum < '" + picture + "' | cut -d' ' -f1");
        display.OnDisplay("xclip -selection clipboard -t image/png -i '" + picture + "' >/dev/null");
        EXPECT_TRUE(Eventually("clip-image", [&](const std::string& a) { return a == "CLIPIMAGE " + sha; }))
            << last << " (wanted " << sha << ")";
        auto set = Ask("clip-image-set");
        ASSERT_EQ(set.rfind("CLIPIMAGESET ", 0), 0u) << set;
        const std::string guestSha = set.substr(13);
        std::string seen;
        for (int attempt = 0; attempt < 60 && seen != guestSha; ++attempt) {
            seen = display.OnDisplay("timeout 5 xclip -selection clipboard -t image/png -o | sha256sum | cut -d' ' -f1");
            if (seen != guestSha) std::this_thread::sleep_for(500ms);
        }
        EXPECT_EQ(seen, guestSha);
    }
}

// With RedirectClipboard off neither side sees the other's clipboard, in either direction.
TEST_F(EnhancedSession, NothingCrossesTheClipboardWithItsRedirectionOff) {
    ASSERT_NO_FATAL_FAILURE(Start("NoClipboard", {{"RedirectClipboard", false}}));
    const std::string hostText = "host only " + tag, guestText = "guest only " + tag;
    display.SetClipboard(hostText);
    ASSERT_EQ(display.Clipboard(), hostText);
    EXPECT_TRUE(Throughout("clip-get", [&](const std::string& a) { return a == "CLIP none"; }, 8s)) << last;
    ASSERT_EQ(Ask("clip-set " + Hex(guestText)), "CLIPSET " + std::to_string(guestText.size()));
    // A negative check: with the redirection on, the agent carries a clipboard within this time.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(display.Clipboard(), hostText) << "the host's clipboard changed";
    // The guest's own clipboard holds its text all the same: the agent is there, only shut off.
    EXPECT_EQ(Ask("clip-get"), "CLIP " + Hex(guestText));
}

}  // namespace
}  // namespace desktoptest
