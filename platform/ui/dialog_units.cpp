/*
 * Turns tab-separated template text into pixel rectangles and creates windows from them.
 * load_dialog_template looks in a cache first, then parses the resource with base units measured
 * from the dialog font, and create_dialog builds the window and its controls from the result.
 * Font, units and parsed templates sit in one table behind one non-recursive mutex, so functions
 * here release it before calling another that locks it.
 */
#include "platform/ui/dialog_units.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/text.h"
#include "platform/ui/resources.h"

namespace ui {

namespace {

// The units derive from the font and the templates from the units, so a new font must drop both.
struct dialog_tables {
  std::mutex m;
  font_ptr font;
  std::optional<dialog_units> units;
  std::map<std::string, std::shared_ptr<const dialog_template>> templates;
};

dialog_tables& tables() {
  static auto* t = new dialog_tables;
  return *t;
}

struct style_name {
  const char* name;
  DWORD value;
};
constexpr style_name kStyles[] = {
    {"WS_POPUP", WS_POPUP},         {"WS_CHILD", WS_CHILD},           {"WS_VISIBLE", WS_VISIBLE},
    {"WS_DISABLED", WS_DISABLED},   {"WS_CLIPCHILDREN", WS_CLIPCHILDREN}, {"WS_CAPTION", WS_CAPTION},
    {"WS_BORDER", WS_BORDER},       {"WS_SYSMENU", WS_SYSMENU},       {"WS_TABSTOP", WS_TABSTOP},
    {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW}, {"WS_EX_TOPMOST", WS_EX_TOPMOST}, {"WS_EX_APPWINDOW", WS_EX_APPWINDOW},
};

// Empty fields are kept: "a", two tabs and "b" give three pieces, and an empty string gives one
// empty piece. The pieces are views into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// The whole field must be a number. Base 0 lets the prefix choose the radix: "0x10" is 16, but
// "010" is octal 8. The copy provides the terminating zero strtol needs.
std::optional<long> parse_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string text(s);
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 0);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

// Answers the styles and the extended styles named in `s`.
std::optional<std::pair<DWORD, DWORD>> parse_styles(std::string_view s) {
  // Numbers go into the ordinary styles only; an extended style can be given by name alone. One
  // unknown or empty piece rejects the whole field.
  DWORD style = 0, ex = 0;
  for (std::string_view part : split(s, '|')) {
    if (auto n = parse_number(part)) {
      style |= static_cast<DWORD>(*n);
      continue;
    }
    bool known = false;
    for (const style_name& sn : kStyles) {
      if (part != sn.name) continue;
      (part.starts_with("WS_EX_") ? ex : style) |= sn.value;
      known = true;
    }
    if (!known) return std::nullopt;
  }
  return std::make_pair(style, ex);
}

// The caller must have checked that `f` has four fields from `at` on. Position and size become
// edges before scaling, so neighbours that touch in dialog units also touch in pixels. With
// base.cx 7, x 1 and width 1 give edges 1.75 and 3.5, rounded to 2 and 4, and a control starting
// at unit 2 begins at pixel 4 too.
std::optional<RECT> parse_rect(const std::vector<std::string_view>& f, size_t at, dialog_units base) {
  long v[4];
  for (size_t i = 0; i < 4; ++i) {
    auto n = parse_number(f[at + i]);
    // The 16-bit range keeps the sums of position and size below well within int.
    if (!n || *n < -32768 || *n > 32767) return std::nullopt;
    v[i] = *n;
  }
  const int x = static_cast<int>(v[0]), y = static_cast<int>(v[1]);
  return map_dialog_rect(RECT{x, y, x + static_cast<int>(v[2]), y + static_cast<int>(v[3])}, base);
}

// Halves round away from zero: 10 units at 7/4 are 17.5, giving 18, and -10 gives -18.
int scale(int v, int num, int den) { return static_cast<int>(std::lround(static_cast<double>(v) * num / den)); }

}  // namespace

