#include "pages/App.h"

#include <string_view>

#include "pages/AboutPage.h"
#include "pages/ConfirmationStatus.h"
#include "pages/ExitConfirmationPage.h"
#include "pages/ForeignSaveConfirmationPage.h"
#include "pages/MainWindowControl.h"
#include "pages/MessagePage.h"
#include "pages/NewVirtualHardDiskPage.h"
#include "pages/OutsideFilesPage.h"
#include "pages/QuickStartPage.h"
#include "pages/ReloadConfirmationPage.h"
#include "pages/XamlTypeInfo.h"
#include "xamlhost/XamlHost.h"

namespace Kivotos {

using winrt::Windows::UI::Xaml::Interop::TypeName;
using winrt::Windows::UI::Xaml::Markup::IXamlType;

namespace {

// Pages made through metadata have no host window; their markup is loaded as the page's
// constructor would have it.
template <class Page, class... Args>
XamlObject ActivatePage(Args... args) {
    // The argument types are deduced, so nullptr keeps its own type and still converts to the
    // window handle or pointer the page's constructor expects.
    auto page = winrt::make<Page>(args...);
    // Runs after make has returned, since loading the markup can need a strong reference to the
    // page, as AboutPage does with get_strong.
    page->InitializeComponent();
    return page;
}

// Describes an enumeration by its names and numbers. The lambda casts a number to Status before
// boxing it, so the boxed value has the C++ enumeration type and not that of an integer.
template <class Status>
std::shared_ptr<XamlEnumType> EnumType(const wchar_t* fullName,
                                       std::vector<std::pair<winrt::hstring, std::int32_t>> values) {
    return std::make_shared<XamlEnumType>(fullName, std::move(values), [](std::int32_t value) {
        return winrt::box_value(static_cast<Status>(value));
    });
}

// A page whose answer is read as the member "Status", boxed as its enumeration.
template <class Page>
void AddStatusMember(const std::shared_ptr<XamlUserType>& page, const std::shared_ptr<IXamlType>& status) {
    // The member refers back to its page type weakly, because the page type is given the member;
    // strong references both ways would keep the two alive forever.
    page->AddMember(std::make_shared<XamlUserMember>(L"Status", status, std::weak_ptr<IXamlType>(page),
                                                     [](const XamlObject& instance) -> XamlObject {
                                                         // An instance of another class gives null here, and
                                                         // the getter then returns null without touching
                                                         // Status.
                                                         auto typed = winrt::try_as<Page>(instance);
                                                         return typed ? winrt::box_value(typed->Status()) : nullptr;
                                                     }));
}

}  // namespace

App::App() : hostStart_(InitializeXamlHost()) {
    auto pageBase = std::make_shared<XamlSystemType>(L"Windows.UI.Xaml.Controls.Page");
    auto exitStatus = EnumType<ExitConfirmationStatus>(L"Kivotos.ExitConfirmationStatus",
                                                       {{L"Cancel", 0}, {L"Suspend", 1}, {L"PowerOff", 2}});
    auto reloadStatus = EnumType<ReloadConfirmationStatus>(L"Kivotos.ReloadConfirmationStatus",
                                                           {{L"Cancel", 0}, {L"Reload", 1}});
    auto outsideFilesStatus = EnumType<OutsideFilesStatus>(L"Kivotos.OutsideFilesStatus",
                                                           {{L"Cancel", 0}, {L"Allow", 1}});

    auto page = [&](const wchar_t* fullName, XamlUserType::Activator activate) {
        auto type = std::make_shared<XamlUserType>(fullName, pageBase, std::move(activate));
        types_[fullName] = type;
        return type;
    };
    page(L"Kivotos.AboutPage", [] { return ActivatePage<AboutPage>(nullptr); });
    AddStatusMember<ExitConfirmationPage>(page(L"Kivotos.ExitConfirmationPage",
                                               [] { return ActivatePage<ExitConfirmationPage>(nullptr); }),
                                          exitStatus);
    AddStatusMember<ReloadConfirmationPage>(page(L"Kivotos.ReloadConfirmationPage",
                                                 [] { return ActivatePage<ReloadConfirmationPage>(nullptr); }),
                                            reloadStatus);
    auto foreignSaveStatus = EnumType<ForeignSaveConfirmationStatus>(L"Kivotos.ForeignSaveConfirmationStatus",
                                                                     {{L"Cancel", 0}, {L"Restore", 1}});
    AddStatusMember<ForeignSaveConfirmationPage>(page(L"Kivotos.ForeignSaveConfirmationPage",
                                                      [] {
                                                          return ActivatePage<ForeignSaveConfirmationPage>(nullptr);
                                                      }),
                                                 foreignSaveStatus);
    types_[L"Kivotos.ForeignSaveConfirmationStatus"] = foreignSaveStatus;
    AddStatusMember<OutsideFilesPage>(page(L"Kivotos.OutsideFilesPage",
                                           [] { return ActivatePage<OutsideFilesPage>(nullptr); }),
                                      outsideFilesStatus);
    page(L"Kivotos.MainWindowControl", [] { return ActivatePage<MainWindowControl>(nullptr); });
    page(L"Kivotos.MessagePage", [] { return ActivatePage<MessagePage>(nullptr, L"", L""); });
    page(L"Kivotos.NewVirtualHardDiskPage", [] { return ActivatePage<NewVirtualHardDiskPage>(nullptr); });
    page(L"Kivotos.QuickStartPage", [] { return ActivatePage<QuickStartPage>(nullptr, nullptr); });

    types_[L"Kivotos.ExitConfirmationStatus"] = exitStatus;
    types_[L"Kivotos.ReloadConfirmationStatus"] = reloadStatus;
    types_[L"Kivotos.OutsideFilesStatus"] = outsideFilesStatus;
    types_[L"Windows.UI.Xaml.Controls.Page"] = pageBase;
}

// Only the name takes part in the lookup; the kind stored in the TypeName is ignored.
std::shared_ptr<IXamlType> App::GetXamlType(const TypeName& type) const { return GetXamlType(type.Name); }

std::shared_ptr<IXamlType> App::GetXamlType(const winrt::hstring& fullName) const {
    auto found = types_.find(std::wstring_view(fullName));
    // An unknown name is an ordinary result and gives null, not an exception.
    return found == types_.end() ? nullptr : found->second;
}

}  // namespace Kivotos
