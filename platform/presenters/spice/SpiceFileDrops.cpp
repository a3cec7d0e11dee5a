// Dropped files into the guest, and their progress over the picture.
#include "presenters/spice/SpiceFileDrops.h"

#include <algorithm>

namespace platform::presenters::gtk {

namespace {

// How long a finished copy stays said: long enough to read a failure's reason.
constexpr guint ArrivedSeconds = 4, FailedSeconds = 12;

// Copies the name into a std::string so that GLib's buffer can be freed here; a file without a
// base name gives an empty string.
std::string BaseName(GFile* file) {
    gchar* name = g_file_get_basename(file);
    std::string text = name ? name : "";
    g_free(name);
    return text;
}

}  // namespace

SpiceFileDrops::SpiceFileDrops() = default;

// The handlers and timers hold a bare pointer to this object, so they are taken off here before it
// goes. A copy already erased by its timer needs nothing more: that timer disconnected its task
// and ended itself.
SpiceFileDrops::~SpiceFileDrops() {
    if (main_) g_signal_handlers_disconnect_by_data(main_.get(), this);
    for (auto& copy : copies_) {
        if (copy.task) g_signal_handlers_disconnect_by_data(copy.task.get(), this);
        if (copy.expiry) g_source_remove(copy.expiry);
    }
}

GtkWidget* SpiceFileDrops::Wrap(SpiceDisplay* display, bool accept) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(display));
    // A box of its own window, so that it stays above the display's; it never takes input.
    layer_ = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(layer_), TRUE);
    // The theme's class for controls drawn over content, which gives the text a background
    // readable over any picture.
    gtk_style_context_add_class(gtk_widget_get_style_context(layer_), "osd");
    gtk_widget_set_name(layer_, "FileTransfers");
    gtk_widget_set_halign(layer_, GTK_ALIGN_START);
    gtk_widget_set_valign(layer_, GTK_ALIGN_END);
    gtk_widget_set_margin_start(layer_, 12);
    gtk_widget_set_margin_bottom(layer_, 12);
    label_ = gtk_label_new(nullptr);
    gtk_widget_set_name(label_, "FileTransfersText");
    gtk_label_set_xalign(GTK_LABEL(label_), 0);
    g_object_set(label_, "margin", 8, nullptr);
    gtk_container_add(GTK_CONTAINER(layer_), label_);
    // The label is shown once and for good; from here on only the layer around it is shown or
    // hidden, by Show().
    gtk_widget_show(label_);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), layer_);
    // Clicks and motion over the text go through to the guest's display beneath.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), layer_, TRUE);
    // A gtk_widget_show_all on a parent would otherwise bring up an empty box before there is a
    // copy to tell of.
    gtk_widget_set_no_show_all(layer_, TRUE);

    // The display is the inner widget, so as a drop target of its own it would take the drop
    // before the overlay around it could.
    gtk_drag_dest_unset(GTK_WIDGET(display));
    if (accept) {
        // With the default behaviour GTK itself answers the motion, asks for the data and ends the
        // drag, so only the received data is left to handle.
        gtk_drag_dest_set(overlay, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
        gtk_drag_dest_add_uri_targets(overlay);
        g_signal_connect(overlay, "drag-data-received",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                        gpointer self) { static_cast<SpiceFileDrops*>(self)->Dropped(data); }),
                         this);
    }
    gtk_widget_show(overlay);
    return overlay;
}

void SpiceFileDrops::SetMainChannel(SpiceMainChannel* main) {
    // Leaves the former channel before taking the new one, so a transfer is not announced twice,
    // even when the same channel is set again. Copies under way keep their entries, since they
    // listen to their tasks and not to the channel.
    if (main_) g_signal_handlers_disconnect_by_data(main_.get(), this);
    main_ = GObjectRef<SpiceMainChannel>(static_cast<SpiceMainChannel*>(g_object_ref(main)));
    g_signal_connect(main, "new-file-transfer", G_CALLBACK(+[](SpiceMainChannel*, GObject* task, gpointer self) {
                         static_cast<SpiceFileDrops*>(self)->Started(SPICE_FILE_TRANSFER_TASK(task));
                     }),
                     this);
}

void SpiceFileDrops::Dropped(GtkSelectionData* data) {
    gchar** uris = gtk_selection_data_get_uris(data);
    // Null means that the data held no URI list.
    if (!uris) return;
    std::vector<GFile*> files;
    Drop drop;
    for (gchar** uri = uris; *uri; ++uri) {
        files.push_back(g_file_new_for_uri(*uri));
        drop.names.push_back(BaseName(files.back()));
    }
    g_strfreev(uris);
    if (files.empty()) return;
    // The array handed to spice-gtk ends with a null, which the loop releasing the files below has
    // to skip.
    files.push_back(nullptr);
    if (!main_) {
        // This error lives on the stack and must not be freed; the message is cast only because
        // GError's field is not const, and Refused() copies it.
        GError error{G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, const_cast<gchar*>("the session is not connected yet")};
        Refused(drop, &error);
    } else {
        // The agent's tasks are announced while the copy starts; a copy that cannot start
        // (no agent) is told only to the callback, after.
        dropping_ = &drop;
        // The callback may run after this object is gone, so it gets a weak pointer. That works
        // only while a shared_ptr owns the object.
        auto* pending = new std::pair<std::weak_ptr<SpiceFileDrops>, Drop>(weak_from_this(), {});
        spice_main_channel_file_copy_async(
            main_.get(), files.data(), G_FILE_COPY_NONE, nullptr, nullptr, nullptr,
            +[](GObject* channel, GAsyncResult* result, gpointer data) {
                // Takes the pair back from the C callback, so it is freed on each way out, also
                // when the object no longer exists.
                std::unique_ptr<std::pair<std::weak_ptr<SpiceFileDrops>, Drop>> pending(
                    static_cast<std::pair<std::weak_ptr<SpiceFileDrops>, Drop>*>(data));
                GError* error = nullptr;
                spice_main_channel_file_copy_finish(SPICE_MAIN_CHANNEL(channel), result, &error);
                auto self = pending->first.lock();
                // Once a task was announced, its own "finished" signal tells the failure, and
                // saying it here too would show it twice. With three files dropped and no task
                // started, all three names get a failed line.
                if (self && error && pending->second.tasks == 0) self->Refused(pending->second, error);
                if (error) g_error_free(error);
            },
            pending);
        // `drop` is a local, so the pointer to it must not outlast the call; a transfer announced
        // later is not counted towards this drop.
        dropping_ = nullptr;
        // Moved only now because Started() has been counting tasks in `drop` during the call. The
        // callback comes later from the main loop and so finds the names and the final count.
        pending->second = std::move(drop);
    }
    for (GFile* file : files)
        if (file) g_object_unref(file);
}