dialog_units base_units_of(const font_ptr& f) {
  // Scale 1 is given explicitly so that the measuring surface does not follow the screen's scale.
  memory_dc measure(1, 1, 1);
  measure.select_font(f);
  const SIZE s = measure.text_extent(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Dividing by 26 gives twice the mean width of the 52 letters; adding 1 before halving rounds
  // it. A width of 338 gives 13, then 14 / 2 = 7, for a mean of 6.5.
  return dialog_units{(s.cx / 26 + 1) / 2, s.cy};
}

// Templates already handed out stay alive through their shared pointers and keep their old pixels.
void set_dialog_font(font_ptr f) {
  std::lock_guard<std::mutex> g(tables().m);
  tables().font = std::move(f);
  tables().units.reset();
  tables().templates.clear();
}

font_ptr dialog_font() {
  std::lock_guard<std::mutex> g(tables().m);
  // Height 0 makes the size count in tenths of a point: 90 is 9 points, 12 pixels at 96 dpi.
  if (!tables().font) tables().font = create_font(font_desc{choose_ui_face({}).face, 0, 90});
  return tables().font;
}

dialog_units dialog_base_units() {
  // Fetched before the lock is taken, because dialog_font locks the same mutex.
  font_ptr f = dialog_font();
  std::lock_guard<std::mutex> g(tables().m);
  if (!tables().units) tables().units = base_units_of(f);
  return *tables().units;
}

RECT map_dialog_rect(const RECT& u, dialog_units base) {
  return RECT{scale(u.left, base.cx, 4), scale(u.top, base.cy, 8), scale(u.right, base.cx, 4),
              scale(u.bottom, base.cy, 8)};
}

// Answers the first match if an id occurs twice. The pointer goes into `controls`, so it is valid
// only while the template lives and that vector is unchanged.
const dialog_control* dialog_template::control(UINT id) const {
  for (const dialog_control& c : controls)
    if (c.id == id) return &c;
  return nullptr;
}

// All or nothing: one bad record rejects the whole text. Exactly one dialog record is required,
// but it may stand after the controls.
std::optional<dialog_template> parse_dialog_template(std::string_view text, dialog_units base) {
  dialog_template t;
  bool have_dialog = false;
  for (std::string_view line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string_view> f = split(line, '\t');
    if (f[0] == "dialog") {
      // The record name, four numbers and the styles make six fields, the caption a seventh. A tab
      // inside the caption would make an eighth and reject the template.
      if (have_dialog || f.size() < 6 || f.size() > 7) return std::nullopt;
      auto r = parse_rect(f, 1, base);
      auto s = parse_styles(f[5]);
      if (!r || !s) return std::nullopt;
      t.rect = *r;
      t.style = s->first;
      t.ex_style = s->second;
      if (f.size() == 7) t.caption = platform::utf8_to_utf16(f[6]);
      have_dialog = true;
    } else if (f[0] == "control") {
      if (f.size() < 8 || f.size() > 9) return std::nullopt;
      auto id = parse_number(f[1]);
      auto r = parse_rect(f, 3, base);
      auto s = parse_styles(f[7]);
      if (!id || *id < 0 || *id > 0xFFFF || !r || !s || f[2].empty()) return std::nullopt;
      dialog_control c;
      c.id = static_cast<UINT>(*id);
      c.class_name = platform::utf8_to_utf16(f[2]);
      c.rect = *r;
      c.style = s->first;
      if (f.size() == 9) c.text = platform::utf8_to_utf16(f[8]);
      t.controls.push_back(std::move(c));
    } else {
      return std::nullopt;
    }
  }
  if (!have_dialog) return std::nullopt;
  return t;
}

// The lock is not held while parsing, since dialog_base_units takes it. Two threads may therefore
// parse the same template; emplace keeps the first one stored and both get that. Failures are not
// cached, so a later call tries again.
std::shared_ptr<const dialog_template> load_dialog_template(const std::string& name) {
  {
    std::lock_guard<std::mutex> g(tables().m);
    auto it = tables().templates.find(name);
    if (it != tables().templates.end()) return it->second;
  }
  std::span<const uint8_t> bytes = find_resource("DIALOG", name);
  if (bytes.empty()) return nullptr;
  auto parsed = parse_dialog_template(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), dialog_base_units());
  if (!parsed) return nullptr;
  auto shared = std::make_shared<const dialog_template>(std::move(*parsed));
  std::lock_guard<std::mutex> g(tables().m);
  return tables().templates.emplace(name, shared).first->second;
}

const std::u16string& dialog_class() {
  static const std::u16string name = u"#32770";
  return name;
}

HWND create_dialog(const std::string& name, HWND parent, message_handler* handler, LPARAM param) {
  auto t = load_dialog_template(name);
  return t ? create_dialog_indirect(*t, parent, handler, param) : nullptr;
}

HWND create_dialog_indirect(const dialog_template& t, HWND parent, message_handler* handler, LPARAM param) {
  register_class(window_class{dialog_class(), nullptr, 0, nullptr, RGB(255, 255, 255)});
  // Shown only after WM_INITDIALOG, as a dialog manager does.
  const DWORD style = t.style & ~WS_VISIBLE;
  HWND dlg = create_window_ex(t.ex_style, dialog_class(), t.caption, style, t.rect.left, t.rect.top, t.rect.width(),
                              t.rect.height(), parent, 0, nullptr, handler);
  if (!dlg) return nullptr;
  // The controls are created before WM_INITDIALOG is sent, so the handler can already reach them
  // there.
  for (const dialog_control& c : t.controls) {
    if (!is_class_registered(c.class_name)) continue;
    create_window_ex(0, c.class_name, c.text, c.style | WS_CHILD, c.rect.left, c.rect.top, c.rect.width(),
                     c.rect.height(), dlg, c.id);
  }
  send_message(dlg, WM_INITDIALOG, 0, param);
  // The handler may destroy the dialog during WM_INITDIALOG, so the handle is checked again before
  // it is shown and before it is answered.
  if (is_window(dlg) && (t.style & WS_VISIBLE)) show_window(dlg, SW_SHOW);
  return is_window(dlg) ? dlg : nullptr;
}

}  // namespace ui
