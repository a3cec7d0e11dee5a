/*
 * Checks that XAML markup becomes the right tree of elements and that basic controls behave as
 * page code expects. The page tests go through Application::LoadComponent, which fills an existing
 * Page from an ms-appx address and applies the texts, while the Markup tests hand a string
 * straight to XamlReader. Tests that need files of their own hold a TemporaryResources object,
 * which must be alive while the component loads. The Controls tests build elements directly and
 * drive them with Invoke and TypeText, recording what the handlers see.
 */
#include <gtest/gtest.h>

#include <thread>

#include <winrt/Windows.UI.Xaml.Controls.h>
#include <winrt/Windows.UI.Xaml.Documents.h>
#include <winrt/Windows.UI.Xaml.Markup.h>

#include "kernel/UtfText.h"

#include "TestResources.h"

namespace {

using namespace winrt::Windows::UI::Xaml;
using namespace winrt::Windows::UI::Xaml::Controls;
using winrt::Windows::Foundation::Uri;

// Goes inside the root tag of the markup written here: the first part gives unprefixed element
// names their namespace, the second declares the x prefix that x:Name and x:Uid need.
constexpr wchar_t header[] =
    L"xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
    L"xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\"";

std::shared_ptr<FrameworkElement> Load(const std::wstring& markup) {
    return winrt::as<FrameworkElement>(Markup::XamlReader::Load(markup));
}

}  // namespace

// Every page's markup loads with the texts beside the program, and has the named elements
// the page's code looks for, of the kinds it expects.
TEST(PageMarkup, EveryPageHasItsNamedElementsAndTexts) {
    // Names are grouped by the type they are looked up as, because the typed FindName throws when
    // the element is of another type. That makes a bare lookup a check in itself.
    struct Expected {
        const wchar_t* page;
        std::vector<const wchar_t*> buttons;
        std::vector<const wchar_t*> toggles;
        std::vector<const wchar_t*> textBlocks;
        std::vector<const wchar_t*> textBoxes;
    };
    const Expected pages[] = {
        {L"MessagePage", {L"CloseButton"}, {}, {L"InstructionTextBlock", L"ContentTextBlock"}, {}},
        {L"AboutPage", {L"ProjectPageButton", L"CloseButton"}, {}, {L"GridTitleTextBlock"}, {}},
        {L"ExitConfirmationPage",
         {L"SuspendButton", L"PowerOffButton", L"CancelButton"},
         {},
         {L"GridTitleTextBlock"},
         {}},
        {L"ReloadConfirmationPage", {L"ReloadButton", L"CancelButton"}, {}, {L"GridTitleTextBlock"}, {}},
        {L"OutsideFilesPage",
         {L"AllowOutsideFilesButton", L"RefuseOutsideFilesButton"},
         {},
         {L"GridTitleTextBlock", L"FilesTextBlock"},
         {}},
        {L"NewVirtualHardDiskPage",
         {L"CreateButton", L"CancelButton", L"FileNameBrowseButton"},
         {},
         {L"GridTitleTextBlock"},
         {L"SizeTextBox", L"FileNameTextBox"}},
        {L"QuickStartPage",
         {L"OpenConfigurationButton", L"CreateConfigurationButton", L"NewVirtualHardDiskButton", L"DocumentationButton",
          L"AboutButton"},
         {},
         {L"GridTitleTextBlock"},
         {}},
        {L"MainWindowControl",
         {L"FullScreenButton", L"RestartVirtualMachineButton", L"SettingsButton", L"ReloadSettingsButton",
          L"NewVirtualHardDiskButton", L"DocumentationButton", L"AboutButton"},
         {L"EnhancedSessionButton", L"PauseVirtualMachineButton"},
         {},
         {}},
    };
    for (const auto& expected : pages) {
        SCOPED_TRACE(expected.page);
        auto page = winrt::make<Page>();
        Application::LoadComponent(page, Uri(std::wstring(L"ms-appx:///") + expected.page + L".xaml"));
        for (auto name : expected.buttons) {
            SCOPED_TRACE(name);
            auto button = page->FindName<Primitives::ButtonBase>(name);
            // A plain button shows its Content, an app bar button its Label, so for the latter the
            // first result is replaced.
            bool labelled = !winrt::unbox_string(button->Content()).empty();
            if (auto appBar = std::dynamic_pointer_cast<AppBarButton>(button)) labelled = !appBar->Label().empty();
            EXPECT_TRUE(labelled);
        }
        for (auto name : expected.toggles) {
            SCOPED_TRACE(name);
            auto toggle = page->FindName<AppBarToggleButton>(name);
            EXPECT_EQ(toggle->IsChecked(), false);
            EXPECT_FALSE(toggle->Label().empty());
        }
        for (auto name : expected.textBlocks) page->FindName<TextBlock>(name);
        for (auto name : expected.textBoxes) page->FindName<TextBox>(name);
        // The untyped FindName gives null for an absent name, so a page without this title is
        // skipped instead of failing.
        if (auto title = std::dynamic_pointer_cast<TextBlock>(page->FindName(L"GridTitleTextBlock"))) {
            EXPECT_FALSE(title->Text().empty());
        }
    }
    auto about = winrt::make<Page>();
    Application::LoadComponent(about, Uri(L"ms-appx:///AboutPage.xaml"));
    about->FindName<Documents::Run>(L"VersionText");
}

