#pragma once
// XAML in the program's Win32 windows: starting and ending XAML for the process and for each
// user-interface thread, and the content of a content window's island. Each operation returns
// an HRESULT; platform errors inside are returned as their code, never thrown.
#include <memory>

#include <windef.h>
#include <winrt/Windows.Foundation.h>

HRESULT InitializeXamlHost() noexcept;
HRESULT UninitializeXamlHost() noexcept;
HRESULT InitializeXamlForThread() noexcept;
HRESULT UninitializeXamlForThread() noexcept;

// Puts `element` (or nothing) into the window's island and gives the frame the element's
// light or dark look. E_INVALIDARG for a window that is not a content window.
HRESULT SetWindowXamlContent(HWND window,
                             const std::shared_ptr<winrt::Windows::Foundation::IInspectable>& element) noexcept;
