/*
 * Declares the window manager side of the Win32 API: macros with the numeric codes, plain records,
 * and prototypes that callers reach through opaque handles. A program fills a WNDCLASSEXW and
 * registers it, then creates windows whose messages travel as MSG records from the thread's queue
 * through DispatchMessageW into the class's WNDPROC. Message parameters are untyped words, so the
 * message number decides whether lParam is a packed point, a flag set or a pointer to one of the
 * records below. The prototypes carry the exception contract: noexcept is left off calls through
 * which a window procedure may throw.
 */
#pragma once
// The window manager: classes, windows, message queues, timers, properties, geometry, DPI,
// monitors, activation and focus, the system menu, cursors and icons.
//
// Calls that run window procedures (sending, dispatching, creating, destroying, moving,
// showing, activating) let an exception thrown by a window procedure leave through them.
#include <windef.h>
#include <wingdi.h>

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void(CALLBACK*)(HWND, UINT, UINT_PTR, DWORD);

// Carries a 16-bit number in a string pointer. The WORD cast drops higher bits, so 0x17F00 becomes
// 0x7F00, and the result must never be dereferenced.
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
// Lets the ATOM from RegisterClassExW stand where a class name string is expected.
#define MAKEINTATOM(i) MAKEINTRESOURCEW(i)
// Tests whether a name is really a number: 0x7F00 >> 16 is 0, while a real string lies above the
// first 64 KB. Null passes this test too, so handle null first where it has its own meaning.
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

// The cast to short restores the sign, which matters on monitors left of or above the primary one.
// A low word of 0xFFF6 gives -10 here, while LOWORD alone would give 65526.
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
// Reads the high word the same way: an lParam of 0x0014FFF6 holds y = 20 and x = -10.
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))

// ---- Messages ----
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
// Ends a message loop: GetMessageW returns 0 when it retrieves this message, so it is not
// dispatched to a window procedure.
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_ENDSESSION 0x0016
#define WM_SHOWWINDOW 0x0018
// lParam of WM_QUERYENDSESSION and WM_ENDSESSION
#define ENDSESSION_CLOSEAPP 0x00000001
// These are bits that can be combined, so test them with & rather than comparing the whole lParam.
#define ENDSESSION_CRITICAL 0x40000000
#define ENDSESSION_LOGOFF 0x80000000
#define WM_WININICHANGE 0x001A
// Same number as WM_WININICHANGE, so a switch cannot have a case for both names.
#define WM_SETTINGCHANGE WM_WININICHANGE
#define WM_ACTIVATEAPP 0x001C
#define WM_CANCELMODE 0x001F
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_GETMINMAXINFO 0x0024
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_STYLECHANGING 0x007C
#define WM_STYLECHANGED 0x007D
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_NCACTIVATE 0x0086
#define WM_NCMOUSEMOVE 0x00A0
#define WM_NCLBUTTONDOWN 0x00A1
// The FIRST and LAST names are inclusive bounds for the filter arguments of GetMessageW and
// PeekMessageW. This one equals WM_KEYDOWN, so it cannot be a second case label beside it.
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_KEYLAST 0x0109
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_INITMENU 0x0116
#define WM_INITMENUPOPUP 0x0117
#define WM_MENUCHAR 0x0120
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
// Unlike the button and move messages, the wheel message gives its point in screen coordinates;
// convert it with ScreenToClient before comparing it with client positions.
#define WM_MOUSEWHEEL 0x020A
#define WM_MOUSELAST 0x020E
#define WM_DPICHANGED 0x02E0
// Numbers from here up to 0x7FFF belong to the window class that defines them, so the same number
// can mean different things to two classes. Messages shared across an application's classes start
// at WM_APP.
#define WM_USER 0x0400
#define WM_APP 0x8000

// WM_ACTIVATE
#define WA_INACTIVE 0
// The state is in the low word of wParam; the high word tells whether the window is minimized.
// Compare LOWORD(wParam), not the whole value.
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

// WM_SIZE
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

