// Fontconfig's configuration loaded ahead of the first text.
#include "presenters/gtk/FontConfigLoad.h"

#include <fontconfig/fontconfig.h>

namespace platform::presenters::gtk {

// FcInit is safe beside Pango's own first call, which then finds the configuration made. A
// configuration that cannot be loaded is Pango's to report when it asks.
FontConfigLoad::FontConfigLoad() : thread_([] { FcInit(); }) {}

FontConfigLoad::~FontConfigLoad() { thread_.join(); }

}  // namespace platform::presenters::gtk
