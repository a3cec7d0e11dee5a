#pragma once
// The system's light or dark colour scheme for apps, which the page theme follows.
namespace platform::windowing {

enum class ColorScheme { Light, Dark };

ColorScheme GetColorScheme() noexcept;

// Switches the scheme; when it changes, every top-level window receives WM_SETTINGCHANGE
// with wParam 0 and lParam naming "ImmersiveColorSet", on its own thread.
void SetColorScheme(ColorScheme scheme);

}  // namespace platform::windowing