// WM_SETICON / WM_GETICON
#define ICON_SMALL 0
#define ICON_BIG 1

// WM_MENUCHAR
#define MNC_IGNORE 0
#define MNC_CLOSE 1
#define MNC_EXECUTE 2
#define MNC_SELECT 3

// WM_MOUSEACTIVATE results
#define MA_ACTIVATE 1
#define MA_ACTIVATEANDEAT 2
#define MA_NOACTIVATE 3
#define MA_NOACTIVATEANDEAT 4

// Hit-test codes
#define HTCLIENT 1
#define HTCAPTION 2
#define HTCLOSE 20

// Mouse key states
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010

// WM_SYSCOMMAND
#define SC_SIZE 0xF000
// The low four bits of wParam are used by the system, so mask them before comparing: 0xF012 &
// 0xFFF0 is 0xF010, which is SC_MOVE.
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_KEYMENU 0xF100
#define SC_RESTORE 0xF120

// Dialog results
#define IDOK 1
#define IDCANCEL 2

// Virtual keys
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_F1 0x70
// Function keys are numbered in sequence from VK_F1, so Fn is VK_F1 + n - 1: F4 is 0x70 + 3 =
// 0x73.
#define VK_F4 0x73
#define VK_F10 0x79

// ---- Styles ----
#define WS_OVERLAPPED 0x00000000L
// Uses bit 31, so a style read through the signed LONG of GetWindowLongW is negative when this is
// set. Test the bit with &, not the sign or size of the value.
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
// Two bits at once, WS_BORDER | WS_DLGFRAME. A window with just a border also gives a nonzero
// result for style & WS_CAPTION, so compare that result with WS_CAPTION itself.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
// This bit and the next are shared with WS_GROUP and WS_TABSTOP. Which meaning applies depends on
// the window: the box meanings belong to windows with a caption, the others to controls in a
// dialog.
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_SIZEBOX WS_THICKFRAME
// Comes to 0x00CF0000. WS_VISIBLE is not part of it, so a window created with this style alone
// stays hidden until it is shown.
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)

// Extended styles live in their own word and reuse the bit values of the plain styles:
// WS_EX_LAYERED equals WS_SYSMENU. Passing one in the other's argument compiles but sets an
// unrelated style.
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_APPWINDOW 0x00040000L
#define WS_EX_LAYERED 0x00080000L
#define WS_EX_NOREDIRECTIONBITMAP 0x00200000L
#define WS_EX_NOACTIVATE 0x08000000L

// Class styles
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_GLOBALCLASS 0x4000

// The smallest int, -2147483648. It is a marker rather than a coordinate, so check for it before
// doing arithmetic on a position or size.
#define CW_USEDEFAULT (static_cast<int>(0x80000000))

#define HWND_DESKTOP (static_cast<HWND>(nullptr))
#define HWND_TOP (reinterpret_cast<HWND>(0))
// These special values are markers for particular parameters, not windows. HWND_TOP and
// HWND_DESKTOP are both null, so the parameter they are passed to decides the meaning.
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))
#define HWND_TOPMOST (reinterpret_cast<HWND>(-1))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(-2))
#define HWND_MESSAGE (reinterpret_cast<HWND>(-3))
#define HWND_BROADCAST (reinterpret_cast<HWND>(0xFFFF))

// Window longs
#define GWLP_WNDPROC (-4)
// Predefined slots have negative indexes; zero and above address the extra bytes reserved by
// cbWndExtra. Slots with the GWLP_ prefix hold pointer-sized values and need the LongPtr
// functions, since a 32-bit LONG would cut a 64-bit pointer.
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)

// GetAncestor / GetWindow
#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
#define GW_ENABLEDPOPUP 6