TEST(PageMarkup, UidTextsOverrideMarkupValues) {
    // Makes ms-appx addresses resolve in a folder of this test until the object goes out of scope,
    // so it is declared before the load.
    TemporaryResources resources;
    // A name is the element's x:Uid, a slash and the property. For the uid Sample/Title, the
    // remainder Text sets the text, and the word Collapsed is converted to the Visibility value.
    // For Sample/Go, the remainder Nested/Content still has a slash in it and sets nothing.
    resources.Write("Resources.resw", TemporaryResources::Texts({
                                          {"Sample/Title/Text", "From the texts"},
                                          {"Sample/Title/Visibility", "Collapsed"},
                                          {"Sample/Go/Content", "Go now"},
                                          {"Sample/Go/ToolTipService.ToolTip", "Starts it"},
                                          {"Sample/Go/Nested/Content", "not a property"},
                                          {"SampleOther/Content", "other prefix"},
                                      }));
    resources.Write("Sample.xaml",
                    platform::WideToUtf8(
                        std::wstring(L"<Page ") + header +
                        L"><StackPanel><TextBlock x:Name=\"Title\" x:Uid=\"Sample/Title\" Text=\"markup\"/>"
                        L"<Button x:Name=\"Go\" x:Uid=\"Sample/Go\" Content=\"markup\"/>"
                        L"<Button x:Name=\"Plain\" x:Uid=\"Sample\" Content=\"kept\"/></StackPanel></Page>"));
    auto page = winrt::make<Page>();
    Application::LoadComponent(page, Uri(L"ms-appx:///Sample.xaml"));
    auto title = page->FindName<TextBlock>(L"Title");
    EXPECT_EQ(title->Text(), L"From the texts");
    EXPECT_EQ(title->Visibility(), Visibility::Collapsed);
    auto go = page->FindName<Button>(L"Go");
    EXPECT_EQ(winrt::unbox_string(go->Content()), L"Go now");
    EXPECT_EQ(go->ReadPlainValue(L"ToolTipService.ToolTip"), L"Starts it");
    EXPECT_EQ(go->ReadPlainValue(L"Nested/Content"), L"");
    // Nothing applies to the uid Sample: Sample/Go/Content leaves Go/Content, which is not a
    // property, and SampleOther/Content shares the letters but not the slash.
    EXPECT_EQ(winrt::unbox_string(page->FindName<Button>(L"Plain")->Content()), L"kept");
}

