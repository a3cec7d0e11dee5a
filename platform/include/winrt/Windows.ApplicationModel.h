#pragma once
// The app package the process belongs to, as the Windows Runtime presents it.
#include <winrt/base.h>

namespace winrt::Windows::ApplicationModel {

class PackageId {
public:
    hstring Name() const { return name_; }
    hstring FullName() const { return fullName_; }
    hstring FamilyName() const { return familyName_; }

private:
    friend class Package;
    hstring name_, fullName_, familyName_;
};

class Package {
public:
    // Throws hresult_error (APPMODEL_ERROR_NO_PACKAGE) when the process has no package identity.
    static Package Current();
    PackageId Id() const { return id_; }

private:
    PackageId id_;
};

}  // namespace winrt::Windows::ApplicationModel
