// The question about files outside a configuration's folder on a screen: it lists each file
// with what the guest may do with it, is modal over its owner and answers with the button
// clicked in GTK.
#include "GtkTestSupport.h"

#include <future>

#include "pages/OutsideFilesPage.h"
#include "pages/PagesTestSupport.h"
#include "support/Text.h"
#include "xamlhost/LocalizedStrings.h"

namespace {

using namespace gtk_test;
using namespace testing_pages;

// Expected captions go through the localized string lookup instead of being literals here, so the
// assertions compare against the strings the lookup gives, not fixed wording.
std::string Text(const wchar_t* key) { return WideToUtf8(GetLocalizedStringOrKey(key).str()); }

// Covers the distinct cases a listed file can be in: writable with a named path that differs from
// its path, read-only by default, still to be created, and belonging to another configuration.
// Each call builds a fresh vector, so the dialog thread and the test thread compare equal data
// without sharing it.
std::vector<OutsideFile> Files() {
    OutsideFile disk;
    disk.Path = L"/srv/shared/images/a-rather-long-folder-name/Debian-12-installed.vhdx";
    disk.NamedPath = L"/home/user/Machines/Debian/disk.vhdx";
    disk.Writable = true;
    OutsideFile image;
    image.Path = L"/srv/shared/images/debian-12.iso";
    OutsideFile state;
    state.Path = L"/tmp/Debian.vmgs";
    state.Writable = true;
    state.ToBeCreated = true;
    OutsideFile other;
    other.Path = L"/home/user/Machines/Debian/Other.vmgs";
    other.Writable = true;
    other.OtherConfiguration = L"/home/user/Machines/Debian/Other.kvt";
    return {disk, image, state, other};
}

// The widget is looked up and read inside OnGtk. The wait predicate below calls this too, so OnGtk
// must also work from within WaitOnGtk.
std::string Shown(HWND window, const char* name) {
    return OnGtk([&] { return ShownText(ElementWidget(window, name)); });
}

}  // namespace

class OutsideFilesScreen : public PageTest {};

TEST_F(OutsideFilesScreen, TheQuestionListsTheFilesAndAnswersWithTheButtonClickedInGtk) {
    // Each row runs with its own owner and dialog, because a click ends the question.
    struct Case {
        const char* shot;
        const char* click;
        Kivotos::OutsideFilesStatus answer;
    } cases[] = {
        {"outside-files-question", "AllowOutsideFilesButton", Kivotos::OutsideFilesStatus::Allow},
        {"outside-files-refused", "RefuseOutsideFilesButton", Kivotos::OutsideFilesStatus::Cancel},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.click);
        OwnerThread owner;
        // The dialog needs its own thread, since ShowXamlDialog holds it until the question is
        // answered while the test thread inspects and clicks. The future is declared after the
        // owner, so it is destroyed first and waits for this thread while the owner still exists.
        auto answer = std::async(std::launch::async, [window = owner.Window()] {
            EXPECT_EQ(InitializeXamlForThread(), S_OK);
            HWND pageWindow = CreatePageWindow(window);
            auto page = winrt::make<Kivotos::OutsideFilesPage>(pageWindow, Files());
            page->InitializeComponent();
            ShowXamlDialog(pageWindow, page, window);
            auto status = page->Status();
            UninitializeXamlForThread();
            return status;
        });
        HWND page = WaitForPageWindow(owner.Window());
        ASSERT_NE(page, nullptr);
        // The window can be found before its text is filled in, so this polls instead of comparing
        // once.
        EXPECT_TRUE(WaitOnGtk([&] {
            return Shown(page, "FilesTextBlock") == WideToUtf8(Kivotos::DescribeOutsideFiles(Files()));
        })) << Shown(page, "FilesTextBlock");
        const std::string files = Shown(page, "FilesTextBlock");
        // Looks for the individual phrases as well, because the comparison above takes its
        // expected text from DescribeOutsideFiles and would not notice a phrase missing there.
        for (const auto& line : {Text(L"OutsideFilesPage/WritableText"), Text(L"OutsideFilesPage/ReadOnlyText"),
                                 Text(L"OutsideFilesPage/CreatedText"),
                                 FormatNarrow(Text(L"OutsideFilesPage/OtherConfigurationText").c_str(),
                                              "/home/user/Machines/Debian/Other.kvt")})
            EXPECT_NE(files.find(line), std::string::npos) << line;
        EXPECT_EQ(Shown(page, "GridTitleTextBlock"), Text(L"OutsideFilesPage/GridTitleTextBlock/Text"));
        EXPECT_EQ(Shown(page, "AllowOutsideFilesButton"), Text(L"OutsideFilesPage/AllowOutsideFilesButton/Content"));
        EXPECT_EQ(Shown(page, "RefuseOutsideFilesButton"), Text(L"OutsideFilesPage/RefuseOutsideFilesButton/Content"));
        // Modality shows as an insensitive owner window, which has to be checked before the click
        // closes the question.
        EXPECT_FALSE(OnGtk([&] {
            return gtk_widget_get_sensitive(GTK_WIDGET(ScreenEnvironment::Presenter().WindowOf(owner.Window())));
        })) << "the owner takes input while the question is up";
        Capture shot(page, each.shot);
        EXPECT_TRUE(shot.Taken());
        EXPECT_TRUE(OnGtk([&] {
            GtkWidget* widget = ElementWidget(page, each.click);
            if (!widget || !GTK_IS_BUTTON(widget)) return false;
            gtk_button_clicked(GTK_BUTTON(widget));
            return true;
        }));
        // Blocks until the dialog thread has read the status and finished, so the Allow row yields
        // Allow and the Refuse row yields Cancel.
        EXPECT_EQ(answer.get(), each.answer);
    }
}
