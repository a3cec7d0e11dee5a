#pragma once
// "Opal.Xaml.ContentWindow": the window class whose every window hosts one XAML island.
// Create one with CreateWindowExW; the creation parameter is the initial element, lent as
// winrt::get_abi(element), or null for an empty island.
#include <winuser.h>

inline constexpr wchar_t ContentWindowClassName[] = L"Opal.Xaml.ContentWindow";
// The island source of the window; the property holds one reference.
inline constexpr wchar_t XamlWindowSourceProperty[] = L"XamlWindowSource";
// The COLORREF painted behind the island where the frame cannot follow the theme; 0 is black.
inline constexpr wchar_t BackgroundFallbackColorProperty[] = L"BackgroundFallbackColor";

// The window procedure of the class; superclasses call it for the messages they leave.
LRESULT CALLBACK ContentWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The core window of the calling thread, as InitializeXamlForThread found it.
HWND GetThreadCoreWindow() noexcept;