// ShowWindow
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// SetWindowPos
#define SWP_NOSIZE 0x0001
// Most of these flags switch a part of the operation off, so flags of 0 move, resize, reorder and
// activate at once. To change just the z-order without activating, pass SWP_NOSIZE | SWP_NOMOVE |
// SWP_NOACTIVATE, which is 0x0013.
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
// Needed after changing frame styles through SetWindowLongPtrW, because the cached frame is not
// recalculated until a SetWindowPos call asks for it.
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOCOPYBITS 0x0100
#define SWP_NOOWNERZORDER 0x0200
#define SWP_NOSENDCHANGING 0x0400
#define SWP_ASYNCWINDOWPOS 0x4000

// Message retrieval and waiting
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002
#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_RAWINPUT 0x0400
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY | QS_RAWINPUT)
// Comes to 0x04BF. It differs from QS_ALLINPUT, 0x04FF, by QS_SENDMESSAGE alone, so a wait with
// this mask is not woken by a message sent from another thread.
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)
#define MWMO_WAITALL 0x0001
#define MWMO_ALERTABLE 0x0002
// Without this flag a wait can sleep although the queue holds input, because input that an earlier
// peek has already seen no longer counts as new.
#define MWMO_INPUTAVAILABLE 0x0004

// System metrics
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CXMIN 28
#define SM_CYMIN 29
#define SM_CXSIZE 30
#define SM_CYSIZE 31
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXSIZEFRAME SM_CXFRAME
#define SM_CYSIZEFRAME SM_CYFRAME
#define SM_CXMINTRACK 34
#define SM_CYMINTRACK 35
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CYSMCAPTION 51
#define SM_CXMAXTRACK 59
#define SM_CYMAXTRACK 60
#define SM_CXMAXIMIZED 61
#define SM_CYMAXIMIZED 62
#define SM_CMONITORS 80
#define SM_CXPADDEDBORDER 92

// The DPI at which one unit is one pixel. Scale by dpi / 96: at 144 DPI a length of 200 becomes
// 200 * 144 / 96 = 300 pixels.
#define USER_DEFAULT_SCREEN_DPI 96

#define DPI_AWARENESS_CONTEXT_UNAWARE (reinterpret_cast<DPI_AWARENESS_CONTEXT>(-1))
#define DPI_AWARENESS_CONTEXT_SYSTEM_AWARE (reinterpret_cast<DPI_AWARENESS_CONTEXT>(-2))
#define DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE (reinterpret_cast<DPI_AWARENESS_CONTEXT>(-3))
#define DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 (reinterpret_cast<DPI_AWARENESS_CONTEXT>(-4))

// Monitors
#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001
#define MONITOR_DEFAULTTONEAREST 0x00000002
#define MONITORINFOF_PRIMARY 0x00000001
#define ENUM_CURRENT_SETTINGS (static_cast<DWORD>(-1))
#define ENUM_REGISTRY_SETTINGS (static_cast<DWORD>(-2))

// Menus
#define MF_BYCOMMAND 0x00000000L
// MF_BYCOMMAND, MF_ENABLED and MF_STRING are all zero, so they cannot be tested with &. Their
// meaning is the absence of MF_BYPOSITION, of the grayed and disabled bits, and of MF_SEPARATOR.
#define MF_BYPOSITION 0x00000400L
#define MF_ENABLED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_STRING 0x00000000L
#define MF_SEPARATOR 0x00000800L

// Resources, cursors, icons
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_HAND MAKEINTRESOURCEW(32649)
// Has the same number as IDC_ARROW; whether it names an icon or a cursor depends on the loading
// function it is given to.
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x00000000
#define LR_DEFAULTSIZE 0x00000040
#define LR_SHARED 0x00008000

// System colours (class background brushes are given as colour index + 1)
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
// The offset of one keeps colour index 0 distinct from a null brush; this colour is passed as 16.
#define COLOR_BTNFACE 15

// SystemParametersInfoW
#define SPI_GETWORKAREA 0x0030

// Key state bits of keyboard message lParam
#define KF_EXTENDED 0x0100
// These bits apply to HIWORD(lParam), not to lParam itself: KF_UP is 0x8000 there, which is bit 31
// of the full value.
#define KF_ALTDOWN 0x2000
#define KF_REPEAT 0x4000
#define KF_UP 0x8000

