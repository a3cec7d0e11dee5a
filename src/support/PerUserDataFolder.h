#pragma once
#include <string>

// The program's folder under the user's local application data folder ("Orrery-Lab/Kivotos"
// in it; with package identity, the package's own folder). Computed once per process and
// created when missing; a failure to create it is left for the first use inside it to report.
// Throws hresult_error when the local application data folder cannot be found.
std::wstring GetPerUserDataFolder();
