// The pages on a screen: each one's GTK widgets show the program's texts, take the clicks a
// person makes in GTK, and keep their owner disabled while they are up.
#include "GtkTestSupport.h"

#include "FilesTemporaryFolder.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "pages/ExitConfirmationPage.h"
#include "pages/ForeignSaveConfirmationPage.h"
#include "pages/MessagePage.h"
#include "pages/PageThreads.h"
#include "pages/PagesTestSupport.h"
#include "pages/QuickStartPage.h"
#include "pages/ReloadConfirmationPage.h"
#include "support/Text.h"
#include "xamlhost/ContentWindow.h"
#include "xamlhost/LocalizedStrings.h"

namespace {

using namespace gtk_test;
using namespace testing_pages;

// Looks up one of the program's own texts, so the tests compare against the string table and not
// against copied wording. Keys read page/element/property, as in
// "MessagePage/CloseButton/Content"; the result is UTF-8 because that is what GTK hands back.
std::string Text(const wchar_t* key) { return WideToUtf8(GetLocalizedStringOrKey(key).str()); }

// Fixture for the tests below. The environment variable belongs to the whole process, so it is set
// before each test and taken away again afterwards; otherwise it would reach tests of other
// fixtures.
class PageScreen : public PageTest {
protected:
    void SetUp() override { setenv("KIVOTOS_HOST_OPENER", "none", 1); }
    void TearDown() override { unsetenv("KIVOTOS_HOST_OPENER"); }
};

// The element's widget shows `text` and takes input (or not).
void ExpectShown(HWND window, const std::string& name, const std::string& text, bool sensitive = true) {
    // The widget is looked up anew on each poll, since it may not exist yet when the page window
    // does. The failure message reads the text once more, so it reports what was shown after the
    // wait ran out.
    EXPECT_TRUE(WaitOnGtk([&] { return ShownText(ElementWidget(window, name)) == text; }))
        << name << " shows \"" << OnGtk([&] { return ShownText(ElementWidget(window, name)); }) << "\"";
    // Read once, after the text has arrived. gtk_widget_is_sensitive also takes the parents into
    // account, so a button in a disabled window counts as insensitive, and so does a missing
    // widget.
    EXPECT_EQ(OnGtk(
                  [&] { return ElementWidget(window, name) && gtk_widget_is_sensitive(ElementWidget(window, name)); }),
              sensitive)
        << name;
}

// Emits the button's clicked signal on the GTK thread, without a pointer. The widget is looked up
// only once, so a caller has to wait for the element first; a missing element or one that is no
// button fails the expectation with its name.
void ClickInGtk(HWND window, const std::string& name) {
    bool clicked = OnGtk([&] {
        GtkWidget* widget = ElementWidget(window, name);
        if (!widget || !GTK_IS_BUTTON(widget)) return false;
        gtk_button_clicked(GTK_BUTTON(widget));
        return true;
    });
    EXPECT_TRUE(clicked) << name;
}

// Gives an empty string both for a window without a title and for one that GTK does not show yet,
// which is why callers poll it. The text is copied while still on the GTK thread because the
// returned characters belong to the window.
std::string Title(HWND window) {
    return OnGtk([&] {
        GtkWindow* shown = ScreenEnvironment::Presenter().WindowOf(window);
        const gchar* title = shown ? gtk_window_get_title(shown) : nullptr;
        return std::string(title ? title : "");
    });
}

// False also when the owner has no GTK window, so waiting for true proves that the owner is both
// still shown and enabled again.
bool OwnerTakesInput(HWND owner) {
    return OnGtk([&] {
        GtkWindow* shown = ScreenEnvironment::Presenter().WindowOf(owner);
        return shown && gtk_widget_get_sensitive(GTK_WIDGET(shown));
    });
}

// A modal page is above its owner, whose GTK window takes no input until the page has gone.
void ExpectModalOver(HWND page, HWND owner) {
    // This wait comes first because the owner is disabled from another thread and GTK may follow a
    // little later. The relation and the page's own sensitivity are then read once.
    EXPECT_TRUE(WaitOnGtk(
        [&] { return !gtk_widget_get_sensitive(GTK_WIDGET(ScreenEnvironment::Presenter().WindowOf(owner))); }));
    // The transient parent is what tells the window manager to keep the page above its owner.
    EXPECT_TRUE(OnGtk([&] {
        auto& presenter = ScreenEnvironment::Presenter();
        return gtk_window_get_transient_for(presenter.WindowOf(page)) == presenter.WindowOf(owner);
    }));
    EXPECT_TRUE(
        OnGtk([&] { return gtk_widget_get_sensitive(GTK_WIDGET(ScreenEnvironment::Presenter().WindowOf(page))); }));
}

}  // namespace

