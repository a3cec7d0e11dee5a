// The whole program with a saved state that is not the user's own: asked about before it is
// restored, and kept as it is whatever the answer.
#include "integration/ProgramTestSupport.h"

namespace {

using namespace integration;

// Has no SaveStateFile entry; the first run adds it on suspending, and the later runs are asked
// about the file it names.
const char* Machine = R"({
  "Kivotos": {
    "Type": "VirtualMachine", "Version": 1, "GuestType": "Linux", "Name": "Test",
    "ProcessorCount": 2, "MemorySize": 1024
  }
})";

// A start that ends before its window is made.
constexpr DWORD Refused = 0xFFFFFFFF;

// Binary mode keeps the bytes unaltered for exact comparison. A file that cannot be opened gives
// an empty string.
std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class ForeignSavedState : public ProgramTest {
protected:
    const std::string Question = Localized(L"ForeignSaveConfirmationPage/GridTitleTextBlock/Text");

    // The question, its file, and the answer `button`.
    std::string Answer(const std::filesystem::path& save, const char* button) const {
        // Three script commands: wait for the question, check the path it shows, press the button.
        // The trailing newline lets the caller append further commands.
        return "wait-window \"" + Question + "\"\nexpect \"" + Question + "\" PathTextBlock \"" + save.string() +
               "\"\nclick \"" + Question + "\" " + button + "\n";
    }
};

TEST_F(ForeignSavedState, ASaveMadeUnderAnotherUsersKeyIsRestoredOnlyWhenTheUserSaysSo) {
    // Also ties the lookup to the English text, so a missing resource fails here and not as a
    // window that never appears.
    ASSERT_EQ(Question, "This saved state was not made by this user on this computer");
    WriteConfiguration(Machine);
    // Saved by "another user": a data folder, and so a key, of its own.
    auto saving = Run({configurationPath.string()},
                      "wait-window \"Test - Kivotos\"\nclose \"Test - Kivotos\"\nclick \"" +
                          Localized(L"ExitConfirmationPage/GridTitleTextBlock/Text") + "\" SuspendButton\n",
                      {{"XDG_DATA_HOME", (folder / "another-user").string()}});
    ASSERT_EQ(saving.exitCode, 0u) << saving.errors;
    // The entry is relative to the test's folder. Both snapshots below are taken before the
    // question is first asked, as the baseline for the declined run.
    const std::string saved = ReadConfiguration().value("SaveStateFile", "");
    ASSERT_FALSE(saved.empty());
    const auto save = folder / saved;
    const std::string bytes = ReadBytes(save);
    const std::string configuration = ReadBytes(configurationPath);

    std::string notStarted = Localized(L"ForeignSaveConfirmationPage/DeclinedText");
    // Puts the path in place of the two characters of %s. If the text had no placeholder, find
    // would give npos and replace would throw.
    notStarted.replace(notStarted.find("%s"), 2, save.string());
    auto declined = Run({configurationPath.string()},
                        Answer(save, "CancelButton") +
                            "expect Opal.Xaml.ContentWindow ContentTextBlock \"[0x800704C7] - " + notStarted +
                            "\"\nclick Opal.Xaml.ContentWindow CloseButton\n");
    // The message box's 0x800704C7 is ERROR_CANCELLED (1223) as an HRESULT; the process itself
    // ends with Refused, since no machine window was made.
    EXPECT_EQ(declined.exitCode, Refused) << declined.errors;
    EXPECT_EQ(declined.errors.find("restored from"), std::string::npos) << declined.errors;
    EXPECT_EQ(ReadBytes(save), bytes) << "the file is kept as it is";
    EXPECT_EQ(ReadBytes(configurationPath), configuration) << "nothing started, nothing written back";

    // Uses the same save again, which works because declining left both it and the configuration
    // untouched.
    auto restored = Run({configurationPath.string()}, Answer(save, "RestoreButton") +
                                                          "wait-window \"Test - Kivotos\"\nshutdown-guest\n"
                                                          "wait-closed \"Test - Kivotos\"\n");
    EXPECT_EQ(restored.exitCode, 0u) << restored.errors;
    EXPECT_NE(restored.errors.find("restored from"), std::string::npos) << restored.errors;
    // Once restored and shut down, the machine must not point at the old state, or the next start
    // would try to resume it.
    EXPECT_FALSE(ReadConfiguration().contains("SaveStateFile"));
}

}  // namespace
