#pragma once
// What the control's window shows, for the presenter that draws it: the session's screen
// socket (empty when the machine has none) and the guest's size. The control publishes it when
// its session starts, changes size or ends, and then invalidates its window.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <windef.h>
#include <winuser.h>

#include "host/console/ConsoleService.h"
#include "rdp/HostUsbDevices.h"

namespace platform::rdp {

// A drive the session shares with the guest: under its letter and name, the folder it is.
struct SharedDrive {
    wchar_t Letter = L'C';
    std::string Name;  // as the person reads it: "Home (C:)", "LABEL (D:)"
    std::string Path;
    friend bool operator==(const SharedDrive&, const SharedDrive&) = default;
};

struct ScreenSource {
    std::string Socket;  // VNC for a basic session, SPICE for an enhanced one
    bool Enhanced = false;
    std::int32_t Width = 0, Height = 0;  // the guest's screen, 0 before it is known
    // The control's keyboard settings: key combinations go to the guest always (hook mode 1) or
    // only in full screen (2); with Ctrl+Alt, the hotkeys send Ctrl+Alt+Del and give the
    // keyboard back (virtual-key codes).
    std::int32_t KeyboardHookMode = 2;
    std::int32_t CtrlAltDelHotkey = 0x23;
    std::int32_t FocusReleaseLeftHotkey = 0x25, FocusReleaseRightHotkey = 0x27;
    // An enhanced session's redirection settings.
    bool PlayAudio = false, CaptureAudio = false, Clipboard = false;
    // USB devices: the ones switched on in the device collection, each handed to the guest on its
    // own, and whether one of them plugged in again during the session goes back to the guest.
    std::vector<RedirectedUsbDevice> UsbDevices;
    bool DynamicUsbDevices = false;
    // Drives: exactly the ones shared now (the program's selection, and with DynamicDrives the
    // removable volumes mounted while the session lasts).
    std::vector<SharedDrive> SharedDrives;
    bool DynamicDrives = false;
    // Full screen: the control is in it (its connection bar shows, with the bar's text), and
    // Ctrl+Alt with this key toggles it.
    bool FullScreen = false;
    std::string ConnectionBarText;
    // What the machine behind the session is doing while the person waits (starting, restoring
    // or saving with its progress, paused): shown over its last picture.
    host::GuestScreenStatus Activity;
    std::int32_t FullScreenHotkey = 0x03;
    // Smart cards: this computer's cards reach the guest's reader.
    bool SmartCards = false;
    // The rest of the keyboard's hotkeys: with Ctrl+Alt, each sends its key combination.
    std::int32_t CtrlEscHotkey = 0x24, AltEscHotkey = 0x2D, AltTabHotkey = 0x21, AltShiftTabHotkey = 0x22,
                 AltSpaceHotkey = 0x2E;
    // An enhanced session's redirections that were asked for and this computer cannot offer, in
    // words for the person ("serial ports, printers"); empty when there are none.
    std::string Unavailable;
    // The machine behind the session, by its compute system's name: what a screenshot is called.
    std::string MachineName;
    friend bool operator==(const ScreenSource&, const ScreenSource&) = default;
};

// From any thread. Nothing while the control's window has no session.
std::optional<ScreenSource> ScreenSourceOf(HWND controlWindow);
void PublishScreenSource(HWND controlWindow, std::optional<ScreenSource> source);

// What a person does to the control itself rather than to the guest: the connection bar's
// buttons and the full-screen hotkey. Posted to the control's window from any thread; the
// control acts on it on its own thread.
inline constexpr UINT ControlGestureMessage = WM_USER + 2;
enum class ControlGesture : WPARAM { BarRestore = 1, BarMinimize, BarClose, FullScreenHotkey };
bool PostControlGesture(HWND controlWindow, ControlGesture gesture);

}  // namespace platform::rdp