TEST_F(PageScreen, QuestionsAnswerWithTheButtonClickedInGtk) {
    struct Case {
        const char* shot;
        std::function<std::future<int>(HWND)> run;
        const wchar_t* page;
        std::vector<const char*> buttons;
        const char* click;
        int answer;
        std::vector<std::pair<const char*, std::string>> texts = {};  // what else the page shows
    } cases[] = {
        {"exit-question",
         [](HWND owner) {
             return RunPageDialog<Kivotos::ExitConfirmationPage>(owner, [](auto& page) {
                 return static_cast<int>(page.Status());
             });
         },
         L"ExitConfirmationPage",
         {"SuspendButton", "PowerOffButton", "CancelButton"},
         "PowerOffButton",
         2},
        {"reload-question",
         [](HWND owner) {
             return RunPageDialog<Kivotos::ReloadConfirmationPage>(owner, [](auto& page) {
                 return static_cast<int>(page.Status());
             });
         },
         L"ReloadConfirmationPage",
         {"ReloadButton", "CancelButton"},
         "ReloadButton",
         1},
        {"foreign-save-question",
         [](HWND owner) {
             return RunPageDialog<Kivotos::ForeignSaveConfirmationPage>(
                 owner, [](auto& page) { return static_cast<int>(page.Status()); },
                 std::wstring(L"/home/someone/Machines/Downloaded/Downloaded.SaveState.vmrs"));
         },
         L"ForeignSaveConfirmationPage",
         {"RestoreButton", "CancelButton"},
         "CancelButton",
         0,
         {{"PathTextBlock", "/home/someone/Machines/Downloaded/Downloaded.SaveState.vmrs"}}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.shot);
        OwnerThread owner;
        auto answer = each.run(owner.Window());
        HWND page = WaitForPageWindow(owner.Window());
        ASSERT_NE(page, nullptr);
        std::wstring prefix = std::wstring(each.page) + L"/";
        EXPECT_TRUE(WaitOnGtk([&] { return !Title(page).empty(); }));
        EXPECT_EQ(Title(page), Text((prefix + L"GridTitleTextBlock/Text").c_str()));
        ExpectShown(page, "QuestionTextBlock", Text((prefix + L"QuestionTextBlock/Text").c_str()));
        for (const char* button : each.buttons)
            ExpectShown(page, button, Text((prefix + Utf8ToWide(button) + L"/Content").c_str()));
        for (const auto& [element, text] : each.texts) ExpectShown(page, element, text);
        ExpectModalOver(page, owner.Window());
        Capture shot(page, each.shot);
        EXPECT_TRUE(shot.Taken());
        ClickInGtk(page, each.click);
        EXPECT_EQ(answer.get(), each.answer);
        EXPECT_TRUE(WaitOnGtk([&] { return ScreenEnvironment::Presenter().WindowOf(page) == nullptr; }));
        EXPECT_TRUE(WaitOnGtk([&] { return OwnerTakesInput(owner.Window()); }));
    }
}

TEST_F(PageScreen, MessageAndErrorPagesShowTheirTextsAndCloseFromGtkByClickOrKey) {
    struct Case {
        const char* shot;
        std::function<void(HWND)> show;
        std::string instruction, content;
        bool altF4;
    } cases[] = {
        {"message", [](HWND owner) { ShowMessagePage(owner, L"Saved", L"The disk is at /srv/machines/disk.vhdx."); },
         "Saved", "The disk is at /srv/machines/disk.vhdx.", false},
        {"error",
         [](HWND owner) {
             ShowErrorPage(owner, winrt::hresult_error(E_ACCESSDENIED, L"The configuration file is locked."));
         },
         Text(L"Messages/ErrorInstructionText"), "[0x80070005] - The configuration file is locked.", true},
        // What ended a machine, and below it the last lines of that program's log.
        {"error-machine-ended",
         [](HWND owner) {
             ShowErrorPage(owner, winrt::hresult_error(
                                      static_cast<HRESULT>(0x80370106),
                                      L"The TPM emulator (swtpm) was killed by signal 9, so the machine was ended.\n"
                                      L"Its log ends: swtpm: SWTPM_IO_Read: read failed: Connection reset by peer"));
         },
         Text(L"Messages/ErrorInstructionText"),
         "[0x80370106] - The TPM emulator (swtpm) was killed by signal 9, so the machine was ended.\nIts log ends: "
         "swtpm: SWTPM_IO_Read: read failed: Connection reset by peer",
         false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.shot);
        OwnerThread owner;
        auto shown = std::async(std::launch::async, [&] { each.show(owner.Window()); });
        HWND page = WaitForPageWindow(owner.Window());
        ASSERT_NE(page, nullptr);
        ExpectShown(page, "InstructionTextBlock", each.instruction);
        ExpectShown(page, "ContentTextBlock", each.content);
        ExpectShown(page, "CloseButton", Text(L"MessagePage/CloseButton/Content"));
        EXPECT_EQ(Title(page), each.instruction);
        ExpectModalOver(page, owner.Window());
        Capture shot(page, each.shot);
        if (each.altF4) {
            // A key GTK has no use for reaches the window as a window message: Alt+F4 closes it.
            EXPECT_TRUE(OnGtk([&] {
                GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(ScreenEnvironment::Presenter().WindowOf(page)));
                return gdk_test_simulate_key(gdk, 10, 10, GDK_KEY_F4, GDK_MOD1_MASK, GDK_KEY_PRESS) &&
                       gdk_test_simulate_key(gdk, 10, 10, GDK_KEY_F4, GDK_MOD1_MASK, GDK_KEY_RELEASE);
            }));
        } else {
            ClickInGtk(page, "CloseButton");
        }
        EXPECT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(WaitOnGtk([&] { return OwnerTakesInput(owner.Window()); }));
    }
}

