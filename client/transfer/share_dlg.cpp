/*
 * Builds the share dialog as two button pages in one window: page 0 offers to create a link, page
 * 1 shows, copies and cancels it. Clicks come back as commands through OnCommand. Create and
 * cancel only start a request on CNimboMgr and set m_busy; the page changes later, when
 * OnShareResult receives the answer carrying the same request id. ShowPage keeps edit, buttons and
 * m_page in step, so page changes go through it. Folder links are listed on the first copy, kept
 * in m_files, and formatted by ShareLinksText in the current sort order.
 */
#include "client/transfer/share_dlg.h"

#include <algorithm>
#include <string>
#include <vector>

#include "client/app/app_log.h"
#include "client/app/logic_events.h"
#include "client/app/nimbo_mgr.h"
#include "client/base/cloud_path.h"
#include "client/kit/button_classes.h"
#include "client/kit/fonts.h"
#include "client/views/dialog_support.h"
#include "client/views/tishi.h"
#include "client/views/tool_tip.h"
#include "client/kit/window_support.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"

namespace client {

namespace {

// Pixels, not dialog units: OnInitDialog forces this size on the window, and button positions and
// text rectangles are computed from it.
constexpr int kWidth = 518;
constexpr int kHeight = 257;
constexpr int kHeaderHeight = 49;
constexpr int kDragRight = 476;
constexpr ui::COLORREF kWhite = ui::RGB(255, 255, 255);
constexpr ui::COLORREF kHeaderLine = ui::RGB(224, 224, 224);
constexpr ui::COLORREF kBorder = ui::RGB(210, 210, 210);
constexpr ui::COLORREF kHintColor = ui::RGB(102, 102, 102);
constexpr ui::COLORREF kStatusColor = ui::RGB(229, 76, 60);

// Texts.
constexpr uint32_t IDS_FILE_HINT = 1020;
constexpr uint32_t IDS_FILE_TITLE = 1021;
constexpr uint32_t IDS_FOLDER_TITLE = 1022;
constexpr uint32_t IDS_COPIED = 1025;
constexpr uint32_t IDS_COPY_FAILED = 1026;
constexpr uint32_t IDS_SHARE_FAILED = 1028;
constexpr uint32_t IDS_FOLDER_HINT = 1032;
constexpr uint32_t IDS_NO_SPACE_USED = 1033;
constexpr uint32_t IDS_SORT_HINT = 1035;
constexpr uint32_t IDS_LIST_FAILED = 1036;
constexpr uint32_t IDS_CANCEL_FOLDER = 1039;
constexpr uint32_t IDS_WHY = 1042;
constexpr uint32_t IDS_LINKS_HEADER = 1045;
constexpr uint32_t IDS_CANCEL_FAILED = 1046;
constexpr uint32_t IDS_NOT_ALLOWED = 1050;
constexpr uint32_t IDS_ALL_LINKS_HINT = 1071;
constexpr uint32_t IDS_CANCEL_FILE = 1074;

// The errors the dialog names; others fall back to the general texts.
uint32_t error_text(int32_t error) {
  // 0 means that the error has no text of its own; OnShareResult then falls back to the create or
  // the cancel failure text. For example, 40304 gives string 1068, while 40305 gives 0.
  switch (error) {
    case 40313: return 1062;
    case 2: return 1063;
    case 40304: return 1068;
    case SHARE_ITEM_GONE: return 1087;
    default: return 0;
  }
}

// An entry without a name goes by the last part of its path, so sorting and the copied text agree
// on what it is called.
std::u16string entry_name(const FileEntry& e) { return e.name.empty() ? LeafName(e.path) : e.name; }

// Strips blanks and line breaks at both ends only; a string of nothing but blanks meets b == a and
// gives an empty result.
std::u16string trimmed(const std::u16string& s) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// DT_NOPREFIX draws an ampersand as it is instead of turning it into an underlined mnemonic.
constexpr UINT kTextFlags = ui::DT_WORDBREAK | ui::DT_NOPREFIX;

}  // namespace

// Sorts pointers to the file entries, so the caller's list keeps its order, then writes header,
// folder line and file lines. OnCopyAll reads an empty result as "nothing listed yet".
std::u16string ShareLinksText(const std::u16string& folder_path, const std::u16string& folder_link,
                              const std::vector<FileEntry>& entries, int sort_mode) {
  // Tests the entries, not the files: a folder holding only subfolders still gives the header and
  // the folder's line, and that text does end in CRLF.
  if (entries.empty()) return {};
  std::vector<const FileEntry*> files;
  for (const FileEntry& e : entries)
    if (!e.is_folder) files.push_back(&e);
  // The first ten characters are compared as text, so time order holds only as far as that prefix
  // sorts by date. A shorter or empty modify_time is harmless, as substr from 0 takes what is
  // there.
  auto date = [](const FileEntry* e) { return e->modify_time.substr(0, 10); };
  std::stable_sort(files.begin(), files.end(), [&](const FileEntry* a, const FileEntry* b) {
    // Earlier dates come first, and files of one date fall back to name order: b and a of one date
    // followed by c of the next come out as a, b, c. The time of day plays no part.
    if (sort_mode == SHARE_SORT_TIME && date(a) != date(b)) return date(a) < date(b);
    return entry_name(*a) < entry_name(*b);
  });
  // The table's line breaks are bare; the text's are CRLF.
  std::u16string text;
  for (char16_t c : ui::replace_placeholders(ui::load_string(IDS_LINKS_HEADER), {folder_path})) {
    if (c == u'\n') text += u'\r';
    text += c;
  }
  text += u"\r\n";
  text += LeafName(folder_path) + u"\t" + folder_link + u"\r\n";
  std::u16string last_date;
  for (size_t i = 0; i < files.size(); ++i) {
    // The break goes before each file but the first, which leaves the last line without a trailing
    // CRLF.
    if (i > 0) text += u"\r\n";
    // The i == 0 test matters when the first file has an empty date: it equals the initial
    // last_date, and without the test its date line would be left out.
    if (sort_mode == SHARE_SORT_TIME && (i == 0 || date(files[i]) != last_date)) {
      last_date = date(files[i]);
      text += u"---" + last_date + u"---\r\n";
    }
    text += entry_name(*files[i]) + u"\t" + files[i]->share_url;
  }
  return text;
}

// ---- CButtonText ------------------------------------------------------------------------------------

CButtonText::CButtonText(const std::u16string& caption, const ui::RECT& r, UINT id, bool underline_in)
    : underline(underline_in) {
  text = caption;
  rect = r;
  command_id = id;
  flags = KBF_VISIBLE | KBF_FIRES_ON_RELEASE;
}

// Uses the button's own font, or the one already selected in the dc; Paint selects the UI font
// before it draws the sets. Text colour and font are put back afterwards, because the buttons
// share one dc; the transparent background mode stays.
void CButtonText::Draw(ui::dc* dc, int state) {
  if (!visible()) return;
  const ui::COLORREF color = state == KBS_PRESSED ? pressed_color : state == KBS_HOVER ? hover_color : normal_color;
  ui::font_ptr base = font ? font : dc->current_font();
  ui::font_ptr old;
  if (underline && base) {
    // The underlined face is made once for each base font, not per paint.
    if (base != m_underlineBase) {
      ui::font_desc d = base->desc();
      d.underline = true;
      m_underlineFont = ui::create_font(d);
      m_underlineBase = base;
    }
    old = dc->select_font(m_underlineFont);
  } else if (font) {
    old = dc->select_font(font);
  }
  dc->set_bk_mode(ui::TRANSPARENT);
  const ui::COLORREF old_color = dc->set_text_color(color);
  // draw_text takes a pointer to the rectangle, so it gets a copy and the button's hit area cannot
  // change.
  ui::RECT r = rect;
  dc->draw_text(text, &r, 0x824);
  dc->set_text_color(old_color);
  if (old) dc->select_font(old);
}

// ---- CShareDlg --------------------------------------------------------------------------------------

CShareDlg::CShareDlg(const std::u16string& link, bool folder, const std::u16string& path, bool in_public_folder,
                     bool may_share, bool public_folder, ui::HWND parent, share_services services)
    : m_path(path),
      m_folder(folder),
      m_link(link),
      m_page(link.empty() ? 0 : 1),
      m_mayShare(may_share),
      m_inPublicFolder(in_public_folder),
      m_publicFolder(public_folder),
      m_parent(parent),
      m_services(std::move(services)),
      m_bold(make_ui_font(2, true)) {}

CShareDlg::~CShareDlg() {
  if (m_hook) ui::remove_pretranslate_hook(m_hook);
  if (hwnd()) destroy();
}

// Loads each picture on first use and keeps it as long as the dialog, since buttons hold the raw
// pointers. Growing m_images moves the unique_ptr but not the picture it owns, so those pointers
// stay good; the returned reference does not, so take get() at once and don't store it.
std::unique_ptr<CGdiObj>& CShareDlg::Image(const char16_t* path) {
  // p is a string, so this compares the characters of the path and not its address.
  for (auto& [p, image] : m_images)
    if (p == path) return image;
  m_images.emplace_back(path, LoadSkinImage(path));
  return m_images.back().second;
}

bool CShareDlg::Create() {
  EnsureDialogFont();
  // The hook captures this, so it must be removed before the object goes. It may be in place
  // before the window exists: PreTranslate ignores messages until hwnd() is set.
  m_hook = ui::add_pretranslate_hook([this](ui::MSG& m) { return PreTranslate(m); });
  return ui::create_dialog(std::to_string(IDD_SHARE), m_parent, this) != nullptr;
}

// The item-gone error outranks the button that closed the dialog: after a 40403 result even OK
// returns SHARE_ITEM_GONE. A later result overwrites m_lastError, so only the last one counts.
int CShareDlg::DoModal() {
  if (!Create()) return ui::IDCANCEL;
  // Set before the loop starts, because OnCommand uses it to choose between end_dialog and
  // destroying the window directly.
  m_modal = true;
  const int result = ui::run_dialog(hwnd(), m_parent);
  return m_lastError == SHARE_ITEM_GONE ? SHARE_ITEM_GONE : result;
}

// Feeds the button sets with the window's messages, the common set first and then the shown
// page's, so buttons of the hidden page don't react. Returns false throughout, so the message
// still reaches the window; those for the edit have another hwnd and are left alone.
bool CShareDlg::PreTranslate(ui::MSG& m) {
  if (!hwnd() || m.hwnd != hwnd()) return false;
  m_common.RelayEvent(&m);
  page_buttons().RelayEvent(&m);
  return false;
}

void CShareDlg::OnInitDialog() {
  // All three sets need this wiring before use: they repaint through InvalidateRect and send their
  // commands to this window.
  for (CKeltoButtons* set : {&m_common, &m_page0, &m_page1}) {
    set->capture_window = hwnd();
    set->command_target = hwnd();
    set->repaint_callback = this;
  }
  ui::set_window_pos(hwnd(), nullptr, 0, 0, kWidth, kHeight, ui::SWP_NOZORDER | ui::SWP_NOMOVE | ui::SWP_NOACTIVATE);
  ui::set_window_text(hwnd(), ui::load_string(m_folder ? IDS_FOLDER_TITLE : IDS_FILE_TITLE));
  const UINT fire = KBF_VISIBLE | KBF_FIRES_ON_RELEASE;
  auto image_button = [&](CKeltoButtons& set, int x, int y, const std::u16string& caption, UINT id,
                          const char16_t* normal, const char16_t* hover, const char16_t* pressed) {
    auto* b = set.AddButton(new CImageButton(ui::make_rect(x, y, 0, 0), caption, id, fire, Image(normal).get(),
                                             Image(hover).get(), Image(pressed).get(), Image(normal).get()));
    return b;
  };
  // Every page: the close button.
  image_button(m_common, kWidth - 45, (kHeaderHeight - 24) / 2, u"", ID_SHARE_CLOSE, u"MainFrame/Tishi/n_close.png",
               u"MainFrame/Tishi/n_close_hover.png", u"MainFrame/Tishi/n_close_pressed.png");

  // Page 0: create, and leave.
  auto* create = image_button(m_page0, (kWidth - 120) / 2, 140, m_folder ? u"分享文件夹" : u"创建链接",
                              ID_SHARE_CREATE, u"MainFrame/share/v_share.png", u"MainFrame/share/v_share_hover.png",
                              u"MainFrame/share/v_share_pressed.png");
  create->text_color = kWhite;
  create->font = m_bold;
  auto* leave = image_button(m_page0, kWidth - 100, kHeight - 45, u"取消", ui::IDCANCEL,
                             u"MainFrame/Tishi/n_btnCancel.png", u"MainFrame/Tishi/n_btnCancel_hover.png",
                             u"MainFrame/Tishi/n_btnCancel_pressed.png");
  leave->text_color = ui::RGB(51, 51, 51);

  // Page 1: the link with copy and cancel (or why), the folder's links, OK.
  auto* copy = image_button(m_page1, 420, 66, u"复制链接", ID_SHARE_COPY, u"MainFrame/share/v_copy_btn.png",
                            u"MainFrame/share/v_copy_btn_hover.png", u"MainFrame/share/v_copy_btn_pressed.png");
  copy->text_color = ui::RGB(51, 51, 51);
  // Cancel and "为什么？" occupy the same rectangle, so just one of them may be visible; ShowPage
  // decides which.
  m_page1.AddButton(new CButtonText(u"取消分享", ui::RECT{420, 94, 500, 114}, ID_SHARE_CANCEL));
  auto* why = m_page1.AddButton(new CButtonText(u"为什么？", ui::RECT{420, 94, 500, 114}, ID_SHARE_WHY));
  why->flags &= ~KBF_VISIBLE;
  // The copy-all button and the detail switch exist for folders only. For a file, VisibleButton
  // finds no copy-all button and OnSortMenu returns without a menu.
  if (m_folder) {
    auto* all = m_page1.AddButton(new C2CmdImageButton(
        u"复制到剪切板", ID_SHARE_COPY_ALL, ID_SHARE_SORT, fire, ui::RGB(0, 102, 204), C2CmdImageButton::ARROW_DOWN,
        Image(u"MainFrame/share/v_link.png").get(), Image(u"MainFrame/share/v_link_hover.png").get(),
        Image(u"MainFrame/share/v_link_pressed.png").get(), nullptr, ui::RECT{30, 160, 120, 188},
        ui::RECT{104, 160, 120, 188}));
    all->text_color = ui::RGB(0, 102, 204);
    m_page1.AddButton(new CButtonText(u"查看详情", ui::RECT{140, 164, 220, 184}, ID_SHARE_DETAIL));
  }
  auto* ok = image_button(m_page1, kWidth - 100, kHeight - 45, u"确定", ui::IDOK, u"MainFrame/Tishi/n_btnOK.png",
                          u"MainFrame/Tishi/n_btnOK_hover.png", u"MainFrame/Tishi/n_btnOK_pressed.png");
  ok->text_color = kWhite;

  // Comes after the buttons are made, since it sets the visibility of two of them, and with the
  // window present, which the link edit needs as its parent.
  ShowPage(m_page);
  ui::center_window(hwnd(), m_parent);
}

// Searches the common set and the shown page, so a button on the other page counts as absent even
// with its visible flag set. Returns null when nothing matches; callers must check.
CKeltoButton* CShareDlg::VisibleButton(UINT id) {
  for (CKeltoButtons* set : {&m_common, &page_buttons()}) {
    for (int i = 0; i < set->GetCount(); ++i) {
      CKeltoButton* b = set->GetAt(i);
      if (b->command_id == id && b->visible()) return b;
    }
  }
  return nullptr;
}

void CShareDlg::ShowPage(int page) {
  m_page = page;
  // The link edit exists on the link page only (made when it shows, so that
  // it is drawn from the start).
  if (page != 1) {
    m_edit.reset();
  } else if (!m_edit && hwnd()) {
    m_edit = std::make_unique<CUrlEdit>();
    if (m_edit->Create(CUrlEdit::kSingleLine, ui::RECT{36, 72, 404, 90}, hwnd(), ID_SHARE_LINK_EDIT)) {
      const ui::font_ptr f = EnsureUiFont();
      // The message carries the address of a local font_ptr, so it has to be sent, not posted: the
      // pointer is good only until this block ends.
      ui::send_message(m_edit->hwnd(), ui::WM_SETFONT, reinterpret_cast<ui::WPARAM>(&f), 0);
    }
  }
  // Runs for an existing edit too, so a changed m_link shows; set m_link before calling ShowPage.
  if (m_edit && m_edit->hwnd()) ui::set_window_text(m_edit->hwnd(), m_link);
  // An item in a public folder keeps its link: "为什么？" takes the place of the cancel.
  const bool locked = m_inPublicFolder || m_publicFolder;
  m_page1.SetButtonVisible(ID_SHARE_CANCEL, !locked);
  m_page1.SetButtonVisible(ID_SHARE_WHY, locked);
  Repaint();
}

void CShareDlg::Repaint() {
  if (hwnd()) ui::invalidate_rect(hwnd(), nullptr, false);
}

void CShareDlg::InvalidateRect(const ui::RECT* rect) {
  if (hwnd()) ui::invalidate_rect(hwnd(), rect, false);
}

void CShareDlg::SetStatus(uint32_t string_id) {
  m_status = string_id ? ui::load_string(string_id) : std::u16string();
  Repaint();
}

// A copy result replaces an empty status or an earlier copy result, but not another message. A
// failure text therefore stays after a successful copy, until another SetStatus or a successful
// share result clears it.
void CShareDlg::ShowCopyStatus(bool ok) {
  if (!m_status.empty() && m_status != ui::load_string(IDS_COPIED) && m_status != ui::load_string(IDS_COPY_FAILED))
    return;
  SetStatus(ok ? IDS_COPIED : IDS_COPY_FAILED);
}

// Starts the request and returns; the page stays until OnShareResult. A refused start leaves
// m_busy false, so the user can try again at once.
void CShareDlg::OnCreate() {
  if (!m_mayShare) {
    SetStatus(IDS_NOT_ALLOWED);
    return;
  }
  if (m_busy) return;
  // The new id is stored before Share is called, and it is what ties the later answer to this
  // request. Without a counter service the id is 0.
  m_requestId = m_services.next_request_id ? static_cast<int64_t>(m_services.next_request_id()) : 0;
  CNimboMgr* mgr = CNimboMgr::Instance();
  // The last argument selects the action: 0 creates the link here, 1 withdraws it in
  // OnCancelShare.
  if (!mgr || !mgr->Share(m_requestId, m_path, 0)) {
    app_log("share failed error:-1");
    SetStatus(IDS_SHARE_FAILED);
    return;
  }
  m_busy = true;
  if (CKeltoButton* create = m_page0.FindButton(ID_SHARE_CREATE)) create->flags |= KBF_DISABLED;
  Repaint();
}

// Same course as OnCreate, with a confirmation first. The cancel button is not disabled meanwhile;
// the m_busy test is what swallows a second press.
void CShareDlg::OnCancelShare() {
  if (m_busy) return;
  // Only the low 16 bits of the box's result name the button, so they are masked out before the
  // comparison.
  if ((TiShiMsgBoxId(m_folder ? IDS_CANCEL_FOLDER : IDS_CANCEL_FILE, 0, hwnd()) & 0xFFFF) != ui::IDOK) return;
  m_requestId = m_services.next_request_id ? static_cast<int64_t>(m_services.next_request_id()) : 0;
  CNimboMgr* mgr = CNimboMgr::Instance();
  if (!mgr || !mgr->Share(m_requestId, m_path, 1)) {
    app_log("share failed error:-1");
    SetStatus(IDS_CANCEL_FAILED);
    return;
  }
  m_busy = true;
  Repaint();
}

// Ends the pending request, whichever of the two it was. An error leaves page and link as they
// were and shows a text; success takes over the link and switches the page.
void CShareDlg::OnShareResult(const ShareResultMsg& msg) {
  // A result of an earlier dialog's request is not this one's.
  if (!m_busy || msg.request_id != m_requestId) return;
  m_busy = false;
  if (CKeltoButton* create = m_page0.FindButton(ID_SHARE_CREATE)) create->flags &= ~KBF_DISABLED;
  m_lastError = msg.error;
  const bool cancel = msg.cancelled != 0;
  if (msg.error != 0) {
    uint32_t text = error_text(msg.error);
    if (!text) text = cancel ? IDS_CANCEL_FAILED : IDS_SHARE_FAILED;
    app_log("share failed error:" + std::to_string(msg.error));
    SetStatus(text);
    return;
  }
  m_status.clear();
  m_link = msg.url;
  if (cancel) {
    ShowPage(0);
    return;
  }
  if (m_folder) {
    // Dropping the old list makes the next OnCopyAll ask for the folder again, so that the copied
    // text has the links as they are after sharing.
    m_files.clear();
    // A folder goes to the link page even with an empty link, because its files' links can still
    // be copied there; a file without a link stays on page 0.
    ShowPage(1);
  } else if (!m_link.empty()) {
    ShowPage(1);
  }
  Repaint();
}

void CShareDlg::OnCopyLink() {
  if (m_link.empty()) return;
  ShowCopyStatus(ui::set_clipboard_text(nullptr, m_link));
}

// Tries the kept list first and asks the main window only when that gives no text. A changed sort
// order thus needs no new listing, but files added since the first copy are not picked up.
void CShareDlg::OnCopyAll() {
  std::u16string text = ShareLinksText(m_path, m_link, m_files, m_sortMode);
  if (text.empty()) {
    std::vector<FileEntry> listed;
    if (!m_services.list_folder || !m_services.list_folder(m_path, listed)) {
      SetStatus(IDS_LIST_FAILED);
      return;
    }
    m_files = std::move(listed);
    // Trimming removes the CRLF that remains when the listing holds only subfolders.
    text = trimmed(ShareLinksText(m_path, m_link, m_files, m_sortMode));
  }
  // The listing succeeded but was empty: the clipboard is emptied, so that older content isn't
  // pasted as this folder's links, and this counts as copied.
  if (text.empty()) {
    ui::empty_clipboard();
    ShowCopyStatus(true);
    return;
  }
  ShowCopyStatus(ui::set_clipboard_text(nullptr, text));
}

// Opens the menu under the lower left corner of the copy-all button. The choice takes effect at
// the next copy; nothing is copied here.
void CShareDlg::OnSortMenu() {
  CKeltoButton* all = VisibleButton(ID_SHARE_COPY_ALL);
  if (!all) return;
  ui::menu m;
  m.append(ui::MF_STRING | ui::MFT_RADIOCHECK, ID_SHARE_SORT_NAME, u"按文件名排序");
  m.append(ui::MF_STRING | ui::MFT_RADIOCHECK, ID_SHARE_SORT_TIME, u"按时间排序");
  m.check_radio(ID_SHARE_SORT_NAME, ID_SHARE_SORT_TIME,
                m_sortMode == SHARE_SORT_TIME ? ID_SHARE_SORT_TIME : ID_SHARE_SORT_NAME);
  ui::POINT at{all->rect.left, all->rect.bottom};
  ui::client_to_screen(hwnd(), &at);
  const UINT choice = ui::track_popup_menu(m, ui::TPM_RETURNCMD, at.x, at.y, hwnd());
  // Dismissing the menu returns neither id, and the sort mode stays.
  if (choice == ID_SHARE_SORT_NAME) m_sortMode = SHARE_SORT_NAME;
  else if (choice == ID_SHARE_SORT_TIME) m_sortMode = SHARE_SORT_TIME;
}

void CShareDlg::OnWhy() {
  CKeltoButton* why = VisibleButton(ID_SHARE_WHY);
  if (!why) return;
  ui::POINT at{why->rect.right, why->rect.top};
  ui::client_to_screen(hwnd(), &at);
  CNToolTipWnd::Show(at.x, ui::load_string(IDS_WHY), at.y);
}

void CShareDlg::ToggleDetail() {
  m_detail = !m_detail;
  // Covers what m_detail changes: the hint text from 100 to 158 and the arrow drawn from 170. The
  // rest of the window need not be repainted.
  const ui::RECT band{0, 97, kWidth, 207};
  InvalidateRect(&band);
}

void CShareDlg::OnCommand(UINT id) {
  switch (id) {
    case ID_SHARE_CREATE: OnCreate(); break;
    case ID_SHARE_COPY: OnCopyLink(); break;
    case ID_SHARE_CANCEL: OnCancelShare(); break;
    case ID_SHARE_COPY_ALL: OnCopyAll(); break;
    case ID_SHARE_SORT: OnSortMenu(); break;
    case ID_SHARE_WHY: OnWhy(); break;
    case ID_SHARE_DETAIL_SHORT:
    case ID_SHARE_DETAIL_LONG:
    case ID_SHARE_DETAIL: ToggleDetail(); break;
    case ui::IDOK:
    case ui::IDCANCEL:
    case ID_SHARE_CLOSE: {
      // Only OK reports IDOK; the close button, with its own id, counts as cancel.
      const int result = id == ui::IDOK ? ui::IDOK : ui::IDCANCEL;
      if (m_modal) ui::end_dialog(hwnd(), result);
      else destroy();
      break;
    }
    default: break;
  }
}

// Draws back to front: background, page content, buttons, status, and the border last so that
// nothing covers it. Expects an edit to redraw itself afterwards, which WM_PAINT sees to.
void CShareDlg::Paint(ui::dc* dc) {
  ui::RECT client;
  ui::get_client_rect(hwnd(), &client);
  dc->fill_rect(client, kWhite);
  FillGradient(dc, ui::RECT{0, 0, client.right, kHeaderHeight}, true, ui::RGB(237, 237, 237), ui::RGB(242, 242, 242));
  dc->fill_rect(ui::RECT{0, kHeaderHeight - 1, client.right, kHeaderHeight}, kHeaderLine);
  dc->set_bk_mode(ui::TRANSPARENT);
  ui::font_ptr old = dc->select_font(m_bold);
  dc->set_text_color(ui::RGB(51, 51, 51));
  ui::RECT title{17, 17, 300, 40};
  dc->draw_text(ui::load_string(m_folder ? IDS_FOLDER_TITLE : IDS_FILE_TITLE), &title,
                ui::DT_SINGLELINE | ui::DT_NOPREFIX);
  dc->select_font(EnsureUiFont());
  dc->set_text_color(kHintColor);
  if (m_page == 0) {
    ui::RECT hint{40, 75, kWidth - 40, 130};
    dc->draw_text(ui::load_string(m_folder ? IDS_FOLDER_HINT : IDS_FILE_HINT), &hint, kTextFlags | ui::DT_CENTER);
  } else {
    if (CGdiObj* box = Image(u"MainFrame/share/v_inp.png").get()) {
      const ui::RECT r{30, 63, 30 + box->GetWidth(), 63 + box->GetHeight()};
      DrawImage(r, dc, box);
    }
    if (m_folder) {
      ui::RECT hint{30, 100, 410, 158};
      std::u16string text = ui::load_string(IDS_ALL_LINKS_HINT);
      if (m_detail) text += u"\n" + ui::load_string(IDS_SORT_HINT);
      dc->draw_text(text, &hint, kTextFlags);
      ui::RECT note{30, 192, 410, 210};
      dc->draw_text(ui::load_string(IDS_NO_SPACE_USED), &note, ui::DT_SINGLELINE | ui::DT_NOPREFIX);
      if (CGdiObj* arrow = Image(m_detail ? u"MainFrame/share/sj_l.png" : u"MainFrame/share/sj_r.png").get())
        DrawImageAt(dc, 222, 170, arrow);
    }
  }
  m_common.Draw(dc, nullptr);
  page_buttons().Draw(dc, nullptr);
  if (!m_status.empty()) {
    dc->set_text_color(kStatusColor);
    // Ends at x = 518 - 110 = 408, ten pixels short of the lower right button at 418, so a long
    // message wraps or gets an ellipsis instead of running under it.
    ui::RECT status{30, kHeight - 40, kWidth - 110, kHeight - 10};
    dc->draw_text(m_status, &status, kTextFlags | ui::DT_END_ELLIPSIS);
  }
  dc->select_font(old);
  dc->frame_rect(client, kBorder);
  dc->frame_rect(ui::inflate_rect(client, -1, -1), kBorder);
}

ui::LRESULT CShareDlg::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_INITDIALOG:
      OnInitDialog();
      return 0;
    case ui::WM_PAINT: {
      paint_buffered(hwnd(), [this](ui::dc* dc, const ui::RECT&, const ui::RECT&) { Paint(dc); });
      // The edit shares the surface: it draws again over the page.
      if (m_edit && m_edit->hwnd()) ui::redraw_window(m_edit->hwnd());
      return 0;
    }
    case ui::WM_ERASEBKGND:
      // Paint fills the whole client area, so erasing first would only add flicker.
      return 1;
    case ui::WM_LBUTTONDOWN: {
      const ui::POINT pt{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)};
      // The header is drawn in the client area, so a press there is passed on as one on a caption,
      // which lets the user drag the window. Past kDragRight nothing is passed on, which keeps
      // most of the close button out of the drag area.
      if (pt.y < 50 && pt.x < kDragRight)
        ui::send_message(hwnd(), ui::WM_NCLBUTTONDOWN, static_cast<ui::WPARAM>(ui::HTCAPTION), 0);
      return 0;
    }
    case ui::WM_COMMAND:
      OnCommand(ui::LOWORD(wp));
      return 0;
    case ui::WM_NCDESTROY:
      if (m_hook) ui::remove_pretranslate_hook(m_hook);
      // Zeroed so that the destructor does not remove the same hook again when the window went
      // first.
      m_hook = 0;
      break;
    default: break;
  }
  return window_base::on_message(msg, wp, lp);
}

}  // namespace client
