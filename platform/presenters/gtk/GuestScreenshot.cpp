// The guest's screenshot: where it goes, its name, and the writing.
#include "presenters/gtk/GuestScreenshot.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "kernel/ReplacementFile.h"
#include "presenters/gtk/GtkHandles.h"

namespace platform::presenters::gtk {

// Saves a picture of the guest's screen as a PNG where the person chooses. SaveScreenshot opens
// the chooser at PicturesFolder with the name from ScreenshotFileName and returns at once; the
// rest happens in the chooser's response handler. That handler shares ownership of the picture, so
// the caller may drop its own reference meanwhile, and holds the parent window only weakly.
// WriteScreenshot encodes first and touches the disk afterwards, reporting failure by exception,
// which the handler turns into a message.
std::filesystem::path PicturesFolder() {
    // The user may have changed their folders since the last look.
    g_reload_user_special_dirs_cache();
    std::filesystem::path home = g_get_home_dir();
    const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (pictures && *pictures && std::filesystem::path(pictures) != home) return pictures;
    return home / "Pictures";
}

std::string ScreenshotFileName(const std::string& machine, std::time_t when) {
    std::string name;
    // Bytes are compared as unsigned, so those of a UTF-8 letter (0x80 and up) pass unchanged
    // rather than counting as below 0x20. "lab/web" becomes "lab_web".
    for (unsigned char c : machine) name += (c == '/' || c < 0x20 || c == 0x7F) ? '_' : static_cast<char>(c);
    if (name.empty() || name == "." || name == "..") name = "Screenshot";
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    // Dashes stand between the hours, minutes and seconds, where a colon is not allowed on some
    // file systems. With a four-digit year the stamp is 19 characters and its terminator, well
    // within the 32.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
    return name + " " + stamp + ".png";
}

void WriteScreenshot(GdkPixbuf* picture, const std::filesystem::path& path) {
    gchar* bytes = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    // The whole PNG is made in memory before the file is opened, so a picture that cannot be
    // encoded leaves whatever is at the path alone.
    if (!gdk_pixbuf_save_to_buffer(picture, &bytes, &size, "png", &error, nullptr)) {
        // The message is copied before the error that holds it is freed.
        std::string what = error ? error->message : "the picture could not be made a PNG";
        if (error) g_error_free(error);
        throw std::runtime_error(what);
    }
    // From here GLib's buffer is freed on each way out, the throws below included.
    std::unique_ptr<gchar, decltype(&g_free)> owned(bytes, &g_free);
    ReplacementFile file(path);
    for (gsize written = 0; written < size;) {
        // One call may take fewer bytes than it is offered; the loop goes on from where it
        // stopped. An interrupted call has written nothing and is simply repeated.
        ssize_t wrote = ::write(file.Descriptor(), bytes + written, size - written);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) throw std::system_error(errno, std::generic_category(), path.string());
        written += static_cast<gsize>(wrote);
    }
    // A picture for the person, readable by their other programs as any file they save.
    file.Commit(true, 0644);
}

void SaveScreenshot(GtkWindow* parent, GdkPixbuf* picture, const std::string& machine) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Save the screenshot", parent,
                                                               GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "PNG pictures");
    gtk_file_filter_add_pattern(filter, "*.png");
    gtk_file_chooser_add_filter(chooser, filter);
    std::filesystem::path folder = PicturesFolder();
    // Failing to make the folder is no reason to refuse: the chooser opens anyway and the person
    // can pick another place.
    std::error_code ignored;
    // A new user has no Pictures folder yet; it is made as their desktop would.
    std::filesystem::create_directories(folder, ignored);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, ScreenshotFileName(machine, std::time(nullptr)).c_str());
    // What the person asked for: the picture of when they asked, for the window they asked in.
    struct Pending {
        GObjectRef<GdkPixbuf> picture;
        // Weak, because the window may be closed while the chooser is up; a strong reference would
        // keep it alive.
        GWeakRef owner;
        ~Pending() { g_weak_ref_clear(&owner); }
    };
    // Shared, so copies of the handler use one Pending. GLib records the address of a weak
    // reference, so the object must stay where it was initialised until it is cleared.
    auto pending = std::make_shared<Pending>();
    pending->picture = GObjectRef<GdkPixbuf>(GDK_PIXBUF(g_object_ref(picture)));
    g_weak_ref_init(&pending->owner, parent);
    ConnectSignal<void(gint)>(dialog, "response", [dialog, pending](gint response) {
        gchar* file = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                                      : nullptr;
        if (file) {
            std::string path = file;
            g_free(file);
            try {
                WriteScreenshot(pending->picture.get(), path);
            } catch (const std::exception& error) {
                // Gives a strong reference, or null if the window has gone, in which case the
                // message stands without a parent. The reference is dropped once the message is
                // shown.
                auto* window = static_cast<GtkWindow*>(g_weak_ref_get(&pending->owner));
                GtkWidget* message = gtk_message_dialog_new(window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                                            GTK_BUTTONS_CLOSE, "The screenshot was not saved");
                // The path and the error are passed as arguments, so a percent sign in either is
                // not read as a format.
                gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(message), "%s: %s", path.c_str(),
                                                         error.what());
                g_signal_connect(message, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
                gtk_widget_show(message);
                if (window) g_object_unref(window);
            }
        }
        // The chooser's last reference: it goes once this signal is done with it.
        g_idle_add(
            [](gpointer data) -> gboolean {
                g_object_unref(data);
                return G_SOURCE_REMOVE;
            },
            dialog);
    });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace platform::presenters::gtk