// A long report shows whole: the page's window grows to its text, up to the work area, where the
// text scrolls with its scroll bar in sight.
TEST_F(PageScreen, AMessageGrowsToItsTextUpToTheWorkAreaAndScrollsVisiblyBeyond) {
    auto lines = [](int count) {
        std::wstring text;
        for (int i = 1; i <= count; ++i)
            text += L"Line " + std::to_wstring(i) + L": ProcessorCount was not applied to the running machine.\n";
        return text;
    };
    struct Case {
        const char* shot;
        int lines;
        bool scrolls;
    } cases[] = {{"message-grown", 14, false}, {"message-at-work-area", 400, true}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.shot);
        OwnerThread owner;
        std::wstring content = lines(each.lines);
        auto shown = std::async(std::launch::async, [&] { ShowMessagePage(owner.Window(), L"Reloaded", content); });
        HWND page = WaitForPageWindow(owner.Window());
        ASSERT_NE(page, nullptr);
        ExpectShown(page, "InstructionTextBlock", "Reloaded");
        auto scroller = [&] {
            GtkWidget* text = ElementWidget(page, "ContentTextBlock");
            return text ? gtk_widget_get_ancestor(text, GTK_TYPE_SCROLLED_WINDOW) : nullptr;
        };
        // Hidden: what the scroller holds is taller than what it shows.
        auto hidden = [&] {
            GtkWidget* shown = scroller();
            if (!shown || !gtk_widget_get_mapped(shown)) return -1.0;
            GtkAdjustment* along = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(shown));
            return gtk_adjustment_get_upper(along) - gtk_adjustment_get_page_size(along);
        };
        // As tall as the work area lets it be.
        auto fillsTheWorkArea = [&] {
            GdkWindow* gdk = GdkOf(page);
            GdkRectangle frame, work;
            gdk_window_get_frame_extents(gdk, &frame);
            gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk), &work);
            return frame.height >= work.height * 9 / 10;
        };
        std::string seen;
        EXPECT_TRUE(WaitOnGtk([&] { return InsideWorkArea(page, &seen); })) << seen;
        // A small screen with large text (GDK_SCALE=2 at 144 DPI) has no room for the short
        // message either: it fills the work area and scrolls, as the long one does.
        bool scrolls = each.scrolls;
        for (int attempt = 0; attempt < 250 && !scrolls; ++attempt) {
            auto [left, full] = OnGtk([&] { return std::pair(hidden(), fillsTheWorkArea()); });
            if (left == 0) break;
            scrolls = full && left > 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (scrolls) {
            EXPECT_TRUE(WaitOnGtk([&] { return fillsTheWorkArea() && hidden() > 0; })) << seen;
            EXPECT_TRUE(OnGtk([&] {
                auto* shown = GTK_SCROLLED_WINDOW(scroller());
                GtkWidget* bar = gtk_scrolled_window_get_vscrollbar(shown);
                return !gtk_scrolled_window_get_overlay_scrolling(shown) && bar && gtk_widget_get_mapped(bar);
            }));
        } else {
            EXPECT_TRUE(WaitOnGtk([&] { return hidden() == 0; })) << "hidden: " << OnGtk(hidden);
            EXPECT_GT(OnGtk([&] { return gdk_window_get_height(GdkOf(page)); }), 320);
            // No taller than the text: the button follows it at the page's row spacing.
            // GTK lays the page out again a few frames after it grows; measured after them.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            int gap = OnGtk([&] {
                GtkWidget* text = ElementWidget(page, "ContentTextBlock");
                GtkWidget* button = ElementWidget(page, "CloseButton");
                gint textTop = 0, buttonTop = 0;
                GtkWidget* top = gtk_widget_get_toplevel(text);
                gtk_widget_translate_coordinates(text, top, 0, 0, nullptr, &textTop);
                gtk_widget_translate_coordinates(button, top, 0, 0, nullptr, &buttonTop);
                return buttonTop - (textTop + gtk_widget_get_allocated_height(text));
            });
            EXPECT_LE(gap, 24) << "the window grew past its text";
        }
        // The window manager places a grown page a few frames after GTK sizes it; checked after them.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(InsideWorkArea(page, &seen)) << seen;
        CaptureScreenAround(page, each.shot);
        ClickInGtk(page, "CloseButton");
        EXPECT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
}