// ---- Records ----
struct MSG {
    // Null for messages put in the queue by PostThreadMessageW. They have no window procedure to
    // go to, so the loop must handle them before dispatching.
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

struct WNDCLASSEXW {
    // Set to sizeof(WNDCLASSEXW) before the record is passed in.
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    // Either a string or an atom made with MAKEINTATOM, so check IS_INTRESOURCE before reading it
    // as text.
    LPCWSTR lpszClassName;
    HICON hIconSm;
};
using LPWNDCLASSEXW = WNDCLASSEXW*;

// The geometry runs cy, cx, y, x, the reverse of the CreateWindowExW arguments. Fill it by field
// name, since a positional initializer in argument order would swap position and size without a
// compile error.
struct CREATESTRUCTW {
    // The last argument of CreateWindowExW, passed through untouched. It is the usual way to hand
    // an object to its window procedure, which can keep it under GWLP_USERDATA.
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};
using LPCREATESTRUCTW = CREATESTRUCTW*;

// The position and size count only where flags lacks SWP_NOMOVE and SWP_NOSIZE. A handler of
// WM_WINDOWPOSCHANGING may edit the fields to alter the pending change.
struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
};
using LPWINDOWPOS = WINDOWPOS*;

// Arrives with defaults already filled in, so a WM_GETMINMAXINFO handler overwrites just the
// limits it wants to change.
struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};
using LPMINMAXINFO = MINMAXINFO*;

struct WINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};
using LPWINDOWPLACEMENT = WINDOWPLACEMENT*;

struct STYLESTRUCT {
    DWORD styleOld;
    DWORD styleNew;
};
using LPSTYLESTRUCT = STYLESTRUCT*;

struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
using LPMONITORINFO = MONITORINFO*;

// Inherits MONITORINFO, so its address converts to LPMONITORINFO without a cast. Set cbSize to the
// size of this larger record; that is how GetMonitorInfoW knows that szDevice is there to fill.
struct MONITORINFOEXW : MONITORINFO {
    WCHAR szDevice[CCHDEVICENAME];
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

// ---- Classes and window procedures ----
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) noexcept;
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) noexcept;
BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, LPWNDCLASSEXW windowClass) noexcept;
int GetClassNameW(HWND window, LPWSTR className, int maxCount) noexcept;
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Windows ----
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window) noexcept;
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) noexcept;
HWND GetParent(HWND window) noexcept;
HWND GetAncestor(HWND window, UINT flags) noexcept;
HWND GetWindow(HWND window, UINT command) noexcept;
BOOL IsChild(HWND parent, HWND window) noexcept;

LONG_PTR GetWindowLongPtrW(HWND window, int index) noexcept;
// Returns the previous value, so 0 can mean either failure or a slot that held 0. When replacing
// GWLP_WNDPROC, keep the result and forward messages to it through CallWindowProcW.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG GetWindowLongW(HWND window, int index) noexcept;
LONG SetWindowLongW(HWND window, int index, LONG value);

BOOL SetWindowTextW(HWND window, LPCWSTR text);
// maxCount includes the terminating null, so a buffer for a text of 5 characters needs a count of
// 6.
int GetWindowTextW(HWND window, LPWSTR text, int maxCount);
int GetWindowTextLengthW(HWND window);

BOOL SetPropW(HWND window, LPCWSTR name, HANDLE data) noexcept;
HANDLE GetPropW(HWND window, LPCWSTR name) noexcept;
HANDLE RemovePropW(HWND window, LPCWSTR name) noexcept;

