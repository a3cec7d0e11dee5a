// The enhanced session's screen offers the guest a folder of exactly its shared drives, follows
// the drives while it lasts, and takes the folder with it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "GtkTestSupport.h"
#include "presenters/gtk/GuestScreen.h"
#include "presenters/gtk/SpiceScreen.h"
#include "presenters/spice/SharedDriveView.h"

using namespace gtk_test;
using platform::presenters::gtk::SpiceRedirection;
using platform::presenters::gtk::SpiceSharedDrive;

namespace {

// Each test builds a real screen against a socket path that does not exist, then reads the file
// system to see what the guest would be offered. Views() finds the folders this process made for
// its screens, and Listing() turns one into a map from link name to link target. GTK calls run
// inside OnGtk, while the checks on disk run in the test's own body. A test takes its folder from
// Views() while the screen lives and looks again after the screen is destroyed.
class SpiceSharedDrives : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/kivotos-spice-drives-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root = name;
        for (const char* folder : {"home", "stick", "later"}) std::filesystem::create_directory(root / folder);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::string Path(const char* name) const { return (root / name).string(); }

    // This process's view folders now.
    static std::set<std::filesystem::path> Views() {
        std::set<std::filesystem::path> views;
        std::error_code error;
        // The process id keeps folders of other test processes out of the count, and the closing
        // dash keeps id 12 from matching "session-123-".
        std::string mine = "session-" + std::to_string(::getpid()) + "-";
        // The error_code overload makes a missing parent folder give an empty set instead of an
        // exception.
        for (std::filesystem::directory_iterator it(platform::presenters::spice::SharedDriveViewParent(), error), end;
             !error && it != end; it.increment(error))
            if (it->path().filename().string().rfind(mine, 0) == 0) views.insert(it->path());
        return views;
    }
    static std::map<std::string, std::string> Listing(const std::filesystem::path& folder) {
        std::map<std::string, std::string> listing;
        // read_symlink throws on an entry that is not a symbolic link, so a listing that comes
        // back also shows that the view holds links and no copies.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            listing[entry.path().filename().string()] = std::filesystem::read_symlink(entry.path()).string();
        return listing;
    }
    // A screen for a machine that is not there: the drives are shared before any connection.
    static GtkWidget* NewScreen(const SpiceRedirection& redirection) {
        return OnGtk([&] {
            GtkWidget* screen = platform::presenters::gtk::NewSpiceScreen("/nonexistent/spice", redirection);
            // A new widget's reference is floating; sinking it gives the test a reference of its
            // own, which Destroy() gives back after destroying the widget.
            if (screen) g_object_ref_sink(screen);
            return screen;
        });
    }
    static void Destroy(GtkWidget* screen) {
        OnGtk([&] {
            gtk_widget_destroy(screen);
            g_object_unref(screen);
        });
    }

    std::filesystem::path root;
};

// From what the control publishes: the guest's screen of an enhanced session.
TEST_F(SpiceSharedDrives, TheGuestsFolderHoldsTheSharedDrivesFollowsThemAndGoesWithTheScreen) {
    ASSERT_TRUE(Views().empty());
    platform::rdp::ScreenSource source;
    source.Socket = "/nonexistent/spice";
    source.Enhanced = true;
    source.SharedDrives = {{L'D', "Stick (D:)", Path("stick")}};
    auto screen = OnGtk([&] { return platform::presenters::gtk::NewGuestScreen(source); });
    ASSERT_NE(screen, nullptr);
    auto views = Views();
    ASSERT_EQ(views.size(), 1u);
    auto view = *views.begin();
    EXPECT_EQ(Listing(view), (std::map<std::string, std::string>{{"Stick (D:)", Path("stick")}}));

    OnGtk([&] { screen->ShareDrives({{L'D', "Stick (D:)", Path("stick")}, {L'G', "Later (G:)", Path("later")}}); });
    EXPECT_EQ(Listing(view),
              (std::map<std::string, std::string>{{"Later (G:)", Path("later")}, {"Stick (D:)", Path("stick")}}));
    // The list replaces the earlier one: leaving out D: must remove its link while G: stays.
    OnGtk([&] { screen->ShareDrives({{L'G', "Later (G:)", Path("later")}}); });
    EXPECT_EQ(Listing(view), (std::map<std::string, std::string>{{"Later (G:)", Path("later")}}));

    OnGtk([&] {
        GtkWidget* widget = screen->Widget();
        // With a reference of its own the test can still use the widget after screen.reset(),
        // whoever else lets go of it.
        g_object_ref_sink(widget);
        screen.reset();
        gtk_widget_destroy(widget);
        g_object_unref(widget);
    });
    EXPECT_FALSE(std::filesystem::exists(view));
    // Only the link may go with the view; the shared folder behind it has to survive.
    EXPECT_TRUE(std::filesystem::exists(root / "stick"));
}

TEST_F(SpiceSharedDrives, NoDriveSharedOffersNoFolderUnlessDrivesMayJoin) {
    SpiceRedirection none;
    GtkWidget* screen = NewScreen(none);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(Views().empty());
    OnGtk([&] { platform::presenters::gtk::SetSpiceSharedDrives(screen, {{"Later (G:)", Path("later")}}); });
    EXPECT_TRUE(Views().empty()) << "a session that offered no folder shares nothing later";
    Destroy(screen);

    // With dynamicDrives the folder exists from the start, though empty, so a drive that joins
    // later has a place to appear.
    SpiceRedirection dynamic;
    dynamic.dynamicDrives = true;
    screen = NewScreen(dynamic);
    auto views = Views();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_TRUE(Listing(*views.begin()).empty());
    OnGtk([&] { platform::presenters::gtk::SetSpiceSharedDrives(screen, {{"Later (G:)", Path("later")}}); });
    EXPECT_EQ(Listing(*views.begin()), (std::map<std::string, std::string>{{"Later (G:)", Path("later")}}));
    Destroy(screen);
    EXPECT_TRUE(Views().empty());
}

}  // namespace
