#pragma once
// GDK key events in the window system's terms: the virtual-key code and the modifiers.
#include <optional>

#include <gtk/gtk.h>
#include <windef.h>

namespace platform::presenters::gtk {

struct TranslatedKey {
    UINT virtualKey = 0;
    UINT modifiers = 0;  // platform::windowing::KeyModifiers
};

// Nothing for keys the window system has no code for, and for a modifier pressed alone.
std::optional<TranslatedKey> TranslateKey(const GdkEventKey& event);

// The GDK key value of a virtual-key code (as the hotkey settings name keys); 0 when unknown.
guint KeyvalOf(UINT virtualKey);

// Whether a key event is Ctrl+Alt with the hotkey `virtualKey` (VK_CANCEL is the Pause/Break
// key, which X calls Break while Ctrl is held).
bool IsCtrlAltHotkey(const GdkEventKey& event, UINT virtualKey);

}  // namespace platform::presenters::gtk