TEST(PageMarkup, ComponentLoadingFailsClearly) {
    TemporaryResources resources;
    resources.Write("Resources.resw", TemporaryResources::Texts({}));
    resources.Write("Grid.xaml", platform::WideToUtf8(std::wstring(L"<Grid ") + header + L"/>"));
    auto page = winrt::make<Page>();
    try {
        Application::LoadComponent(page, Uri(L"ms-appx:///Missing.xaml"));
        ADD_FAILURE() << "a missing markup file loaded";
    } catch (const winrt::hresult_error& error) {
        EXPECT_EQ(error.code(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    }
    // The markup is well formed, but its root is a Grid while the object to fill is a Page.
    EXPECT_THROW(Application::LoadComponent(page, Uri(L"ms-appx:///Grid.xaml")), winrt::hresult_error);
    // Refused for the address itself: a foreign scheme, a path that climbs out of the folder, and
    // an empty path. The error code differs from that of a missing file.
    for (auto address : {L"file:///etc/passwd", L"ms-appx:///../Resources.resw", L"ms-appx:///"}) {
        SCOPED_TRACE(address);
        try {
            Application::LoadComponent(page, Uri(address));
            ADD_FAILURE() << "loaded";
        } catch (const winrt::hresult_error& error) {
            EXPECT_EQ(error.code(), E_INVALIDARG);
        }
    }
}

TEST(Markup, BuildsTreesWithInlinesPropertyElementsAndNames) {
    auto root = Load(std::wstring(L"<StackPanel ") + header +
                     LR"(>
        <TextBlock x:Name="Text">
            Version <Run x:Name="Number">1.2</Run><LineBreak/>
            second   line <Hyperlink x:Name="Link" NavigateUri="https://example.org">link</Hyperlink>
        </TextBlock>
        <AppBarToggleButton x:Name="Toggle" IsChecked="True" Label="Pause">
            <AppBarToggleButton.Icon><FontIcon x:Name="Glyph" Glyph="&#xE769;"/></AppBarToggleButton.Icon>
        </AppBarToggleButton>
        <Button x:Name="Text2">Close</Button>
        <Grid><Grid.RowDefinitions><RowDefinition Height="Auto"/></Grid.RowDefinitions>
            <Border><TextBox x:Name="Box" Text="0" IsReadOnly="False"/></Border>
        </Grid>
    </StackPanel>)");
    auto text = root->FindName<TextBlock>(L"Text");
    // Line breaks and indentation in the markup collapse: the ends are trimmed, the three spaces
    // between 'second' and 'line' become one, and the new line comes from LineBreak alone. The
    // white space after it is dropped too, so 'second' starts the line.
    EXPECT_EQ(text->Text(), L"Version 1.2\nsecond line link");
    EXPECT_EQ(root->FindName<Documents::Run>(L"Number")->Text(), L"1.2");
    EXPECT_EQ(root->FindName<Documents::Hyperlink>(L"Link")->NavigateUri(), L"https://example.org");
    auto toggle = root->FindName<AppBarToggleButton>(L"Toggle");
    EXPECT_EQ(toggle->IsChecked(), true);
    EXPECT_EQ(toggle->Label(), L"Pause");
    // The same object is reachable as the property's value and by name, so names inside property
    // elements are registered as well.
    EXPECT_EQ(toggle->Icon(), root->FindName<FontIcon>(L"Glyph"));
    EXPECT_EQ(root->FindName<FontIcon>(L"Glyph")->Glyph(), L"\xE769");
    EXPECT_EQ(winrt::unbox_string(root->FindName<Button>(L"Text2")->Content()), L"Close");
    auto box = root->FindName<TextBox>(L"Box");
    EXPECT_EQ(box->Text(), L"0");
    // The parent chain leads back to the root.
    auto ancestor = box->Parent();
    while (ancestor && ancestor->ParentObject()) ancestor = ancestor->ParentObject();
    EXPECT_EQ(ancestor, root);
    EXPECT_EQ(root->FindName(L"Nobody"), nullptr);
    EXPECT_THROW(root->FindName<Button>(L"Box"), winrt::hresult_error);
}

TEST(Markup, RejectsMarkupItCannotBuildWithTheLine) {
    struct Case {
        const wchar_t* body;
        const wchar_t* line;
    };
    const Case cases[] = {
        {L"<Grid>\n<Widget/></Grid>", L"line 2"},
        {L"<Grid>\n<Button x:Name=\"A\"/>\n<Button x:Name=\"A\"/></Grid>", L"line 3"},
        {L"<Grid>\n<Button IsEnabled=\"Maybe\"/></Grid>", L"line 2"},
        {L"<StackPanel>\nsome text</StackPanel>", L"line 1"},
        {L"<TextBox>\n<Button/></TextBox>", L"line 2"},
        {L"<Grid>\n<Button></Grid>", L"line 2"},
        {L"<Border><Run/></Border>", L"line 1"},
    };
    for (const auto& [body, line] : cases) {
        SCOPED_TRACE(body);
        std::wstring markup(body);
        markup.insert(markup.find(L'>'), std::wstring(L" ") + header);
        try {
            Markup::XamlReader::Load(markup);
            ADD_FAILURE() << "accepted";
        } catch (const winrt::hresult_error& error) {
            EXPECT_EQ(error.code(), E_XAMLPARSEFAILED);
            EXPECT_NE(std::wstring_view(error.message()).find(line), std::wstring_view::npos)
                << error.message().c_str();
        }
    }
}

TEST(Controls, ToggleFlipsBeforeClickAndDisabledControlsIgnoreClicks) {
    auto toggle = winrt::make<Primitives::ToggleButton>();
    // States as the handler sees them. The first click on a new, unchecked button records true,
    // which shows that the flip comes before the event.
    std::vector<std::optional<bool>> seen;
    auto token = toggle->Click(
        [&](auto&& sender, auto&&) { seen.push_back(winrt::as<Primitives::ToggleButton>(sender)->IsChecked()); });
    EXPECT_TRUE(toggle->Invoke());
    EXPECT_TRUE(toggle->Invoke());
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{true, false}));
    // Two clicks left it unchecked. With three states the next goes to true and the one after to
    // no value, which makes four entries in all.
    toggle->IsThreeState(true);
    toggle->Invoke();
    toggle->Invoke();
    EXPECT_EQ(seen.back(), std::nullopt);
    toggle->IsEnabled(false);
    EXPECT_FALSE(toggle->Invoke());
    EXPECT_EQ(seen.size(), 4u);
    // Click given a token removes that handler. The button is enabled again before Invoke, so the
    // count staying at 4 is due to the removal.
    toggle->Click(token);
    toggle->IsEnabled(true);
    toggle->Invoke();
    EXPECT_EQ(seen.size(), 4u);
}