void SpiceFileDrops::Started(SpiceFileTransferTask* task) {
    // Transfers announced outside a drop are listed as well, just not counted.
    if (dropping_) ++dropping_->tasks;
    Copy copy;
    copy.task = GObjectRef<SpiceFileTransferTask>(static_cast<SpiceFileTransferTask*>(g_object_ref(task)));
    gchar* name = spice_file_transfer_task_get_filename(task);
    copy.transfer.Name = name ? name : "";
    g_free(name);
    copy.transfer.Total = spice_file_transfer_task_get_total_bytes(task);
    copies_.push_back(std::move(copy));
    g_signal_connect(task, "notify::progress", G_CALLBACK(+[](GObject* task, GParamSpec*, gpointer self) {
                         static_cast<SpiceFileDrops*>(self)->Progressed(SPICE_FILE_TRANSFER_TASK(task));
                     }),
                     this);
    g_signal_connect(task, "finished", G_CALLBACK(+[](SpiceFileTransferTask* task, GError* error, gpointer self) {
                         static_cast<SpiceFileDrops*>(self)->Finished(task, error);
                     }),
                     this);
    Show();
}

void SpiceFileDrops::Progressed(SpiceFileTransferTask* task) {
    // Entries are found by their task's pointer. Refused copies have no task and so never match.
    for (auto& copy : copies_)
        if (copy.task.get() == task) {
            copy.transfer.Done = spice_file_transfer_task_get_transferred_bytes(task);
            copy.transfer.Total = spice_file_transfer_task_get_total_bytes(task);
        }
    Show();
}

void SpiceFileDrops::Finished(SpiceFileTransferTask* task, const GError* error) {
    for (auto& copy : copies_) {
        // A copy already finished is skipped, since a second Expire() would overwrite the id of
        // the timer already running.
        if (copy.task.get() != task || copy.transfer.Finished) continue;
        copy.transfer.Finished = true;
        copy.transfer.Done = spice_file_transfer_task_get_transferred_bytes(task);
        if (error) copy.transfer.Failure = error->message;
        Expire(copy);
    }
    Show();
}

void SpiceFileDrops::Refused(const Drop& drop, const GError* error) {
    for (const auto& name : drop.names) {
        Copy copy;
        // Made as already finished, with no bytes done or expected and the error as its failure,
        // because no task will ever report on it.
        copy.transfer = {name, 0, 0, true, error->message};
        copies_.push_back(std::move(copy));
        // Expire() keeps the entry's address, so it must be given the element in the list and not
        // the local it was moved from.
        Expire(copies_.back());
    }
    Show();
}

void SpiceFileDrops::Expire(Copy& copy) {
    auto* key = &copy;  // list elements stay where they are until erased
    struct Expiry {
        SpiceFileDrops* self;
        Copy* copy;
    };
    // An empty failure text counts as success: such a line stays 4 seconds, one with a reason 12.
    // The id is kept so that the destructor can stop the timer.
    copy.expiry = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, copy.transfer.Failure.empty() ? ArrivedSeconds : FailedSeconds,
        +[](gpointer data) -> gboolean {
            auto* expiry = static_cast<Expiry*>(data);
            auto& copies = expiry->self->copies_;
            auto found = std::find_if(copies.begin(), copies.end(),
                                      [&](const Copy& each) { return &each == expiry->copy; });
            if (found != copies.end()) {
                // Must come before the erase: afterwards the destructor could no longer find this
                // task to disconnect it, and the task may live on elsewhere.
                if (found->task) g_signal_handlers_disconnect_by_data(found->task.get(), expiry->self);
                copies.erase(found);
            }
            expiry->self->Show();
            return G_SOURCE_REMOVE;
        },
        new Expiry{this, key}, [](gpointer data) { delete static_cast<Expiry*>(data); });
}

void SpiceFileDrops::Show() {
    // Before Wrap() there is no label; copies are still gathered and appear with the first Show()
    // after it.
    if (!label_) return;
    std::string text;
    // The whole text is built anew each time, one line per copy in the order they were added, and
    // the layer hides itself when none is left.
    for (const auto& copy : copies_) {
        if (!text.empty()) text += '\n';
        text += FileTransferText(copy.transfer);
    }
    gtk_label_set_text(GTK_LABEL(label_), text.c_str());
    gtk_widget_set_visible(layer_, !text.empty());
}

}  // namespace platform::presenters::gtk
