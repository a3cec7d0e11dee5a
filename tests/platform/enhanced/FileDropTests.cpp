// The whole program on the desktop guest: a file dragged from the desktop onto the enhanced
// session's screen arrives in the guest byte for byte, and the redirections this computer cannot
// offer are said on the trace.
#include <random>

#include "DesktopGuestSupport.h"

namespace desktoptest {
namespace {

using FileDrop = DesktopGuestProgram;

// A person's drag: the pointer pressed on the drag source's window, moved in steps onto the
// program's window and let go over the middle of its display.
bool DragOnto(const DesktopDisplay& display, const std::string& sourceTitle, const std::string& targetTitle) {
    auto window = [&](const std::string& title) {
        std::string found;
        for (int attempt = 0; attempt < 100 && found.empty(); ++attempt) {
            found = display.OnDisplay("xdotool search --name '^" + title + "$' | head -n 1");
            if (found.empty()) std::this_thread::sleep_for(100ms);
        }
        return found;
    };
    auto source = window(sourceTitle), target = window(targetTitle);
    if (source.empty() || target.empty()) return false;
    int x = 0, y = 0, width = 0, height = 0;
    auto geometry = display.OnDisplay("xdotool getwindowgeometry --shell " + target);
    std::sscanf(geometry.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &x, &y, &width, &height);
    if (width == 0) return false;
    display.OnDisplay("xdotool windowraise " + source + " mousemove --window " + source + " 60 60 mousedown 1");
    // Past the drag threshold first, then across in steps, as a hand moves.
    const int toX = x + width / 2, toY = y + height * 2 / 3;
    for (int step = 1; step <= 12; ++step) {
        display.OnDisplay("xdotool mousemove " + std::to_string(60 + (toX - 60) * step / 12) + " " +
                          std::to_string(60 + (toY - 60) * step / 12));
        std::this_thread::sleep_for(60ms);  // a hand's pace: the drag protocol follows each move
    }
    // A hand rests before letting go: the target takes the drop only once it has offered to.
    std::this_thread::sleep_for(300ms);
    display.OnDisplay("xdotool mouseup 1");
    return true;
}

TEST_F(FileDrop, ADroppedFileArrivesInTheGuestByteForByte) {
    ASSERT_NO_FATAL_FAILURE(Start("Drop", json::object()));
    // Some hundreds of kilobytes of noise: several of the agent's chunks, nothing compressible.
    auto file = std::filesystem::path(PathOf("drop-" + tag + ".bin"));
    {
        std::mt19937 noise(7);
        std::string bytes(300 * 1024, '\0');
        for (auto& byte : bytes) byte = static_cast<char>(noise());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    const std::string sha = desktoptest::Run("sha256sum '" + file.string() + "' | cut -d' ' -f1");
    ASSERT_EQ(sha.size(), 64u);
    const std::string source = "drag source " + tag;
    std::string helper = "DISPLAY=" + display.Name() + " /usr/bin/python3 '" KIVOTOS_SOURCE_DIR
                         "/tests/platform/enhanced/drag-file.py' '" +
                         file.string() + "' '" + source + "' >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(helper.c_str()), 0);
    ASSERT_TRUE(DragOnto(display, source, Title())) << "no window to drag from or onto";
    const std::string name = file.filename().string();
    EXPECT_TRUE(Eventually(
        "file-sha " + name, [&](const std::string& a) { return a == "FILESHA " + sha; }, 60s))
        << last << "\n"
        << Ask("files") << "\n"
        << Ask("log vdagent") << "\n"
        << Trace();
}

using Unavailable = DesktopGuestProgram;

TEST_F(Unavailable, TheRedirectionsThisComputerCannotOfferAreSaidOnTheTrace) {
    ASSERT_NO_FATAL_FAILURE(Start("Lacking", {{"RedirectPrinters", true}, {"RedirectPOSDevices", true}}));
    EXPECT_NE(Trace().find("[display] Not available on this computer: printers, point-of-service devices\n"),
              std::string::npos)
        << Trace();
}

}  // namespace
}  // namespace desktoptest
