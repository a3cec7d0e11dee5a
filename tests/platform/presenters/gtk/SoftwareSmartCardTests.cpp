// The software smart card's two settings: a card only when both say one usable as given.
#include <gtest/gtest.h>

#include <filesystem>

#include "presenters/spice/SoftwareSmartCard.h"

namespace {

using platform::presenters::gtk::ChooseSoftwareSmartCard;

TEST(SoftwareSmartCard, IsUsedOnlyWithAFolderAndThreeCertificates) {
    // The system's temporary folder stands in for a database folder because it exists already.
    // Both strings must outlive the table, which holds pointers into them.
    auto folder = std::filesystem::temp_directory_path().string();
    // The prefix is how NSS names a database's format; the folder is to be recognised behind it,
    // while the chosen card keeps the text with its prefix.
    auto sqlFolder = "sql:" + folder;
    struct Case {
        const char* database;
        const char* certificates;
        bool card;
        const char* problemMentions;  // null: no problem
    };
    const Case cases[] = {
        {nullptr, nullptr, false, nullptr},  // the computer's readers, without a word
        {"", "", false, nullptr},
        {folder.c_str(), "a,b,c", true, nullptr},
        {sqlFolder.c_str(), "id,signing,encryption", true, nullptr},
        {folder.c_str(), nullptr, false, "three certificates"},
        {folder.c_str(), "a,b", false, "three certificates"},
        {folder.c_str(), "a,,c", false, "three certificates"},
        {folder.c_str(), "a,b,c,d", false, "three certificates"},
        {folder.c_str(), "a,b),c", false, "three certificates"},
        {"/tmp/\"cards", "a,b,c", false, "double quote"},
        {"/nonexistent/cards", "a,b,c", false, "is not a folder"},
        {nullptr, "a,b,c", false, "without KIVOTOS_SMARTCARD_DB"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.database ? test.database : "(unset)") + " / " +
                     (test.certificates ? test.certificates : "(unset)"));
        auto choice = ChooseSoftwareSmartCard(test.database, test.certificates);
        EXPECT_EQ(choice.card.has_value(), test.card);
        // A fragment is enough for a problem, but no problem means exactly empty text. Both
        // settings unset give neither card nor problem, while "a,b" gives no card and a problem.
        if (test.problemMentions)
            EXPECT_NE(choice.problem.find(test.problemMentions), std::string::npos) << choice.problem;
        else
            EXPECT_EQ(choice.problem, "");
        // The expectation above does not stop the test, so this keeps a missing card from being
        // dereferenced.
        if (choice.card) {
            EXPECT_EQ(choice.card->database, test.database);
            EXPECT_EQ(choice.card->certificates.size(), 3u);
        }
    }
}

}  // namespace
