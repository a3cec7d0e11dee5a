#pragma once
// Files dropped on an enhanced session's screen, copied into the guest by its agent, with how
// each copy fares shown over the picture until it has arrived or failed.
#include <list>
#include <memory>
#include <vector>

#include <spice-client-gtk.h>

#include "presenters/gtk/GtkHandles.h"
#include "presenters/spice/FileTransferText.h"

namespace platform::presenters::gtk {

class SpiceFileDrops : public std::enable_shared_from_this<SpiceFileDrops> {
public:
    SpiceFileDrops();
    ~SpiceFileDrops();
    SpiceFileDrops(const SpiceFileDrops&) = delete;
    SpiceFileDrops& operator=(const SpiceFileDrops&) = delete;

    // The display inside a layer that shows the copies. The display's own drop handling gives
    // way to this one, which also says when a copy cannot start (no agent in the guest).
    // `accept` false: nothing dropped is taken.
    GtkWidget* Wrap(SpiceDisplay* display, bool accept);
    void SetMainChannel(SpiceMainChannel* main);

private:
    struct Copy {
        GObjectRef<SpiceFileTransferTask> task;  // none for a copy that never started
        FileTransfer transfer;
        guint expiry = 0;
    };
    struct Drop {
        std::vector<std::string> names;
        int tasks = 0;
    };

    void Dropped(GtkSelectionData* data);
    void Started(SpiceFileTransferTask* task);
    void Progressed(SpiceFileTransferTask* task);
    void Finished(SpiceFileTransferTask* task, const GError* error);
    void Refused(const Drop& drop, const GError* error);
    void Expire(Copy& copy);
    void Show();

    GObjectRef<SpiceMainChannel> main_;
    GtkWidget* layer_ = nullptr;  // the overlay's child that holds the text
    GtkWidget* label_ = nullptr;
    std::list<Copy> copies_;
    Drop* dropping_ = nullptr;  // the drop being handed to the agent, while it is
};

}  // namespace platform::presenters::gtk
