#pragma once
// Leaving this process for another one: a copy of the program outside the app package, and
// the elevated start that this process waits for.
#include <string>

// The files a temporary instance consists of, relative to the program's folder.
inline constexpr const wchar_t* TemporaryInstanceFiles[] = {L"Kivotos.exe", L"resources.pri",
                                                            L"Opal.Xaml.Styles.SunValley.xbf"};

// Copies the program into a new folder under the per-user data folder and returns the folder.
// A failure is shown on the error page and ends the process with its code.
std::wstring PrepareTemporaryInstance();

// Starts the program elevated with `remainder` as its parameters (options are not passed on)
// and waits for it to end; then removes `temporaryFolder` (when not empty) and ends this
// process with 0. Declining the elevation prompt ends it with 0x800704C7 without a page; any
// other failure is shown on the error page and ends it with its code.
[[noreturn]] void RelaunchElevated(const std::wstring& remainder, int showCommand, const std::wstring& temporaryFolder);
