// File and application choosers on the GTK thread; the asking thread waits for the answer.
#include "presenters/gtk/GtkUserAgent.h"

#include <sstream>

#include <gtk/gtk.h>
#include <winuser.h>

#include "kernel/UtfText.h"
#include "presenters/gtk/GtkHandles.h"
#include "presenters/gtk/GtkPresenter.h"

namespace platform::presenters::gtk {

namespace {

// Cuts the pattern list at each semicolon, so "*.txt;*.log" adds two patterns; empty pieces are
// skipped, and a trailing semicolon adds nothing. The returned filter is not yet owned by anyone:
// ChooseFile hands it to the chooser, which takes the reference over.
GtkFileFilter* FilterFor(const std::wstring& name, const std::wstring& patterns) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, WideToUtf8(name).c_str());
    std::wstringstream stream(patterns);
    for (std::wstring pattern; std::getline(stream, pattern, L';');)
        if (!pattern.empty()) gtk_file_filter_add_pattern(filter, WideToUtf8(pattern).c_str());
    return filter;
}

// The name with the default extension when the person typed none, as the shell's dialog does.
std::wstring WithDefaultExtension(std::wstring path, const std::wstring& extension) {
    if (extension.empty()) return path;
    // A dot counts only when it stands after the last slash. With the extension txt, /a.b/report
    // becomes /a.b/report.txt, while /a/report.md stays as it is.
    auto slash = path.find_last_of(L'/');
    auto dot = path.find_last_of(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) path += L"." + extension;
    return path;
}

}  // namespace

// The presenter is held by reference and must outlive the agent. The previous agent may be null,
// which ConfirmElevation allows for.
GtkUserAgent::GtkUserAgent(const GtkPresenter& presenter, std::shared_ptr<UserAgent> previous)
    : presenter_(presenter), previous_(std::move(previous)) {}

std::optional<std::wstring> GtkUserAgent::ChooseFile(const FileDialogRequest& request) {
    HWND owner = request.owner ? GetAncestor(request.owner, GA_ROOT) : nullptr;
    std::optional<std::wstring> chosen;
    // The lambda works on the caller's locals by reference, which holds because this call waits
    // for it. Each early return inside leaves the result empty, and the caller reads that as no
    // file chosen.
    presenter_.Thread().Run([&] {
        GtkFileChooserAction action = request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN;
        // A dialog the program gives no title is called what it does, as the system's are.
        std::string title = request.title.empty() ? (request.save ? "Save As" : "Open") : WideToUtf8(request.title);
        GObjectRef<GtkFileChooserNative> dialog(
            gtk_file_chooser_native_new(title.c_str(), owner ? presenter_.WindowOf(owner) : nullptr, action, nullptr,
                                        nullptr));
        auto* chooser = GTK_FILE_CHOOSER(dialog.get());
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        std::vector<GtkFileFilter*> filters;
        for (const auto& [name, pattern] : request.fileTypes) {
            // Kept in request order, because the type index below is a position in this list.
            filters.push_back(FilterFor(name, pattern));
            gtk_file_chooser_add_filter(chooser, filters.back());
        }
        // The index counts from one: 2 selects filters[1]. Zero, or a number past the end, leaves
        // the choice of filter to the chooser.
        if (request.fileTypeIndex > 0 && request.fileTypeIndex <= filters.size())
            gtk_file_chooser_set_filter(chooser, filters[request.fileTypeIndex - 1]);
        if (!request.folder.empty()) gtk_file_chooser_set_current_folder(chooser, WideToUtf8(request.folder).c_str());
        if (request.save && !request.fileName.empty())
            gtk_file_chooser_set_current_name(chooser, WideToUtf8(request.fileName).c_str());
        // Published before the nested main loop starts, so that Dismiss, called from within that
        // loop, can reach the dialog. It is cleared as soon as the loop ends, before the dialog is
        // released.
        fileDialog_ = GTK_NATIVE_DIALOG(dialog.get());
        gint response = gtk_native_dialog_run(fileDialog_);
        fileDialog_ = nullptr;
        if (response != GTK_RESPONSE_ACCEPT) return;
        // GTK returns a newly allocated string, hence the g_free below, or null when the choice
        // has no local path.
        gchar* file = gtk_file_chooser_get_filename(chooser);
        if (!file) return;
        std::wstring path = Utf8ToWide(file);
        g_free(file);
        chosen = request.save ? WithDefaultExtension(path, request.defaultExtension) : path;
    });
    return chosen;
}

bool GtkUserAgent::OpenWith(HWND__* owner, const std::wstring& path) {
    HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    bool opened = false;
    presenter_.Thread().Run([&] {
        GObjectRef<GFile> file(g_file_new_for_path(WideToUtf8(path).c_str()));
        GtkWidget* dialog = gtk_app_chooser_dialog_new(root ? presenter_.WindowOf(root) : nullptr, GTK_DIALOG_MODAL,
                                                       file.get());
        OwnedWidget owned(dialog);
        appDialog_ = GTK_DIALOG(dialog);
        gint response = gtk_dialog_run(appDialog_);
        appDialog_ = nullptr;
        if (response != GTK_RESPONSE_OK) return;
        // Gives a reference of our own, released after the launch, or null when no application is
        // selected.
        GAppInfo* application = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog));
        if (!application) return;
        // A list of one element on the stack is enough, since the launch only reads it; it must
        // not be freed as a GList.
        GList files{file.get(), nullptr, nullptr};
        GError* error = nullptr;
        opened = g_app_info_launch(application, &files, nullptr, &error);
        if (error) g_error_free(error);
        g_object_unref(application);
    });
    return opened;
}

// Ends the nested loop of whichever dialog is running. Hiding the native chooser makes its run
// return a response other than accept, and the application chooser gets a cancel, so both callers
// unwind by their normal paths and return an empty path or false. With no dialog up, both pointers
// are null and nothing happens.
void GtkUserAgent::Dismiss() {
    if (fileDialog_) gtk_native_dialog_hide(fileDialog_);
    if (appDialog_) gtk_dialog_response(appDialog_, GTK_RESPONSE_CANCEL);
}

// Without a previous agent the answer is no.
bool GtkUserAgent::ConfirmElevation(const std::wstring& file) { return previous_ && previous_->ConfirmElevation(file); }

}  // namespace platform::presenters::gtk
