#pragma once
// A picture of the guest's screen saved as a PNG where the person chooses, by default in their
// Pictures folder under the machine's name and the time.
#include <ctime>
#include <filesystem>
#include <string>

#include <gtk/gtk.h>

namespace platform::presenters::gtk {

// The user's Pictures folder (XDG_PICTURES_DIR of their user-dirs), or ~/Pictures where they
// name none or name their home.
std::filesystem::path PicturesFolder();
// "NAME YYYY-MM-DD HH-MM-SS.png" at local time `when`; a character that cannot stand in a file
// name (a separator, a control character) becomes "_".
std::string ScreenshotFileName(const std::string& machine, std::time_t when);
// Writes the picture as a PNG at `path` (through a new file renamed over it). Throws
// std::system_error or std::runtime_error with what went wrong.
void WriteScreenshot(GdkPixbuf* picture, const std::filesystem::path& path);

// Asks where (the file chooser, over `parent`, at the default) and saves `picture` there; a
// failure is said in a message over `parent`. Returns at once; the chooser goes by itself.
void SaveScreenshot(GtkWindow* parent, GdkPixbuf* picture, const std::string& machine);

}  // namespace platform::presenters::gtk
