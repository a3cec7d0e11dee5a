#pragma once
// Package identity. A process has one when its executable lies inside the package's install
// folder, KIVOTOS_HOST_PACKAGE_ROOT; a copy of the executable elsewhere has none, as on
// Windows. By default there is no package.
#include <optional>
#include <string>

namespace platform::host {

inline constexpr const wchar_t* PackageName = L"OrreryLab.Kivotos";
inline constexpr const wchar_t* PackageFamilyName = L"OrreryLab.Kivotos_20240612";

bool ProcessHasPackageIdentity();
// Overrides the environment for this process; nullopt gives the decision back to it.
void ScriptPackageIdentity(std::optional<bool> packaged);

}  // namespace platform::host