TEST(Controls, TextBoxFilterCancelsOrReplacesChanges) {
    auto box = winrt::make<TextBox>();
    box->Text(L"12");
    std::vector<std::wstring> changes;
    // The revoker must be kept: dropping it would remove the filter at once. The filter sees the
    // proposed text and may cancel it or set another text itself; the 0 it sets would pass its own
    // conditions.
    auto filter = box->BeforeTextChanging(winrt::auto_revoke, [](const std::shared_ptr<TextBox>& sender,
                                                                 const TextBoxBeforeTextChangingEventArgs& args) {
        if (args.NewText().empty())
            sender->Text(L"0");
        else if (std::wstring_view(args.NewText()).find_first_not_of(L"0123456789") != std::wstring_view::npos)
            args.Cancel(true);
    });
    box->TextChanged([&](auto&&, auto&&) { changes.push_back(box->Text().str()); });
    struct Step {
        const wchar_t* typed;
        const wchar_t* result;
    };
    // TypeText replaces the whole text: typing 4096 over 12 gives 4096, not 124096. It returns
    // true even when the filter cancels, as for 12a, so the outcome has to be read from the box.
    for (auto [typed, result] : {Step{L"12a", L"12"}, Step{L"-1", L"12"}, Step{L"4096", L"4096"}, Step{L"", L"0"}}) {
        SCOPED_TRACE(typed);
        EXPECT_TRUE(box->TypeText(typed));
        EXPECT_EQ(box->Text(), result);
    }
    // Cancelled input raises no TextChanged, and the empty input is reported once, already as 0.
    EXPECT_EQ(changes, (std::vector<std::wstring>{L"4096", L"0"}));
    filter.revoke();
    box->TypeText(L"x");
    EXPECT_EQ(box->Text(), L"x");
    box->IsReadOnly(true);
    EXPECT_FALSE(box->TypeText(L"y"));
    EXPECT_EQ(box->Text(), L"x");
}

TEST(Controls, HandlersHoldingWeakReferencesOutliveTheirPage) {
    struct Probe : winrt::implements<Probe, Page> {
        int clicks = 0;
    };
    auto button = winrt::make<Button>();
    auto probe = winrt::make<Probe>();
    button->Click([weak = probe->get_weak()](auto&&, auto&&) {
        if (auto self = weak.get()) ++self->clicks;
    });
    button->Invoke();
    EXPECT_EQ(probe->clicks, 1);
    auto weak = probe->get_weak();
    // The button's handler holds only a weak reference, so this frees the page; a strong one would
    // have kept it alive. The Invoke that follows still returns true, while the handler finds no
    // page and leaves the count alone.
    probe.reset();
    EXPECT_FALSE(weak);
    EXPECT_TRUE(button->Invoke());

    // A revoker outliving its control does nothing.
    winrt::event_revoker revoker;
    {
        auto other = winrt::make<Button>();
        revoker = other->Click(winrt::auto_revoke, [](auto&&, auto&&) {});
    }
    revoker.revoke();
}

TEST(Controls, ElementsRefuseOtherThreadsAndSecondParents) {
    auto block = winrt::make<TextBlock>();
    // The exception is caught inside the thread, since one that leaves a std::thread's function
    // ends the program.
    std::thread([&] {
        try {
            block->Text(L"from elsewhere");
            ADD_FAILURE() << "changed from another thread";
        } catch (const winrt::hresult_error& error) {
            EXPECT_EQ(error.code(), RPC_E_WRONG_THREAD);
        }
    }).join();
    auto first = winrt::make<StackPanel>();
    auto second = winrt::make<StackPanel>();
    first->Children().Append(block);
    EXPECT_THROW(second->Children().Append(block), winrt::hresult_error);
    // The refused Append moved nothing: the block is still in the first panel and must be removed
    // there before another can take it.
    first->Children().RemoveAt(0);
    second->Children().Append(block);
    EXPECT_EQ(block->Parent(), second);
}
