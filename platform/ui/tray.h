// Icons in the desktop's notification area (the tray). A window adds an icon
// under an identifier of its own, changes its picture and tip, and removes
// it. Mouse input on the icon reaches the window as a posted message: the
// icon's callback message with the identifier in wParam and the mouse
// message (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP,
// WM_MBUTTONDOWN, WM_MBUTTONUP) in lParam; the cursor position is the
// pointer's at that moment (get_cursor_pos), so a menu opens under it.
// Double clicks come as two presses; no mouse moves are reported.
//
// The GTK back end speaks one of two protocols, chosen once per added icon in
// tray_gtk.cpp:
// - XEmbed (the freedesktop.org system tray, through GtkStatusIcon) when a
//   tray owns the screen's "_NET_SYSTEM_TRAY_S<n>" selection. The icon moves
//   into a new tray by itself when the tray is restarted.
// - StatusNotifierItem over D-Bus when there is no such tray but a
//   StatusNotifierWatcher is on the session bus (desktops without XEmbed
//   trays). The host's Activate is a left click, ContextMenu a right click
//   and SecondaryActivate a middle click, each a press and a release at the
//   point the host names. A restarted watcher hears of the icon again.
// Either way the owner need not add the icon again after a restart of the
// desktop's tray (doing so does no harm).
// - Neither: XEmbed, which docks once a tray appears.
//
// The headless back end keeps the icons in a table that tests read, and
// takes injected clicks.
//
// UI thread only (the thread that runs the GTK back end). Remove an icon
// before its window goes; a click on the icon of a destroyed window is
// dropped.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/image.h"
#include "platform/ui/types.h"

namespace ui {

// Which members of tray_icon a call takes.
constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;

// The tip is cut to this many characters (a 128-character field, terminated).
constexpr size_t kTrayTipMax = 127;

struct tray_icon {
  HWND window = nullptr;
  UINT id = 0;
  UINT flags = 0;             // NIF_*
  UINT callback_message = 0;  // with NIF_MESSAGE; 0: the window gets no input
  image_ptr icon;             // with NIF_ICON; nullptr or empty shows nothing
  std::u16string tip;         // with NIF_TIP
};

// False when the window does not exist or already has an icon of that id.
bool add_tray_icon(const tray_icon& icon);
// Changes the members named by icon.flags; false for an unknown icon.
bool modify_tray_icon(const tray_icon& icon);
// False for an unknown icon.
bool delete_tray_icon(HWND window, UINT id);
// The icon exists and the desktop shows it now (a tray embeds it or a
// notifier host watches it); the headless back end shows every icon.
bool tray_icon_shown(HWND window, UINT id);

namespace headless {
struct tray_icon_state {
  HWND window = nullptr;
  UINT id = 0;
  UINT callback_message = 0;
  image_ptr icon;
  std::u16string tip;
};
// The icons shown now, in the order they were added.
std::vector<tray_icon_state> tray_icons();
// The user presses and releases a button (0 left, 1 right, 2 middle) on the
// icon at `screen`: the two messages are posted. False for an unknown icon.
bool tray_click(HWND window, UINT id, int button, POINT screen);
}  // namespace headless

}  // namespace ui
