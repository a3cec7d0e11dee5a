#include "windowing/ColorScheme.h"

#include "windowing/WindowSystem.h"

namespace platform::windowing {

using namespace detail;

namespace {

// Lives as long as the process: threads read it when they get to the message.
constexpr wchar_t ImmersiveColorSet[] = L"ImmersiveColorSet";

}  // namespace

ColorScheme GetColorScheme() noexcept {
    Lock lock(GlobalState().mutex);
    return GlobalState().scheme;
}

void SetColorScheme(ColorScheme scheme) {
    auto& state = GlobalState();
    std::vector<HWND> topLevel;
    {
        Lock lock(state.mutex);
        if (state.scheme == scheme) return;
        state.scheme = scheme;
        for (auto& [value, window] : state.windows)
            if (!(window->style & WS_CHILD)) topLevel.push_back(window->handle);
    }
    TellPresenter([&](Presenter& p) { p.ColorSchemeChanged(scheme == ColorScheme::Dark); });
    for (HWND window : topLevel) Deliver(window, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(ImmersiveColorSet));
}

}  // namespace platform::windowing