TEST_F(PageScreen, TheNewDiskPageShowsHeadersAndHintsAndItsFilterHoldsForGtkTyping) {
    OwnerThread owner;
    // Nothing is kept from this call that could be waited on, so the end of the page is seen
    // further down by its window handle ceasing to be valid.
    StartNewVirtualHardDiskPageThread(owner.Window());
    HWND page = WaitForPageWindow(owner.Window());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(WaitOnGtk([&] { return Title(page) == Text(L"NewVirtualHardDiskPage/GridTitleTextBlock/Text"); }));
    // For a text box the shown text is its header, not what has been typed; the typed text is in
    // the entry that EntryOf finds inside the element's widget.
    ExpectShown(page, "FileNameTextBox", Text(L"NewVirtualHardDiskPage/FileNameTextBox/Header"));
    ExpectShown(page, "SizeTextBox", Text(L"NewVirtualHardDiskPage/SizeTextBox/Header"));
    ExpectShown(page, "SizeHintTextBlock", Text(L"NewVirtualHardDiskPage/SizeHintTextBlock/Text"));
    ExpectShown(page, "CreateButton", Text(L"NewVirtualHardDiskPage/CreateButton/Content"));
    // GTK returns null when an entry has no placeholder; that becomes an empty string, so the
    // comparison fails plainly instead of building a string from null.
    EXPECT_EQ(OnGtk([&] {
                  const gchar* hint = gtk_entry_get_placeholder_text(EntryOf(ElementWidget(page, "FileNameTextBox")));
                  return std::string(hint ? hint : "");
              }),
              Text(L"NewVirtualHardDiskPage/FileNameTextBox/PlaceholderText"));
    ExpectModalOver(page, owner.Window());

    // Typing in GTK is typing into the box: digits pass, anything else is refused and the
    // entry shows the box's text again.
    auto type = [&](const char* text) {
        // Replaces the whole text of the entry and does not append: type("64") followed by
        // type("64G") offers the box "64G", not "6464G".
        OnGtk([&] { gtk_entry_set_text(EntryOf(ElementWidget(page, "SizeTextBox")), text); });
    };
    // For the failure message, which is built on the test thread. The wait below reads the entry
    // directly because its condition already runs on the GTK thread.
    auto entryText = [&] {
        return OnGtk([&] { return std::string(gtk_entry_get_text(EntryOf(ElementWidget(page, "SizeTextBox")))); });
    };
    type("64");
    // The box itself must hold "64" before the next input, as this is the text the entry has to
    // fall back to.
    EXPECT_TRUE(WaitFor([&] { return platform::xaml::ReadElementText(page, L"SizeTextBox") == L"64"; }));
    type("64G");
    // The entry holds "64G" for a moment until the refusal comes back from the page's thread,
    // hence a wait. Afterwards the box is read too, to show that it did not take the text.
    EXPECT_TRUE(WaitOnGtk([&] {
        return std::string(gtk_entry_get_text(EntryOf(ElementWidget(page, "SizeTextBox")))) == "64";
    })) << entryText();
    EXPECT_EQ(platform::xaml::ReadElementText(page, L"SizeTextBox"), L"64");
    Capture shot(page, "new-disk");

    ClickInGtk(page, "CancelButton");
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(page); }));
    EXPECT_TRUE(WaitOnGtk([&] { return OwnerTakesInput(owner.Window()); }));
}

namespace {

// The virtual size qemu-img reads from a disk image, in its JSON.
std::string ImageInfo(const std::filesystem::path& file) {
    std::string command = "qemu-img info --output=json '" + file.string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    std::array<char, 256> chunk{};
    while (pipe && fgets(chunk.data(), chunk.size(), pipe.get())) output += chunk.data();
    return output;
}

// Presses a key on the page's window through the X server.
void PressKey(HWND page, guint key, GdkModifierType modifiers = GdkModifierType(0)) {
    EXPECT_TRUE(OnGtk([&] {
        GdkWindow* gdk = GdkOf(page);
        return gdk && gdk_test_simulate_key(gdk, -1, -1, key, modifiers, GDK_KEY_PRESS) &&
               gdk_test_simulate_key(gdk, -1, -1, key, modifiers, GDK_KEY_RELEASE);
    }));
}

// Sends keys to the page's window through the X server, all at once or `pause` apart.
void TypeThroughServer(HWND page, const std::string& text, std::chrono::milliseconds pause) {
    for (char c : text) {
        PressKey(page, gdk_unicode_to_keyval(static_cast<guchar>(c)));
        if (pause.count()) std::this_thread::sleep_for(pause);
    }
}

std::string EntryText(HWND page, const char* name) {
    return OnGtk([&] {
        GtkEntry* entry = EntryOf(ElementWidget(page, name));
        return std::string(entry ? gtk_entry_get_text(entry) : "");
    });
}

std::string FocusedElement(HWND page) {
    return OnGtk([&] {
        GtkWindow* shown = ScreenEnvironment::Presenter().WindowOf(page);
        // An entry's element is the box around it, which carries the element's name.
        for (GtkWidget* at = shown ? gtk_window_get_focus(shown) : nullptr; at; at = gtk_widget_get_parent(at))
            if (std::string name = gtk_widget_get_name(at); name.find("Gtk") != 0) return name;
        return std::string();
    });
}

}  // namespace

