// The standard controls, drawn by the layer itself so that they look and
// behave the same in both back ends: the edit control, the report list, the
// tooltip control, popup menus and the file chooser. Desktop services that
// later issues add (clipboard with own formats, drag and drop, tray icon,
// opening files with their default program) get their own headers beside
// this one; the edit control reaches the clipboard through
// set_clipboard_handler only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/window.h"

namespace ui {

// ---- edit ("Edit") ----------------------------------------------------------------
// Created with create_window_ex(…, edit_class(), …) as a child; notifies its
// parent with WM_COMMAND (MAKEWPARAM(id, EN_*), hwnd).
const std::u16string& edit_class();
constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_CENTER = 0x0001;
constexpr DWORD ES_RIGHT = 0x0002;
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_READONLY = 0x0800;
constexpr UINT EN_SETFOCUS = 0x0100;
constexpr UINT EN_KILLFOCUS = 0x0200;
constexpr UINT EN_CHANGE = 0x0300;
constexpr UINT EN_MAXTEXT = 0x0501;
constexpr UINT EM_GETSEL = 0x00B0;    // answers MAKELONG(start, end)
constexpr UINT EM_SETSEL = 0x00B1;    // wParam start, lParam end (-1: to the end)
constexpr UINT EM_REPLACESEL = 0x00C2;  // lParam const char16_t*
constexpr UINT EM_LIMITTEXT = 0x00C5;   // wParam characters (0: the default 30000)
constexpr UINT EM_SETREADONLY = 0x00CF;
constexpr UINT EM_GETFIRSTVISIBLELINE = 0x00CE;
// WM_SETFONT's wParam is a `const font_ptr*`; the control keeps a copy.
// WM_COPY puts the selection on the clipboard, as Ctrl+C does; WM_PASTE
// replaces it with the clipboard's text, as Ctrl+V does.
void edit_set_colors(HWND edit, COLORREF text, COLORREF background);
// Texts of the edit's context menu (copy, select all).
void set_edit_menu_texts(const std::u16string& copy, const std::u16string& select_all);

// Where the edits copy to and paste from: the clipboard (clipboard.h) unless
// a handler replaces it; a handler without one of its functions leaves that
// one to the clipboard.
struct clipboard_handler {
  std::function<void(const std::u16string&)> set_text;
  std::function<std::u16string()> get_text;
};
void set_clipboard_handler(clipboard_handler h);

// ---- report list ("SysListView32") -------------------------------------------------
// A list of rows under a column header: the first column shows the item's
// text, the others its sub-item texts. Created with create_window_ex(…,
// list_view_class(), …) as a child; always shown in report form. A click
// selects the row under it (with LVS_EX_FULLROWSELECT anywhere on the row,
// else on the first column), Ctrl+click toggles a row (not with
// LVS_SINGLESEL), a click on no row clears the selection; the wheel scrolls.
const std::u16string& list_view_class();
constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;  // the selection stays visible without the focus
constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020;
constexpr UINT LVCF_FMT = 0x0001;
constexpr UINT LVCF_WIDTH = 0x0002;
constexpr UINT LVCF_TEXT = 0x0004;
constexpr int LVCFMT_LEFT = 0x0000;
constexpr int LVCFMT_RIGHT = 0x0001;
constexpr int LVCFMT_CENTER = 0x0002;
constexpr UINT LVIF_TEXT = 0x0001;
constexpr UINT LVIF_STATE = 0x0008;
constexpr UINT LVIS_SELECTED = 0x0002;
constexpr UINT LVNI_ALL = 0x0000;
constexpr UINT LVNI_SELECTED = 0x0002;
struct LVCOLUMN {
  UINT mask = 0;
  int fmt = LVCFMT_LEFT;
  int cx = 0;
  const char16_t* pszText = nullptr;
};
struct LVITEM {
  UINT mask = 0;
  int iItem = 0;
  int iSubItem = 0;
  UINT state = 0;
  UINT stateMask = 0;
  char16_t* pszText = nullptr;  // read by inserts and sets; the buffer of LVM_GETITEMTEXT
  int cchTextMax = 0;
};
constexpr UINT LVM_GETITEMCOUNT = 0x1004;
constexpr UINT LVM_GETNEXTITEM = 0x100C;  // wParam: after this index (-1: from the start); lParam LVNI_*
constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = 0x1036;  // wParam mask (0: all), lParam styles; answers the old
constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = 0x1037;
constexpr UINT LVM_INSERTITEM = 0x104D;     // lParam const LVITEM* (iSubItem 0); answers the index or -1
constexpr UINT LVM_INSERTCOLUMN = 0x1061;   // wParam index, lParam const LVCOLUMN*; answers the index or -1
constexpr UINT LVM_GETITEMTEXT = 0x1073;    // wParam item, lParam LVITEM*; answers the characters copied
constexpr UINT LVM_SETITEMTEXT = 0x1074;    // wParam item, lParam const LVITEM*; answers TRUE or FALSE
// WM_SETFONT as for the edit.

// ---- tooltip --------------------------------------------------------------------------
// Tools are rectangles of windows with a text; the owner relays its mouse
// messages; after the delay at rest over a tool the tip shows near the
// pointer, and a press, a leave or a move to another tool takes it down.
class tooltip {
 public:
  tooltip();
  tooltip(const tooltip&) = delete;
  tooltip& operator=(const tooltip&) = delete;
  ~tooltip();
  bool create(HWND owner);
  HWND hwnd() const;
  void add_tool(HWND window, UINT id, const RECT& rect, const std::u16string& text);
  void set_tool_rect(HWND window, UINT id, const RECT& rect);
  void set_tool_text(HWND window, UINT id, const std::u16string& text);
  void remove_tool(HWND window, UINT id);
  size_t tool_count() const;
  void set_delay(UINT ms);
  void set_max_width(int px);
  void relay_event(const MSG& m);
  void pop();
  bool showing() const;
  std::u16string shown_text() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// ---- menus -----------------------------------------------------------------------------
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MFT_RADIOCHECK = 0x0200;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT TPM_RIGHTALIGN = 0x0008;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;

struct menu_item {
  UINT id = 0;
  std::u16string text;
  UINT flags = 0;
  std::vector<menu_item> popup;  // the items of a sub-menu (MF_POPUP)
};

// A menu is a value: copies are independent, and a sub-menu taken out with
// sub_menu is a copy to change and track on its own.
class menu {
 public:
  void append(UINT flags, UINT id, const std::u16string& text);
  void append_popup(const menu& sub, const std::u16string& text, UINT flags = 0);
  // At a position (past the end: appended).
  void insert(size_t pos, UINT flags, UINT id, const std::u16string& text);
  // These find the command in sub-menus too.
  bool check(UINT id, bool checked);
  bool check_radio(UINT first, UINT last, UINT checked);
  bool enable(UINT id, bool enabled);
  const std::vector<menu_item>& items() const { return items_; }
  // The sub-menu at a position; empty when the item there has none.
  menu sub_menu(size_t pos) const;
  // A description of lines "<id><TAB><text>[<TAB><flags>]" with the flags
  // letters c (checked), r (radio), g (greyed); a line "-" is a separator; a
  // line "><TAB><text>[<TAB><flags>]" opens a sub-menu that a line "<" closes.
  static menu parse(const std::u16string& description);

