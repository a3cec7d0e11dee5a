// The words for a file on its way into the guest.
#include "presenters/spice/FileTransferText.h"

#include <algorithm>

namespace platform::presenters::gtk {

std::string FileTransferText(const FileTransfer& transfer) {
    if (transfer.Finished && !transfer.Failure.empty())
        return "Could not copy " + transfer.Name + " to the guest: " + transfer.Failure;
    if (transfer.Finished) return "Copied " + transfer.Name + " to the guest";
    std::string text = "Copying " + transfer.Name + " to the guest";
    // An empty file has nothing to count; a size that grew while it was read stops at 100 %.
    if (transfer.Total == 0) return text;
    std::uint64_t done = std::min(transfer.Done, transfer.Total);
    return text + ": " + std::to_string(done * 100 / transfer.Total) + " %";
}

}  // namespace platform::presenters::gtk
