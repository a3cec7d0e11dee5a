#pragma once
// What the window system remembers of a window's painting, for whoever checks what it showed.
#include <windef.h>

namespace platform::windowing {

struct Fill {
    RECT rect{};
    COLORREF color = 0;
};

}  // namespace platform::windowing
