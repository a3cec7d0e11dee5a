#include <gtest/gtest.h>

#include "pages/AboutPage.h"
#include "pages/App.h"
#include "pages/ExitConfirmationPage.h"
#include "pages/ForeignSaveConfirmationPage.h"
#include "pages/MainWindowControl.h"
#include "pages/MessagePage.h"
#include "pages/NewVirtualHardDiskPage.h"
#include "pages/OutsideFilesPage.h"
#include "pages/QuickStartPage.h"
#include "pages/ReloadConfirmationPage.h"
#include "support/Text.h"
#include "xamlhost/PagePresentation.h"
#include "xamlhost/PageTestSupport.h"

namespace {

using namespace Kivotos;
using winrt::Windows::UI::Xaml::Controls::Button;
using winrt::Windows::UI::Xaml::Controls::Page;
using winrt::Windows::UI::Xaml::Markup::IXamlType;
using XamlObject = std::shared_ptr<winrt::Windows::Foundation::IInspectable>;

// One application for the whole test program, as start-up makes one for the process.
std::shared_ptr<App> TheApp() {
    // Made on the first call and kept until the process ends, so no test depends on another having
    // run before it.
    static auto app = winrt::make<App>();
    return app;
}

// Each instantiation is a plain function, so the table of pages below can hold it as a pointer. An
// object of another type gives false and does not throw.
template <class T>
bool Is(const XamlObject& object) {
    return winrt::try_as<T>(object) != nullptr;
}

}  // namespace

TEST(App, StartsTheXamlHostOnItsThread) {
    auto app = TheApp();
    HWND window = CreatePageWindow(nullptr);
    EXPECT_NE(window, nullptr) << "the content window class is there";
    DestroyWindow(window);
    // A top-level content window ends its thread's loop: take that quit away from later tests.
    testing_pages::PumpPending();

    // Exit is tried on an application of its own, which leaves the shared one running for the
    // other tests. The second call shows that exiting twice does no harm.
    auto second = winrt::make<App>();
    EXPECT_FALSE(second->Exited());
    second->Exit();
    second->Exit();
    EXPECT_TRUE(second->Exited());
}

TEST(App, KnowsEveryPageAndMakesItWithItsMarkup) {
    struct Case {
        const wchar_t* name;
        bool (*isPage)(const XamlObject&);
        const wchar_t* element;  // a named element of its markup
    } cases[] = {
        {L"Kivotos.AboutPage", Is<AboutPage>, L"VersionText"},
        {L"Kivotos.ExitConfirmationPage", Is<ExitConfirmationPage>, L"SuspendButton"},
        {L"Kivotos.ReloadConfirmationPage", Is<ReloadConfirmationPage>, L"ReloadButton"},
        {L"Kivotos.ForeignSaveConfirmationPage", Is<Kivotos::ForeignSaveConfirmationPage>, L"RestoreButton"},
        {L"Kivotos.OutsideFilesPage", Is<OutsideFilesPage>, L"FilesTextBlock"},
        {L"Kivotos.NewVirtualHardDiskPage", Is<NewVirtualHardDiskPage>, L"SizeTextBox"},
        {L"Kivotos.QuickStartPage", Is<QuickStartPage>, L"OpenConfigurationButton"},
        {L"Kivotos.MessagePage", Is<MessagePage>, L"ContentTextBlock"},
        {L"Kivotos.MainWindowControl", Is<MainWindowControl>, L"AboutButton"},
    };
    auto app = TheApp();
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name));
        auto type = app->GetXamlType(c.name);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->FullName(), c.name);
        EXPECT_EQ(app->GetXamlType({c.name, winrt::Windows::UI::Xaml::Interop::TypeKind::Custom}), type);
        ASSERT_NE(type->BaseType(), nullptr);
        EXPECT_EQ(type->BaseType()->FullName(), L"Windows.UI.Xaml.Controls.Page");
        EXPECT_TRUE(type->IsConstructible());
        auto page = type->ActivateInstance();
        EXPECT_TRUE(c.isPage(page));
        EXPECT_NE(winrt::as<Page>(page)->FindName(c.element), nullptr);
    }
    EXPECT_EQ(app->GetXamlType(L"Kivotos.NoSuchPage"), nullptr);
    EXPECT_EQ(app->GetXamlType(L"AboutPage"), nullptr);
}