// Whatever the speed, the size box shows what was typed over its selected text, and the disk
// made is of that size; an emptied box or a size of 0 is refused by the page itself.
TEST_F(PageScreen, TheNewDiskSizeStaysAsTypedAtAnySpeedAndTheDiskGetsIt) {
    TemporaryFolder folder;
    struct Case {
        const char* typed;
        int pauseMs;
    } cases[] = {{"1073741824", 0}, {"98765", 0}, {"1073741824", 4}, {"1024", 40}, {"2097152", 0}};
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.typed) + " " + std::to_string(each.pauseMs) + " ms apart");
        OwnerThread owner;
        StartNewVirtualHardDiskPageThread(owner.Window());
        HWND page = WaitForPageWindow(owner.Window());
        ASSERT_NE(page, nullptr);
        // The page opens in its first box.
        EXPECT_TRUE(WaitOnGtk([&] { return FocusedElement(page) == "FileNameTextBox"; })) << FocusedElement(page);
        std::string file = "disk-" + std::string(each.typed) + "-" + std::to_string(each.pauseMs) + ".vhdx";
        OnGtk([&] { gtk_entry_set_text(EntryOf(ElementWidget(page, "FileNameTextBox")), (folder / file).c_str()); });
        OnGtk([&] {
            GtkEntry* size = EntryOf(ElementWidget(page, "SizeTextBox"));
            gtk_widget_grab_focus(GTK_WIDGET(size));
            gtk_editable_select_region(GTK_EDITABLE(size), 0, -1);
        });
        TypeThroughServer(page, each.typed, std::chrono::milliseconds(each.pauseMs));
        EXPECT_TRUE(WaitFor([&] {
            return platform::xaml::ReadElementText(page, L"SizeTextBox") == Utf8ToWide(each.typed);
        })) << WideToUtf8(platform::xaml::ReadElementText(page, L"SizeTextBox").value_or(L""));
        // A negative check: a late echo into the entry would show within this time.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(EntryText(page, "SizeTextBox"), each.typed);

        ClickInGtk(page, "CreateButton");
        auto notice = WaitForNotice(page);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->instruction, Utf8ToWide(Text(L"NewVirtualHardDiskPage/SuccessInstructionText")));
        CloseNotice(*notice);
        EXPECT_TRUE(WaitFor([&] { return !IsWindow(page); }));
        // (Disks hold whole sectors: a size between two is rounded up.)
        std::uint64_t sectors = (std::stoull(each.typed) + 511) / 512;
        std::string info = ImageInfo(folder.path() / file);
        EXPECT_NE(info.find("\"virtual-size\": " + std::to_string(sectors * 512) + ","), std::string::npos) << info;
    }

    OwnerThread owner;
    StartNewVirtualHardDiskPageThread(owner.Window());
    HWND page = WaitForPageWindow(owner.Window());
    ASSERT_NE(page, nullptr);
    // Tab goes as the page reads: path, Browse, size, Create, Cancel, and round again.
    EXPECT_TRUE(WaitOnGtk([&] { return FocusedElement(page) == "FileNameTextBox"; })) << FocusedElement(page);
    for (const char* next :
         {"FileNameBrowseButton", "SizeTextBox", "CreateButton", "CancelButton", "FileNameTextBox"}) {
        PressKey(page, GDK_KEY_Tab);
        EXPECT_TRUE(WaitOnGtk([&] { return FocusedElement(page) == next; }))
            << next << ", not " << FocusedElement(page);
    }
    PressKey(page, GDK_KEY_Tab, GDK_SHIFT_MASK);
    EXPECT_TRUE(WaitOnGtk([&] { return FocusedElement(page) == "CancelButton"; })) << FocusedElement(page);

    // Emptied, the box stays empty and the page says why it makes no disk of it.
    OnGtk([&] {
        GtkEntry* size = EntryOf(ElementWidget(page, "SizeTextBox"));
        gtk_widget_grab_focus(GTK_WIDGET(size));
        gtk_editable_select_region(GTK_EDITABLE(size), 0, -1);
    });
    PressKey(page, GDK_KEY_BackSpace);
    EXPECT_TRUE(WaitFor([&] { return platform::xaml::ReadElementText(page, L"SizeTextBox") == L""; }));
    // A negative check: a late echo of the emptied box would show within this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(EntryText(page, "SizeTextBox"), "");
    OnGtk([&] { gtk_entry_set_text(EntryOf(ElementWidget(page, "FileNameTextBox")), (folder / "none.vhdx").c_str()); });
    ClickInGtk(page, "CreateButton");
    auto refusal = WaitForNotice(page);
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->content.find(Utf8ToWide(Text(L"NewVirtualHardDiskPage/ZeroSizeText"))), std::wstring::npos)
        << WideToUtf8(refusal->content);
    CloseNotice(*refusal);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "none.vhdx"));
    ClickInGtk(page, "CancelButton");
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(page); }));
}

namespace {

// The quick start as startup shows it, on a thread of its own; the path it yields.
std::future<std::wstring> RunQuickStart() {
    // The whole life of the wizard stays on this one thread: XAML is set up, the window and page
    // are made, shown until closed, and XAML is taken down again. The path is returned through the
    // future once all that is done.
    return std::async(std::launch::async, [] {
        EXPECT_EQ(InitializeXamlForThread(), S_OK);
        // Created without a parent window. That is how WaitForQuickStart recognises it, and why
        // WaitForPageWindow, which goes by an owner, is not used for it.
        HWND window = CreateWindowExW(0, ContentWindowClassName, L"", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                      nullptr, nullptr);
        std::wstring path;
        {
            // The page gets a pointer to path, so path is declared outside this block and outlives
            // it. The block also releases this reference to the page before XAML is taken down for
            // the thread.
            auto page = winrt::make<Kivotos::QuickStartPage>(window, &path);
            page->InitializeComponent();
            ShowXamlWindow(window, 460, 460, page, nullptr);
        }
        UninitializeXamlForThread();
        return path;
    });
}

HWND WaitForQuickStart() {
    HWND wizard = nullptr;
    // Looks for a visible top-level content window without an owner; if several fit, the last one
    // listed is taken. When the wait runs out the result is null, which callers check before going
    // on.
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& window : platform::windowing::ListTopLevelWindows())
            if (window.className == ContentWindowClassName && window.visible && !window.owner) wizard = window.window;
        return wizard != nullptr;
    }));
    return wizard;
}

}  // namespace

