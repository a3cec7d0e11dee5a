// What the person reads while a dropped file is copied into the guest.
#include <gtest/gtest.h>

#include "presenters/spice/FileTransferText.h"

namespace {

using platform::presenters::gtk::FileTransfer;
using platform::presenters::gtk::FileTransferText;

// A table of transfers, each with the exact sentence it must give. The finished flag chooses
// between progress and outcome, and for a finished transfer the error text chooses between arrival
// and failure.
TEST(FileTransferText, ProgressArrivalAndFailureNameTheFile) {
    struct Case {
        FileTransfer transfer;
        const char* text;
    };
    // Percentages round down and stop at 100: 999 of 1000 is 99 %, and 1500 of 1000 is 100 %. A
    // total of 0 allows no division, so that text has no percentage.
    const Case cases[] = {
        {{"report.pdf", 0, 1000, false, ""}, "Copying report.pdf to the guest: 0 %"},
        {{"report.pdf", 400, 1000, false, ""}, "Copying report.pdf to the guest: 40 %"},
        {{"report.pdf", 999, 1000, false, ""}, "Copying report.pdf to the guest: 99 %"},
        {{"report.pdf", 1500, 1000, false, ""}, "Copying report.pdf to the guest: 100 %"},
        {{"empty.txt", 0, 0, false, ""}, "Copying empty.txt to the guest"},
        {{"report.pdf", 1000, 1000, true, ""}, "Copied report.pdf to the guest"},
        {{"report.pdf", 400, 1000, true, "No space left on device"},
         "Could not copy report.pdf to the guest: No space left on device"},
        {{"big.iso", 0, 0, true, "The agent is not connected"},
         "Could not copy big.iso to the guest: The agent is not connected"},
    };
    for (const auto& each : cases) EXPECT_EQ(FileTransferText(each.transfer), each.text);
}

}  // namespace