TEST(App, KnowsTheAnswersWithTheirValueNamesAndValues) {
    auto app = TheApp();
    auto exit = app->GetXamlType(L"Kivotos.ExitConfirmationStatus");
    auto reload = app->GetXamlType(L"Kivotos.ReloadConfirmationStatus");
    ASSERT_NE(exit, nullptr);
    ASSERT_NE(reload, nullptr);
    using Values = std::vector<std::pair<winrt::hstring, std::int32_t>>;
    EXPECT_EQ(exit->EnumValues(), (Values{{L"Cancel", 0}, {L"Suspend", 1}, {L"PowerOff", 2}}));
    EXPECT_EQ(reload->EnumValues(), (Values{{L"Cancel", 0}, {L"Reload", 1}}));
    auto outsideFiles = app->GetXamlType(L"Kivotos.OutsideFilesStatus");
    ASSERT_NE(outsideFiles, nullptr);
    EXPECT_EQ(outsideFiles->EnumValues(), (Values{{L"Cancel", 0}, {L"Allow", 1}}));
    EXPECT_FALSE(exit->IsConstructible());

    EXPECT_EQ(winrt::unbox_value<ExitConfirmationStatus>(exit->CreateFromString(L"PowerOff")),
              ExitConfirmationStatus::PowerOff);
    EXPECT_EQ(winrt::unbox_value<ReloadConfirmationStatus>(reload->CreateFromString(L" Reload ")),
              ReloadConfirmationStatus::Reload);
    for (const wchar_t* wrong : {L"Pause", L"", L"cancel"}) {
        try {
            exit->CreateFromString(wrong);
            ADD_FAILURE() << "accepted " << WideToUtf8(wrong);
        } catch (const winrt::hresult_error& error) {
            EXPECT_EQ(error.code(), E_INVALIDARG);
        }
    }
}

TEST(App, ReadsTheStatusOfAPageBoxedAsItsEnumeration) {
    auto app = TheApp();
    auto pageType = app->GetXamlType(L"Kivotos.ExitConfirmationPage");
    auto status = pageType->GetMember(L"Status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->Type(), app->GetXamlType(L"Kivotos.ExitConfirmationStatus"));
    EXPECT_EQ(status->TargetType(), pageType);
    EXPECT_TRUE(status->IsReadOnly());
    EXPECT_EQ(pageType->GetMember(L"Title"), nullptr);

    auto page = pageType->ActivateInstance();
    // A page that nobody has answered reads as Cancel.
    EXPECT_EQ(winrt::unbox_value<ExitConfirmationStatus>(status->GetValue(page)), ExitConfirmationStatus::Cancel);
    winrt::as<Page>(page)->FindName<Button>(L"PowerOffButton")->Invoke();
    // The same member object is read again, so the value must come from the page at each call and
    // not from an earlier read.
    EXPECT_EQ(winrt::unbox_value<ExitConfirmationStatus>(status->GetValue(page)), ExitConfirmationStatus::PowerOff);
    // Both enumerations have a value 1 and a value 0, so only the type check on unboxing keeps an
    // answer of one page from passing as that of the other.
    EXPECT_THROW(winrt::unbox_value<ReloadConfirmationStatus>(status->GetValue(page)), winrt::hresult_error)
        << "boxed as the page's own enumeration";

    auto reloadType = app->GetXamlType(L"Kivotos.ReloadConfirmationPage");
    auto reloadStatus = reloadType->GetMember(L"Status");
    ASSERT_NE(reloadStatus, nullptr);
    EXPECT_EQ(reloadStatus->Type(), app->GetXamlType(L"Kivotos.ReloadConfirmationStatus"));
    auto reload = reloadType->ActivateInstance();
    winrt::as<Page>(reload)->FindName<Button>(L"ReloadButton")->Invoke();
    EXPECT_EQ(winrt::unbox_value<ReloadConfirmationStatus>(reloadStatus->GetValue(reload)),
              ReloadConfirmationStatus::Reload);

    // The member belongs to the exit page's type and must refuse a reload page, though that has a
    // Status too.
    EXPECT_THROW(status->GetValue(reload), winrt::hresult_error) << "a page of another type";
    // Status is read-only, so a write throws and is not silently dropped.
    EXPECT_THROW(status->SetValue(page, winrt::box_value(ExitConfirmationStatus::Suspend)), winrt::hresult_error);
}