TEST_F(PageScreen, TheQuickStartLeadsToTheAboutPageAndBothCloseFromTheirFrames) {
    auto run = RunQuickStart();
    HWND wizard = WaitForQuickStart();
    ASSERT_NE(wizard, nullptr);
    EXPECT_TRUE(WaitOnGtk([&] { return Title(wizard) == Text(L"QuickStartPage/GridTitleTextBlock/Text"); }));
    ExpectShown(wizard, "GridTitleTextBlock", Text(L"QuickStartPage/GridTitleTextBlock/Text"));
    ExpectShown(wizard, "IntroductionTextBlock", Text(L"QuickStartPage/IntroductionTextBlock/Text"));
    // The names are wide because they become part of the text keys; the widget lookup wants the
    // same name as UTF-8.
    for (const wchar_t* button : {L"OpenConfigurationButton", L"CreateConfigurationButton", L"NewVirtualHardDiskButton",
                                  L"DocumentationButton", L"AboutButton"})
        ExpectShown(wizard, WideToUtf8(button),
                    Text((L"QuickStartPage/" + std::wstring(button) + L"/Content").c_str()));
    // Not resizable: the wizard's frame has no sizing border.
    EXPECT_FALSE(OnGtk([&] { return gtk_window_get_resizable(ScreenEnvironment::Presenter().WindowOf(wizard)); }));
    Capture wizardShot(wizard, "quick-start");
    EXPECT_TRUE(wizardShot.Taken());

    ClickInGtk(wizard, "AboutButton");
    // Here the wizard is the owner, so the about page is found through it and disables it like any
    // other modal page.
    HWND about = WaitForPageWindow(wizard);
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(WaitOnGtk([&] { return Title(about) == Text(L"AboutPage/GridTitleTextBlock/Text"); }));
    ExpectShown(about, "DescriptionTextBlock", Text(L"AboutPage/DescriptionTextBlock/Text"));
    ExpectShown(about, "ProjectPageButton", Text(L"AboutPage/ProjectPageButton/Content"));
    ExpectModalOver(about, wizard);
    Capture aboutShot(about, "about");

    // The close button of a GTK frame is the window's close button.
    OnGtk([&] { gtk_window_close(ScreenEnvironment::Presenter().WindowOf(about)); });
    // gtk_window_close only asks for the close and returns before it has happened, so the window's
    // end has to be waited for.
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(about); }));
    // The wizard has to be enabled again before it is asked to close in its turn.
    EXPECT_TRUE(WaitOnGtk([&] { return OwnerTakesInput(wizard); }));
    OnGtk([&] { gtk_window_close(ScreenEnvironment::Presenter().WindowOf(wizard)); });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Closing the wizard without choosing a configuration leaves the path as it began, empty.
    EXPECT_EQ(run.get(), L"");
}

namespace {

// On the GTK thread: the file chooser GTK shows for a native dialog (without a desktop portal
// it is GTK's own dialog), if one is up.
GtkFileChooser* ShownFileChooser() {
    // Ends as null if no file chooser is visible. A dialog that exists but is hidden does not
    // count, so waiting for null also works for a dialog that has been answered.
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_FILE_CHOOSER(item->data);
    // Only the list belongs to the caller; the windows in it belong to GTK and must not be
    // released here.
    g_list_free(windows);
    return found;
}

}  // namespace

TEST_F(PageScreen, WithoutAScenarioThePersonAnswersTheFileDialogInGtk) {
    // Comes before the page starts, so that the file dialog opened below waits for an answer given
    // in GTK.
    ScreenEnvironment::Session().LetThePersonAnswer();
    OwnerThread owner;
    StartNewVirtualHardDiskPageThread(owner.Window());
    HWND page = WaitForPageWindow(owner.Window());
    ASSERT_NE(page, nullptr);
    // The browse button is clicked right after this, and ClickInGtk does not wait for its element.
    ASSERT_TRUE(WaitOnGtk([&] { return ElementWidget(page, "FileNameBrowseButton") != nullptr; }));

    // Cancelled: no choice, the box keeps what it had.
    ClickInGtk(page, "FileNameBrowseButton");
    ASSERT_TRUE(WaitOnGtk([] { return ShownFileChooser() != nullptr; }));
    // Everything about the chooser is gathered in one visit to the GTK thread, and the filter
    // names are copied into strings, so nothing here depends on the dialog staying up. As with the
    // window list, only the list cells are freed, not the filters.
    auto [save, filters, aboveThePage] = OnGtk([&] {
        GtkFileChooser* chooser = ShownFileChooser();
        std::vector<std::string> names;
        GSList* list = gtk_file_chooser_list_filters(chooser);
        for (GSList* item = list; item; item = item->next)
            names.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
        g_slist_free(list);
        return std::tuple{gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE, names,
                          gtk_window_get_transient_for(GTK_WINDOW(chooser)) ==
                              ScreenEnvironment::Presenter().WindowOf(page)};
    });
    EXPECT_TRUE(save);
    EXPECT_EQ(filters, (std::vector<std::string>{"VHDX (*.vhdx)", "VHD (*.vhd)"}));
    EXPECT_TRUE(aboveThePage);
    // Its frame says what it does.
    EXPECT_EQ(OnGtk([] { return std::string(gtk_window_get_title(GTK_WINDOW(ShownFileChooser())) ?: ""); }), "Save As");
    OnGtk([] { gtk_dialog_response(GTK_DIALOG(ShownFileChooser()), GTK_RESPONSE_CANCEL); });
    EXPECT_TRUE(WaitOnGtk([] { return ShownFileChooser() == nullptr; }));
    // A negative check: a late answer of the cancelled chooser would show within this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(platform::xaml::ReadElementText(page, L"FileNameTextBox"), L"");

    // Chosen without an extension: the dialog's default one is added, and the box shows the path.
    char folder[] = "/tmp/kivotos-chooser.XXXXXX";
    // mkdtemp writes the unique ending over the XXXXXX in place, which is why folder is a writable
    // array. The new directory is empty, so no existing file can raise a question about
    // overwriting, and rmdir can remove it at the end.
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ClickInGtk(page, "FileNameBrowseButton");
    ASSERT_TRUE(WaitOnGtk([] { return ShownFileChooser() != nullptr; }));
    OnGtk([&] {
        GtkFileChooser* chooser = ShownFileChooser();
        gtk_file_chooser_set_current_folder(chooser, folder);
        gtk_file_chooser_set_current_name(chooser, "Guest disk");
    });
    // The chooser takes the answer once it has loaded the folder, as a person's click waits.
    EXPECT_TRUE(WaitOnGtk([] {
        // The condition acts as well as checks: each poll accepts again until no chooser is left.
        // The chooser is looked up every time because an earlier answer may already have closed
        // it.
        if (GtkFileChooser* chooser = ShownFileChooser()) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        return ShownFileChooser() == nullptr;
    }));
    // The name was given as "Guest disk"; the extension is that of the first filter in the list,
    // *.vhdx.
    std::wstring expected = Utf8ToWide(std::string(folder) + "/Guest disk.vhdx");
    EXPECT_TRUE(WaitFor([&] { return platform::xaml::ReadElementText(page, L"FileNameTextBox") == expected; }))
        << WideToUtf8(platform::xaml::ReadElementText(page, L"FileNameTextBox").value_or(L""));
    // The box has the path by now; this checks that the GTK entry follows it, the opposite
    // direction to typing.
    EXPECT_TRUE(WaitOnGtk(
        [&] { return gtk_entry_get_text(EntryOf(ElementWidget(page, "FileNameTextBox"))) == WideToUtf8(expected); }));
    ::rmdir(folder);
    ClickInGtk(page, "CancelButton");
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(page); }));
}

