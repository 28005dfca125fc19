// Dialog templates and dialog units: the program's "DIALOG" resources give
// their windows' and controls' places in dialog units, a quarter of the
// dialog font's average character width across and an eighth of its height
// down. The base units are taken once from the dialog font (the
// application's UI font), and each template is converted once, on its first
// load; every dialog made from it then uses those pixels.
//
// A template is UTF-8 text, one record a line, fields separated by tabs;
// "#" starts a comment line:
//   dialog   <x> <y> <cx> <cy> <styles> [<caption>]
//   control  <id> <class> <x> <y> <cx> <cy> <styles> [<text>]
// Styles are WS_* names joined by "|", hexadecimal numbers, or 0. A control
// becomes a child window only when its class is registered; otherwise it is
// a record its dialog reads (a place and a caption) and never shown.
//
// UI thread for create_dialog; the tables are shared and locked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/window.h"

namespace ui {

// Pixels of 4 horizontal and 8 vertical dialog units.
struct dialog_units {
  int cx = 0;
  int cy = 0;
  friend bool operator==(const dialog_units&, const dialog_units&) = default;
};

// The units a font gives: the mean width of the 52 Latin letters, rounded as
// GetDialogBaseUnits does, and the font's line height.
dialog_units base_units_of(const font_ptr& f);

// The font dialogs convert with. Set it once at start-up, before the first
// dialog; without one, 9 points of the layer's UI face. Setting it again
// forgets the converted templates (tests).
void set_dialog_font(font_ptr f);
font_ptr dialog_font();
dialog_units dialog_base_units();

// MapDialogRect: each edge scaled and rounded to the nearest pixel.
RECT map_dialog_rect(const RECT& units, dialog_units base);

struct dialog_control {
  UINT id = 0;
  std::u16string class_name;
  std::u16string text;
  RECT rect;  // pixels, in the dialog's client area
  DWORD style = 0;
};

struct dialog_template {
  RECT rect;  // pixels; left and top are the dialog's offset
  DWORD style = 0;
  DWORD ex_style = 0;
  std::u16string caption;
  std::vector<dialog_control> controls;
  const dialog_control* control(UINT id) const;
};

// nullopt for text that is not a template (no dialog record, a bad field).
std::optional<dialog_template> parse_dialog_template(std::string_view text, dialog_units base);
// The "DIALOG" resource `name`, converted on its first load with
// dialog_base_units(); nullptr when missing or malformed.
std::shared_ptr<const dialog_template> load_dialog_template(const std::string& name);

// The class dialogs are made of.
const std::u16string& dialog_class();
// CreateDialog: the dialog window (hidden unless the template says
// WS_VISIBLE) at the template's place, a child's in the parent's client
// coordinates; then the control windows; then WM_INITDIALOG (wParam 0,
// lParam `param`). `handler` takes the dialog's messages from WM_NCCREATE
// on. nullptr when the template is missing or the window cannot be made.
HWND create_dialog(const std::string& name, HWND parent, message_handler* handler, LPARAM param = 0);
HWND create_dialog_indirect(const dialog_template& t, HWND parent, message_handler* handler, LPARAM param = 0);

}  // namespace ui
