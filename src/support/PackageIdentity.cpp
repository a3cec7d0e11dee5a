#include "support/PackageIdentity.h"

#include <winrt/Windows.ApplicationModel.h>

bool HasPackageIdentity() {
    static const bool hasIdentity = [] {
        try {
            winrt::Windows::ApplicationModel::Package::Current();
            return true;
        } catch (...) {
            // Asking for the package of a process without one raises; that is the answer.
            return false;
        }
    }();
    return hasIdentity;
}
