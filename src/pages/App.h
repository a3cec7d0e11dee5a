#pragma once
// The XAML application object. Making it starts the XAML host for the process on the calling
// thread; it supplies the type metadata of the program's pages, of the two confirmation
// answers and of the pages' Status members.
#include <map>
#include <memory>
#include <string>

#include <winrt/Windows.UI.Xaml.Interop.h>

namespace Kivotos {

class App final : public winrt::implements<App, winrt::Windows::Foundation::IInspectable>,
                  public winrt::Windows::UI::Xaml::Markup::IXamlMetadataProvider {
public:
    // Runs InitializeXamlHost; startup goes on whatever it returned (HostStartResult).
    App();

    HRESULT HostStartResult() const noexcept { return hostStart_; }

    // Tells the application to exit, once; startup then ends the XAML host.
    void Exit() noexcept { exited_ = true; }
    bool Exited() const noexcept { return exited_; }

    std::shared_ptr<winrt::Windows::UI::Xaml::Markup::IXamlType> GetXamlType(
        const winrt::Windows::UI::Xaml::Interop::TypeName& type) const override;
    std::shared_ptr<winrt::Windows::UI::Xaml::Markup::IXamlType> GetXamlType(
        const winrt::hstring& fullName) const override;

private:
    HRESULT hostStart_;
    bool exited_ = false;
    std::map<std::wstring, std::shared_ptr<winrt::Windows::UI::Xaml::Markup::IXamlType>, std::less<>> types_;
};

}  // namespace Kivotos