// ---- Messages and queues ----
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
void PostQuitMessage(int exitCode) noexcept;
// Despite BOOL there are three outcomes: positive for a message, 0 for WM_QUIT and -1 for an
// error. A loop that tests for nonzero would treat the error as a message.
BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL WaitMessage();
BOOL TranslateMessage(const MSG* message) noexcept;
LRESULT DispatchMessageW(const MSG* message);
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) noexcept;
// The flags argument replaces the waitAll of the shorter form and sits last, so arguments cannot
// be carried over by position. Queue input is reported as the index after the last handle: with 2
// handles, WAIT_OBJECT_0 + 2.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags) noexcept;
DWORD GetQueueStatus(UINT flags) noexcept;
// The top bit means the key is down, which makes the SHORT negative; the lowest bit is the toggle
// state.
SHORT GetKeyState(int virtualKey) noexcept;

// With a null window the id passed in does not name the new timer; keep the returned id for
// KillTimer.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) noexcept;
BOOL KillTimer(HWND window, UINT_PTR id) noexcept;

// ---- Visibility, painting ----
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window) noexcept;
BOOL IsIconic(HWND window) noexcept;
BOOL IsZoomed(HWND window) noexcept;
BOOL UpdateWindow(HWND window);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) noexcept;
BOOL ValidateRect(HWND window, const RECT* rect) noexcept;
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) noexcept;
HDC GetDC(HWND window) noexcept;
int ReleaseDC(HWND window, HDC dc) noexcept;
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) noexcept;
DWORD GetSysColor(int index) noexcept;

// ---- Geometry ----
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND window, LPRECT rect) noexcept;
BOOL GetClientRect(HWND window, LPRECT rect) noexcept;
BOOL ClientToScreen(HWND window, LPPOINT point) noexcept;
BOOL ScreenToClient(HWND window, LPPOINT point) noexcept;
BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement) noexcept;
BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement);
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) noexcept;
BOOL AdjustWindowRectExForDpi(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle, UINT dpi) noexcept;
BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) noexcept;
BOOL OffsetRect(LPRECT rect, int dx, int dy) noexcept;
BOOL InflateRect(LPRECT rect, int dx, int dy) noexcept;
// The left and top edges are inside, the right and bottom are not: a rectangle from 0,0 to 10,10
// contains 9,9 but not 10,10.
BOOL PtInRect(const RECT* rect, POINT point) noexcept;
BOOL IsRectEmpty(const RECT* rect) noexcept;

// ---- DPI and monitors ----
UINT GetDpiForWindow(HWND window) noexcept;
UINT GetDpiForSystem() noexcept;
int GetSystemMetrics(int index) noexcept;
int GetSystemMetricsForDpi(int index, UINT dpi) noexcept;
BOOL SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT context) noexcept;
// Returns the previous context; pass it back afterwards to limit the change to one stretch of
// code.
DPI_AWARENESS_CONTEXT SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT context) noexcept;
HMONITOR MonitorFromWindow(HWND window, DWORD flags) noexcept;
HMONITOR MonitorFromPoint(POINT point, DWORD flags) noexcept;
HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags) noexcept;
BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) noexcept;
BOOL EnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeNumber, DEVMODEW* mode) noexcept;
BOOL SystemParametersInfoW(UINT action, UINT uiParam, PVOID pvParam, UINT winIni) noexcept;

// ---- Activation, focus, enable state ----
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window) noexcept;
HWND SetFocus(HWND window);
HWND GetFocus() noexcept;
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow() noexcept;
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow() noexcept;

// ---- System menu ----
HMENU GetSystemMenu(HWND window, BOOL revert) noexcept;
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) noexcept;
// Deleting by position moves the later items down, so delete several from the highest position to
// the lowest.
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) noexcept;
int GetMenuItemCount(HMENU menu) noexcept;
UINT GetMenuItemID(HMENU menu, int position) noexcept;
UINT GetMenuState(HMENU menu, UINT item, UINT flags) noexcept;

// ---- Cursors and icons ----
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) noexcept;
HICON LoadIconW(HINSTANCE instance, LPCWSTR name) noexcept;
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height, UINT flags) noexcept;
// Meant for icons the caller owns; one loaded with LR_SHARED or LoadIconW must not be destroyed
// here.
BOOL DestroyIcon(HICON icon) noexcept;
HCURSOR SetCursor(HCURSOR cursor) noexcept;