 private:
  std::vector<menu_item> items_;
};

// Shows the menu at the screen point and runs until a choice or a
// cancellation. A sub-menu opens beside its item when the pointer reaches
// it, or with Right or Enter; Left or Esc closes the innermost one. With
// TPM_RETURNCMD answers the chosen id (0: none); otherwise posts
// WM_COMMAND(id) to the owner and answers whether one was chosen.
UINT track_popup_menu(const menu& m, UINT flags, int x, int y, HWND owner);
// The outermost menu window while one is tracked (for tests and keyboard
// hooks); open sub-menus are windows of the same class, "#32768".
HWND tracked_menu_window();

// ---- file chooser ----------------------------------------------------------------------
// files_and_folders picks any mix of files and folders in one folder: the
// accept button takes what is selected (a folder is taken, not opened; a
// double click still opens it), and does nothing while nothing is selected.
enum class chooser_mode { open_files, select_folder, files_and_folders };
struct chooser_options {
  std::u16string title;
  chooser_mode mode = chooser_mode::open_files;
  std::u16string initial_folder;
  std::u16string accept_label;  // empty: "_OK"
};
// Full paths of what the user chose, in the chooser's order; empty when
// cancelled. Modal to the owner. The headless back end answers what the
// script set with set_headless_chooser gives for the options.
std::vector<std::u16string> choose_paths(HWND owner, const chooser_options& options);
using headless_chooser = std::function<std::vector<std::u16string>(const chooser_options&)>;
void set_headless_chooser(headless_chooser script);
void set_headless_chooser_answer(std::vector<std::u16string> paths);  // the same answer every time

}  // namespace ui
