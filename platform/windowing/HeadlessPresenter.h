#pragma once
// The presenter of a process without a screen.
#include "Presenter.h"

namespace platform::windowing {

// Draws nothing and remembers nothing: every question about a window is answered by the
// window system itself. The default.
class HeadlessPresenter : public Presenter {};

}  // namespace platform::windowing