namespace {

std::string FocusedName(HWND page);
// Presses and releases keys on the page's GTK window, as a person's keyboard does.
void PressKeys(HWND page, std::initializer_list<std::pair<guint, GdkModifierType>> keys) {
    // Each key is pressed and released before the next one starts. The pause lets GTK move the
    // focus after a Tab, so that a following Space reaches the newly focused button.
    for (auto [key, modifiers] : keys) {
        EXPECT_TRUE(OnGtk([&] {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(ScreenEnvironment::Presenter().WindowOf(page)));
            return gdk_test_simulate_key(gdk, 10, 10, key, modifiers, GDK_KEY_PRESS) &&
                   gdk_test_simulate_key(gdk, 10, 10, key, modifiers, GDK_KEY_RELEASE);
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Compares by widget name, which for the page's elements is the element's name. Empty when the
// window is not shown or nothing in it has the focus.
std::string FocusedName(HWND page) {
    return OnGtk([&] {
        GtkWindow* shown = ScreenEnvironment::Presenter().WindowOf(page);
        GtkWidget* focus = shown ? gtk_window_get_focus(shown) : nullptr;
        return std::string(focus ? gtk_widget_get_name(focus) : "");
    });
}

}  // namespace

TEST_F(PageScreen, QuestionsAnswerTheKeyboardAsDialogsDo) {
    constexpr auto none = GdkModifierType(0);
    // The answers are the page's status: 0 for cancel, 1 for suspend, 2 for power off. Focus
    // starts on SuspendButton, so one Tab and Space presses PowerOffButton and gives 2. Two Tabs
    // reach CancelButton, Shift+Tab goes back to PowerOffButton, and Space gives 2 again.
    struct Case {
        const char* what;
        std::initializer_list<std::pair<guint, GdkModifierType>> keys;
        int answer;
    } cases[] = {
        {"Enter takes the accent answer", {{GDK_KEY_Return, none}}, 1},
        {"Escape cancels, as the frame's close does", {{GDK_KEY_Escape, none}}, 0},
        {"Tab moves on and Space presses", {{GDK_KEY_Tab, none}, {GDK_KEY_space, none}}, 2},
        {"Shift+Tab moves back",
         {{GDK_KEY_Tab, none}, {GDK_KEY_Tab, none}, {GDK_KEY_Tab, GDK_SHIFT_MASK}, {GDK_KEY_space, none}},
         2},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        OwnerThread owner;
        auto answer = RunPageDialog<Kivotos::ExitConfirmationPage>(owner.Window(), [](auto& page) {
            return static_cast<int>(page.Status());
        });
        HWND page = WaitForPageWindow(owner.Window());
        ASSERT_NE(page, nullptr);
        ExpectModalOver(page, owner.Window());
        // The default answer has the focus when the question opens; the window manager sees a
        // dialog of fixed size.
        EXPECT_TRUE(WaitOnGtk([&] { return FocusedName(page) == "SuspendButton"; })) << FocusedName(page);
        EXPECT_TRUE(OnGtk([&] {
            GtkWindow* shown = ScreenEnvironment::Presenter().WindowOf(page);
            return gtk_window_get_type_hint(shown) == GDK_WINDOW_TYPE_HINT_DIALOG && !gtk_window_get_resizable(shown);
        }));
        PressKeys(page, each.keys);
        // Checked with a time limit before get, which would otherwise block for as long as the
        // keys left the question open.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(answer.get(), each.answer);
        EXPECT_TRUE(WaitOnGtk([&] { return OwnerTakesInput(owner.Window()); }));
    }
}

TEST_F(PageScreen, TheErrorPageClosesWithEnterOrSpaceAndShowsWhereTheFocusIs) {
    // Each key gets a fresh owner and page, because either one closes the page.
    for (guint key : {GDK_KEY_Return, GDK_KEY_space}) {
        SCOPED_TRACE(key);
        OwnerThread owner;
        auto shown = std::async(std::launch::async, [&] {
            ShowErrorPage(owner.Window(), winrt::hresult_error(E_FAIL, L"Invalid Memory Size"));
        });
        HWND page = WaitForPageWindow(owner.Window());
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(WaitOnGtk([&] { return FocusedName(page) == "CloseButton"; })) << FocusedName(page);
        // The Tab is there for the focus ring, which need not show while no key has been used. The
        // focus is expected to be on CloseButton afterwards as well, so the closing key still
        // lands on it.
        PressKeys(page, {{GDK_KEY_Tab, GdkModifierType(0)}});
        // Moving by keyboard shows the focus ring.
        EXPECT_TRUE(
            WaitOnGtk([&] { return gtk_window_get_focus_visible(ScreenEnvironment::Presenter().WindowOf(page)); }));
        EXPECT_TRUE(WaitOnGtk([&] { return FocusedName(page) == "CloseButton"; })) << FocusedName(page);
        PressKeys(page, {{key, GdkModifierType(0)}});
        EXPECT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
}

namespace {

// On the GTK thread: the middle of the window's frame.
std::pair<int, int> MiddleOf(HWND window) {
    GdkRectangle frame{};
    if (GdkWindow* gdk = GdkOf(window)) gdk_window_get_frame_extents(gdk, &frame);
    return {frame.x + frame.width / 2, frame.y + frame.height / 2};
}

// The same frame's top left corner, which is also the point gtk_window_move places by default, so
// the two can be compared directly.
std::pair<int, int> FrameCorner(HWND window) {
    GdkRectangle frame{};
    if (GdkWindow* gdk = GdkOf(window)) gdk_window_get_frame_extents(gdk, &frame);
    return {frame.x, frame.y};
}

}  // namespace

// Where the pages open: the quick start inside its monitor's work area, a page over it centred
// on it; and a moved quick start stays where the person put it.
TEST_F(PageScreen, TheQuickStartOpensInsideTheWorkAreaWithItsPagesCentredAndStaysWhereItIsMoved) {
    auto run = RunQuickStart();
    HWND wizard = WaitForQuickStart();
    ASSERT_NE(wizard, nullptr);
    std::string seen;
    // The helper writes what it found into seen, which explains a failure once the wait has run
    // out.
    EXPECT_TRUE(WaitOnGtk([&] { return InsideWorkArea(wizard, &seen); })) << seen;
    EXPECT_TRUE(WaitOnGtk([&] { return ElementWidget(wizard, "AboutButton") != nullptr; }));
    CaptureScreenAround(nullptr, "quick-start-on-screen");

    ClickInGtk(wizard, "AboutButton");
    HWND about = WaitForPageWindow(wizard);
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(WaitOnGtk([&] { return InsideWorkArea(about, &seen); })) << seen;
    // (Frames of different height: the middles agree to a few pixels.)
    auto near = [](std::pair<int, int> a, std::pair<int, int> b) {
        return std::abs(a.first - b.first) <= 16 && std::abs(a.second - b.second) <= 16;
    };
    EXPECT_TRUE(WaitOnGtk([&] { return near(MiddleOf(about), MiddleOf(wizard)); }))
        << OnGtk([&] { return MiddleOf(about).first; }) << "," << OnGtk([&] { return MiddleOf(about).second; })
        << " over " << OnGtk([&] { return MiddleOf(wizard).first; }) << ","
        << OnGtk([&] { return MiddleOf(wizard).second; });
    OnGtk([&] { gtk_window_close(ScreenEnvironment::Presenter().WindowOf(about)); });
    // The about page has to be gone and the wizard enabled before the move, so that what follows
    // concerns the wizard alone. Both are assertions because the rest would mean nothing
    // otherwise.
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(about); }));
    ASSERT_TRUE(WaitOnGtk([&] { return OwnerTakesInput(wizard); }));

    // The person moves it; it stays there.
    const std::pair<int, int> put{40, 30};
    OnGtk([&] { gtk_window_move(ScreenEnvironment::Presenter().WindowOf(wizard), put.first, put.second); });
    // The window manager carries out the move in its own time, so the corner is polled until it is
    // exactly at the requested point.
    EXPECT_TRUE(WaitOnGtk([&] { return FrameCorner(wizard) == put; }))
        << OnGtk([&] { return FrameCorner(wizard).first; }) << "," << OnGtk([&] { return FrameCorner(wizard).second; });
    // A negative check: the window manager must not move it back within this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(OnGtk([&] { return FrameCorner(wizard); }), put);

    OnGtk([&] { gtk_window_close(ScreenEnvironment::Presenter().WindowOf(wizard)); });
    // The wizard's thread must have finished before the test ends, since it runs XAML and a window
    // of its own.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}
