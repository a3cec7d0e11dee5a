#pragma once
// The program's texts by resource key ("Messages/ErrorInstructionText",
// "QuickStartPage/GridTitleTextBlock/Text", ...), from the resource file beside the program.
// Any thread may ask. A resource file that cannot be read raises its hresult_error.
#include <winrt/base.h>

// The first text of the key, or `fallback` when the key is unknown.
winrt::hstring GetLocalizedString(const winrt::hstring& key, const winrt::hstring& fallback);
// The first text of the key, or the key itself when it is unknown.
winrt::hstring GetLocalizedStringOrKey(const winrt::hstring& key);
