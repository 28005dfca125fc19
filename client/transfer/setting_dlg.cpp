/*
 * Runs a settings window with four pages: shell switches, speed limits, download folder and cache
 * folder. Slider moves and folder choices go straight into m_values, while the two check boxes
 * reach the system only in OnOK. Labels, edits, check boxes and sliders take their places from one
 * table of rectangles, and m_tab decides which of them are shown, painted and clickable. Two
 * workers, one counting and one cleaning, report through the same message, and m_countingResult
 * tells OnCacheStats which kind of result it has. Both workers are stopped before the window goes.
 */
#include "client/transfer/setting_dlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "client/app/autostart.h"
#include "client/base/texts.h"
#include "client/kit/fonts.h"
#include "client/kit/window_support.h"
#include "client/transfer/right_part_wnd.h"
#include "client/transfer/shell_entry.h"
#include "client/views/dialog_support.h"
#include "client/views/tishi.h"
#include "platform/program_info.h"
#include "platform/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"

namespace client {

namespace {

// The cleanable-cache status line; the text has no number of its own in the
// string table the dialogs share (1045 is the share listing's header).
constexpr uint32_t IDS_CACHE_COUNT = 1146;

constexpr int kHeaderHeight = 70;
// Counted in UTF-16 units; a path of exactly 100 is still accepted.
constexpr int kMaxFolderLength = 100;
constexpr int kWarningStyle = 0x2000030;
constexpr ui::COLORREF kTabText = ui::RGB(102, 102, 102);
constexpr ui::COLORREF kLabelText = ui::RGB(51, 51, 51);
constexpr ui::COLORREF kBoxFrame = ui::RGB(219, 224, 227);
constexpr ui::COLORREF kTabFrame = ui::RGB(224, 224, 224);
constexpr ui::COLORREF kBorder = ui::RGB(153, 153, 153);
// Fills the value box in place of a number when the limit text is empty, which means no limit.
constexpr ui::COLORREF kEmptyLimitFill = ui::RGB(240, 240, 240);
constexpr ui::COLORREF kCleanText = ui::RGB(47, 169, 248);
constexpr ui::COLORREF kCleanDisabled = ui::RGB(128, 128, 128);
constexpr ui::COLORREF kCancelText = ui::RGB(51, 51, 51);
constexpr UINT kLabelFormat = ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_NOPREFIX;

// The slider's track: 240 px from 140 px right of its label; the value box,
// "kb/s" and "不限速" are placed from the label as well.
constexpr int kValueBoxOffset = 70;
constexpr int kValueBoxWidth = 40;
// Measured from the value box, and kNoLimitOffset from the unit. For the upload label at x 38 the
// box spans 108 to 148, the unit starts at 154, the no-limit text at 424, and the track runs from
// 178 to 418.
constexpr int kUnitOffset = 46;
constexpr int kNoLimitOffset = 270;
constexpr int kTrackOffset = 140;
constexpr int kTrackWidth = 240;

// A control's id with its left, top, right and bottom in the dialog's client area.
struct placed {
  UINT id;
  ui::RECT rect;
};
// Where the pages' labels, check boxes and edits sit.
constexpr placed kPlaces[] = {
    {1503, {57, 114, 149, 135}},  {1501, {167, 109, 365, 132}}, {1502, {167, 147, 347, 170}},
    {1514, {38, 132, 137, 152}},  {1515, {38, 187, 137, 207}},  {1504, {47, 114, 154, 134}},
    {1507, {47, 141, 405, 166}},  {1505, {47, 114, 175, 134}},  {1508, {47, 141, 405, 166}},
    {1512, {44, 176, 341, 196}},
};

ui::RECT place_of(UINT id) {
  for (const placed& p : kPlaces)
    if (p.id == id) return p.rect;
  // An id without a row gets an empty rectangle, so a new control placed through this table needs
  // a row first.
  return ui::RECT{};
}

// Folds A to Z only; letters outside ASCII must match exactly.
std::u16string lower_ascii(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

bool equal_no_case(const std::u16string& a, const std::u16string& b) { return lower_ascii(a) == lower_ascii(b); }

bool readable_writable_folder(const std::u16string& path) {
  const std::string p = platform::utf16_to_utf8(path);
  struct stat st {};
  // Search permission is needed besides read and write, because without it no file in the folder
  // can be reached. stat follows links, so a link to a folder is accepted.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(p.c_str(), R_OK | W_OK | X_OK) == 0;
}

std::u16string wide(const std::string& s) { return platform::utf8_to_utf16(s); }

}  // namespace

// Turns a slider position into the limit text on a straight line: 1 gives 19 + 50 = 69, 50 gives
// 999 + 50 = 1049, 98 gives 1958 + 50 = 2008. The integer division drops the fraction, and 100 is
// the no-limit position with empty text.
std::u16string SpeedLimitText(int pos) {
  if (pos >= 100) return u"";
  // The line would give 1978 + 50 = 2028 here; the last numeric position shows the round maximum
  // instead.
  if (pos == 99) return u"2048";
  pos = std::max(pos, 1);
  return wide(std::to_string(pos * 1998 / 100 + 50));
}

// Reads a limit back into a position: "1049" gives 999 / 1998 * 100 = 50. The cast truncates, so
// "69" comes to 0.95, then 0, and the clamp lifts it to 1. Text that is not a number parses as 0
// and also lands on 1.
int SliderPosFromLimit(const std::u16string& limit) {
  if (limit.empty()) return 100;
  const long v = std::strtol(platform::utf16_to_utf8(limit).c_str(), nullptr, 10);
  const int pos = static_cast<int>((static_cast<double>(v) - 50) / 1998 * 100);
  return std::clamp(pos, 1, 100);
}

// Answers 0 to accept, -1 for the folder already in use, or the string id of a warning. The length
// and access tests come before the comparison with the current folder, so choosing that folder
// again still warns if it can no longer be written.
int CheckFolderChoice(const std::u16string& chosen, const std::u16string& current, const std::u16string& other) {
  if (chosen.size() > static_cast<size_t>(kMaxFolderLength)) return 1117;
  if (!readable_writable_folder(chosen)) return 1101;
  if (chosen == current) return -1;
  // The other folder is compared without regard to ASCII case, the current one exactly: "/Data" is
  // a change from "/data" but collides with the other setting "/data".
  if (equal_no_case(chosen, other)) return 1105;
  return 0;
}

// ---- the dialog ------------------------------------------------------------------------------

CSettingDlg::CSettingDlg(const SettingValues& values) : m_values(values) {}

CSettingDlg::~CSettingDlg() {
  m_counting.Stop(cache_worker::kJoinLimitMs);
  m_cleaning.Stop(cache_worker::kJoinLimitMs);
  if (m_hook) ui::remove_pretranslate_hook(m_hook);
  if (hwnd()) destroy();
}

bool CSettingDlg::Create(ui::HWND parent) {
  EnsureDialogFont();
  // Shows both button sets the messages that belong to this window. The lambda captures this, so
  // the hook must not outlive the dialog; the destructor and WM_NCDESTROY both take it out.
  m_hook = ui::add_pretranslate_hook([this](ui::MSG& m) {
    if (IsInWindow(hwnd(), m.hwnd)) {
      m_tabs.RelayEvent(&m);
      m_buttons.RelayEvent(&m);
    }
    return false;
  });
  return ui::create_dialog(std::to_string(IDD), parent, this) != nullptr;
}

// Everything except IDOK is reported as IDCANCEL, including a dialog that could not be created.
int CSettingDlg::DoModal(ui::HWND parent) {
  if (!Create(parent)) return ui::IDCANCEL;
  // EndDialog reads this to choose between ending the modal loop and destroying the window
  // directly.
  m_modal = true;
  const int result = ui::run_dialog(hwnd(), parent);
  m_modal = false;
  return result == ui::IDOK ? ui::IDOK : ui::IDCANCEL;
}

void CSettingDlg::EndDialog(int result) {
  // Each call can hold the UI thread for up to 2 seconds if its job does not end. Stopping here
  // keeps a job that ends later from posting to the closed dialog.
  m_counting.Stop(cache_worker::kJoinLimitMs);
  m_cleaning.Stop(cache_worker::kJoinLimitMs);
  if (m_modal) {
    ui::end_dialog(hwnd(), result);
  } else {
    destroy();
  }
}

bool CSettingDlg::OnInitDialog() {
  for (CKeltoButtons* set : {&m_tabs, &m_buttons}) {
    set->capture_window = hwnd();
    set->command_target = hwnd();
    set->repaint_callback = this;
  }
  m_titleFont = make_ui_font(3, false);
  m_editFont = make_ui_font(2, false);

  // 1. The tabs.
  const char16_t* tab_names[] = {u"常规", u"网络", u"下载管理", u"缓存管理"};
  const int tab_widths[] = {70, 70, 100, 100};
  int x = 48;
  for (int i = 0; i < 4; ++i) {
    // The tabs span 48 to 118, 120 to 190, 192 to 292 and 294 to 394. Their ids must run on from
    // ID_FIRST_TAB in page order, because OnCommand gets the page number by subtraction.
    auto* t = m_tabs.AddButton(new CKeltoText(ui::RECT{x, 40, x + tab_widths[i], 65}, tab_names[i],
                                              ID_FIRST_TAB + static_cast<UINT>(i), KBF_VISIBLE | KBF_FIRES_ON_RELEASE,
                                              false, kTabText, kTabText, kTabText, kTabText));
    t->alignment = CKeltoText::ALIGN_CENTER;
    x += tab_widths[i] + 2;
  }

  // 2. The size, the pages' labels and controls.
  ui::set_window_pos(hwnd(), nullptr, 0, 0, kWidth, kHeight, ui::SWP_NOMOVE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
  const auto tmpl = ui::load_dialog_template(std::to_string(IDD));
  auto text_of = [&](UINT id) -> std::u16string {
    // A missing template or control gives an empty caption instead of a failure.
    const ui::dialog_control* c = tmpl ? tmpl->control(id) : nullptr;
    return c ? c->text : std::u16string();
  };
  // Files a label under its page; Paint walks just the list of the current page. A boxed entry
  // stands for an edit control, for which only the frame is painted.
  auto label = [&](int tab, UINT id, bool boxed) {
    m_labels[static_cast<size_t>(tab)].push_back(label_record{id, text_of(id), boxed, place_of(id)});
  };
  label(0, 1503, false);
  label(1, ID_UPLOAD_LABEL, false);
  label(1, ID_DOWNLOAD_LABEL, false);
  label(2, 1504, false);
  label(2, ID_DOWNLOAD_EDIT, true);
  label(3, 1505, false);
  label(3, ID_CACHE_EDIT, true);
  label(3, ID_CACHE_STATUS, false);

  // The ticks start from the system's present state and not from m_values; OnOK compares them with
  // the system again.
  m_autostart = m_buttons.AddButton(new CCheckBoxButton(text_of(ID_AUTOSTART), place_of(ID_AUTOSTART), ID_AUTOSTART,
                                                        IsAutoStartEnabled(), "143", true, 8, {4, 5, 6, 7},
                                                        {0, 1, 2, 3}));
  m_explorer = m_buttons.AddButton(new CCheckBoxButton(text_of(ID_EXPLORER_ENTRY), place_of(ID_EXPLORER_ENTRY),
                                                       ID_EXPLORER_ENTRY, HasExplorerEntry(), "143", true, 8,
                                                       {4, 5, 6, 7}, {0, 1, 2, 3}));
  for (CCheckBoxButton* b : {m_autostart, m_explorer}) b->text_color = kLabelText;

  for (int which = 0; which < 2; ++which) {
    m_sliders[static_cast<size_t>(which)] = std::make_unique<CSliderBar>(hwnd());
    // Must be set before PlaceSlider, which reads it. The limit text itself is left alone here, so
    // a stored value between two slider steps survives until the slider is moved.
    m_pos[static_cast<size_t>(which)] = SliderPosFromLimit(which == 0 ? m_values.upload_limit : m_values.download_limit);
    PlaceSlider(which);
  }

  m_downloadEdit.Create(CUrlEdit::kSingleLine, place_of(ID_DOWNLOAD_EDIT), hwnd(), ID_DOWNLOAD_EDIT);
  m_cacheEdit.Create(CUrlEdit::kSingleLine, place_of(ID_CACHE_EDIT), hwnd(), ID_CACHE_EDIT);
  for (CUrlEdit* e : {&m_downloadEdit, &m_cacheEdit}) {
    // The message carries the address of m_editFont; as a member it stays valid as long as the
    // dialog object does.
    if (e->hwnd()) ui::send_message(e->hwnd(), ui::WM_SETFONT, reinterpret_cast<ui::WPARAM>(&m_editFont), 0);
  }
  // The edits display the folders. OnChooseFolder is what changes m_values, and nothing here reads
  // the edits' text back.
  if (m_downloadEdit.hwnd()) ui::set_window_text(m_downloadEdit.hwnd(), m_values.download_folder);
  if (m_cacheEdit.hwnd()) ui::set_window_text(m_cacheEdit.hwnd(), m_values.cache_folder);

  // The buttons, with the skin's pictures (normal, hover, pressed).
  auto images = [&](const std::u16string& base) -> std::array<CGdiObj*, 3> {
    std::array<CGdiObj*, 3> out{};
    const char16_t* suffixes[] = {u".png", u"_hover.png", u"_pressed.png"};
    for (int i = 0; i < 3; ++i) {
      // m_images owns the pictures and the buttons get plain pointers, so the list must keep its
      // entries while the buttons can draw. Growth of the vector moves the owners, not the
      // pictures.
      m_images.push_back(LoadSkinImage(base + suffixes[i]));
      out[static_cast<size_t>(i)] = m_images.back().get();
    }
    return out;
  };
  const auto close = images(u"MainFrame/Tishi/n_close");
  const auto cancel = images(u"MainFrame/Tishi/n_btnCancel");
  const auto ok = images(u"MainFrame/Tishi/n_btnOK");
  const auto copy = images(u"MainFrame/share/v_copy_btn");
  constexpr UINT kFlags = KBF_VISIBLE | KBF_FIRES_ON_RELEASE;
  m_buttons.AddButton(new CImageButton(ui::make_rect(kWidth - 35, 11, 0, 0), u"", ID_CLOSE, kFlags, close[0],
                                       close[1], close[2], nullptr));
  auto* ok_button = m_buttons.AddButton(new CImageButton(ui::make_rect(275, 280, 0, 0), text_of(ui::IDOK), ui::IDOK,
                                                         kFlags, ok[0], ok[1], ok[2], nullptr));
  ok_button->text_color = ui::RGB(255, 255, 255);
  // Placed 10 px right of OK's finished rectangle, so OK has to be added first.
  auto* cancel_button = m_buttons.AddButton(new CImageButton(ui::make_rect(ok_button->rect.right + 10, 280, 0, 0),
                                                             text_of(ui::IDCANCEL), ui::IDCANCEL, kFlags, cancel[0],
                                                             cancel[1], cancel[2], nullptr));
  cancel_button->text_color = kCancelText;
  auto* change = m_buttons.AddButton(new CImageButton(ui::RECT{413, 138, 488, 161}, text_of(ID_CHANGE_FOLDER),
                                                      ID_CHANGE_FOLDER, kFlags, copy[0], copy[1], copy[2], nullptr));
  change->text_color = kLabelText;
  m_clean = m_buttons.AddButton(new CKeltoText(ui::RECT{345, 175, 413, 198}, text_of(ID_CLEAN), ID_CLEAN, kFlags,
                                               false, kCleanText, kCleanText, kCleanText, kCleanDisabled));
  m_indicator.LoadFromFile(GetSkinPath(u"MainFrame/MainPanel/indicator_arrows.gif").c_str());
  const int gif_w = m_indicator.image() ? m_indicator.image()->GetWidth() : 16;
  // The frames are stacked vertically in one picture, so a frame's height is the whole height
  // divided by the frame count: 160 px with 10 frames gives 16. Without a picture both sides fall
  // back to 16.
  const int gif_h = m_indicator.image() && m_indicator.frame_count() > 0
                        ? m_indicator.image()->GetHeight() / std::max(m_indicator.frame_count(), 1)
                        : 16;
  // Just right of the clean button: x is 345 + 68 + 2 = 415, y is 175 + 3 = 178.
  m_indicatorRect = ui::make_rect(m_clean->rect.left + m_clean->rect.width() + 2, m_clean->rect.top + 3, gif_w, gif_h);

  // Comes after the buttons and edits exist, since it shows and hides them.
  ShowTab(0);
  ui::center_window(hwnd(), ui::get_parent(hwnd()));

  // 3. The cache's statistics.
  StartCounting();
  return true;
}

// Derives the track from the label and the thumb from m_pos. With the fallback thumb of 12 by 18
// the upload slider has 240 - 12 = 228 px of travel, so position 50 puts the thumb at 178 + 114 =
// 292, and 100 puts it at 418 - 12 = 406. Vertically it is centred on the label: 132 + (20 - 18) /
// 2 = 133.
void CSettingDlg::PlaceSlider(int which) {
  CSliderBar* s = m_sliders[static_cast<size_t>(which)].get();
  const ui::RECT label = place_of(which == 0 ? ID_UPLOAD_LABEL : ID_DOWNLOAD_LABEL);
  s->track = ui::RECT{label.left + kTrackOffset, label.top, label.left + kTrackOffset + kTrackWidth, label.bottom};
  const int tw = s->thumb_picture && s->thumb_picture->GetWidth() > 0 ? s->thumb_picture->GetWidth() : 12;
  const int th = s->thumb_picture && s->thumb_picture->GetHeight() > 0 ? s->thumb_picture->GetHeight() : 18;
  const int pos = m_pos[static_cast<size_t>(which)];
  const int span = s->track.width() - tw;
  const int left = pos >= 100 ? s->track.right - tw : s->track.left + static_cast<int>(std::lround(pos * span / 100.0));
  const int top = s->track.top + (s->track.height() - th) / 2;
  s->thumb = ui::RECT{left, top, left + tw, top + th};
}

// Keeps position, limit text and thumb in step; a change to one of them alone would make the page
// contradict itself. Position 0 is raised to 1, the lowest limit.
void CSettingDlg::SetSliderPos(int which, int pos) {
  m_pos[static_cast<size_t>(which)] = std::clamp(pos, 1, 100);
  (which == 0 ? m_values.upload_limit : m_values.download_limit) = SpeedLimitText(m_pos[static_cast<size_t>(which)]);
  PlaceSlider(which);
  if (hwnd()) ui::invalidate_rect(hwnd(), nullptr, false);
}

int CSettingDlg::SliderPos(int which) const { return m_pos[static_cast<size_t>(which)]; }

ui::RECT CSettingDlg::ValueBox(int which) const {
  const ui::RECT label = place_of(which == 0 ? ID_UPLOAD_LABEL : ID_DOWNLOAD_LABEL);
  return ui::RECT{label.left + kValueBoxOffset, label.top, label.left + kValueBoxOffset + kValueBoxWidth, label.bottom};
}

bool CSettingDlg::autostart_checked() const { return m_autostart && m_autostart->ticked; }
bool CSettingDlg::explorer_checked() const { return m_explorer && m_explorer->ticked; }

void CSettingDlg::SetCheck(UINT id, bool ticked) {
  // Any id other than ID_AUTOSTART addresses the explorer box. Only the tick changes; the system
  // is touched in OnOK.
  CCheckBoxButton* b = id == ID_AUTOSTART ? m_autostart : m_explorer;
  if (b) b->ticked = ticked;
}

// The only place that switches pages. Buttons and edits are shown or hidden here, while labels and
// sliders need no call because Paint and OnLButtonDown test m_tab themselves.
void CSettingDlg::ShowTab(int tab) {
  m_tab = std::clamp(tab, 0, 3);
  m_buttons.ShowButton(ID_AUTOSTART, m_tab == 0);
  m_buttons.ShowButton(ID_EXPLORER_ENTRY, m_tab == 0);
  // The clean button also depends on the last count; OnCacheStats repeats this test when new
  // totals arrive.
  m_buttons.ShowButton(ID_CLEAN, m_tab == 3 && m_cacheCount != 0);
  // One button serves both folder pages; OnChooseFolder tells them apart by m_tab.
  m_buttons.ShowButton(ID_CHANGE_FOLDER, m_tab == 2 || m_tab == 3);
  if (m_downloadEdit.hwnd()) ui::show_window(m_downloadEdit.hwnd(), m_tab == 2 ? ui::SW_SHOW : ui::SW_HIDE);
  if (m_cacheEdit.hwnd()) ui::show_window(m_cacheEdit.hwnd(), m_tab == 3 ? ui::SW_SHOW : ui::SW_HIDE);
  m_tabs.selected_index = -1;
  if (hwnd()) ui::invalidate_rect(hwnd(), nullptr, false);
}

void CSettingDlg::InvalidateRect(const ui::RECT* rect) {
  if (hwnd()) ui::invalidate_rect(hwnd(), rect, false);
}

void CSettingDlg::Warn(uint32_t string_id) { TiShiMsgBoxId(string_id, kWarningStyle, hwnd()); }

void CSettingDlg::OnChooseFolder() {
  if (m_tab != 2 && m_tab != 3) return;
  const bool download = m_tab == 2;
  // A reference into m_values, so the assignment further down stores the choice directly.
  std::u16string& current = download ? m_values.download_folder : m_values.cache_folder;
  const std::u16string& other = download ? m_values.cache_folder : m_values.download_folder;
  // m_browse, when set, takes the place of the folder picker. An empty answer leaves everything as
  // it was.
  std::u16string chosen = m_browse ? m_browse(current) : browse_for_folder(u"", current, hwnd(), u"选择目录");
  if (chosen.empty()) return;
  const int verdict = CheckFolderChoice(chosen, current, other);
  // The same folder was chosen again: no warning and no recount.
  if (verdict < 0) return;
  if (verdict > 0) {
    Warn(static_cast<uint32_t>(verdict));
    return;
  }
  current = chosen;
  CUrlEdit& edit = download ? m_downloadEdit : m_cacheEdit;
  if (edit.hwnd()) ui::set_window_text(edit.hwnd(), current);
  // Only the cache folder has statistics, and the totals on display belong to the previous one.
  if (!download) StartCounting();
}

void CSettingDlg::StartCounting() {
  // Marks the next totals as a plain count, so files found are not reported as files that cleaning
  // failed to remove.
  m_countingResult = true;
  const std::u16string folder = FileCacheOf(m_values.cache_folder);
  // The job owns its copy of the folder, so it never reads m_values from the worker thread. It
  // ignores the stop flag, so a Stop during a long count waits for its end or for the limit.
  m_counting.Start([folder](const std::atomic<bool>&) { return CountCacheFiles(folder); }, hwnd(), WM_CACHE_STATS);
}

void CSettingDlg::OnClean() {
  // A second press is dropped; Start would otherwise stop the clean under way and begin again.
  if (m_cleaning.Running()) return;
  m_countingResult = false;
  // Only a cache above this size gets the animation, which advances one frame for each timer tick.
  if (m_cacheBytes > kIndicatorAbove) {
    m_indicatorOn = true;
    ui::set_timer(hwnd(), TIMER_INDICATOR, 20);
  }
  const std::u16string folder = FileCacheOf(m_values.cache_folder);
  // The spared set is copied into the job, so later changes to m_spared do not reach a clean
  // already running.
  m_cleaning.Start([folder, spared = m_spared](const std::atomic<bool>& stop) {
    return CleanCacheFolder(folder, spared, &stop);
  }, hwnd(), WM_CACHE_STATS);
}

void CSettingDlg::OnTimer(ui::UINT_PTR id) {
  if (id != TIMER_INDICATOR) return;
  // Asks the worker itself instead of relying on its message, because a stopped job posts none and
  // the animation would run on.
  if (!m_cleaning.Running()) {
    ui::kill_timer(hwnd(), TIMER_INDICATOR);
    m_indicatorOn = false;
  } else {
    m_indicator.NextFrame();
  }
  // Also needed after the last tick, to wipe the final frame from the page.
  InvalidateRect(&m_indicatorRect);
}

// Files left after a clean bring up the error box and the count text, and none left shows the text
// of string 1093. After a plain count, files give the count text without a box, and zero leaves
// the status text as it is.
void CSettingDlg::OnCacheStats(int64_t count, uint64_t bytes) {
  m_cacheCount = count;
  m_cacheBytes = bytes;
  if (count > 0) {
    if (!m_countingResult) TiShiCacheErrorBox({{ui::IDOK, u"知道了"}}, hwnd());
    m_statusText = ui::replace_placeholders(
        ui::load_string(IDS_CACHE_COUNT), {wide(std::to_string(count)), format_size_text(static_cast<int64_t>(bytes), false)});
  } else if (!m_countingResult) {
    m_statusText = ui::load_string(1093);
  }
  // With nothing left to clean the button goes, on whichever page the result arrives.
  m_buttons.ShowButton(ID_CLEAN, m_tab == 3 && count != 0);
  if (m_tab == 3) {
    // The status text is painted only on the cache page, so other pages need no repaint of this
    // area.
    const ui::RECT r = place_of(ID_CACHE_STATUS);
    InvalidateRect(&r);
  }
  m_countingResult = false;
}

// Each switch is compared with the system's state at this moment, and an unchanged one is not
// written again. The limits and folders need no step here, as m_values already holds them.
void CSettingDlg::OnOK() {
  // 1 and 2: the shell switches.
  if (autostart_checked() != IsAutoStartEnabled()) SetAutoStart(autostart_checked());
  if (explorer_checked() != HasExplorerEntry()) {
    if (explorer_checked()) {
      const std::u16string program = wide(platform::program_path());
      AddExplorerEntry(program + u",0", program, EXPLORER_ENTRY_TITLE, wide(platform::program_directory()));
    } else {
      RemoveExplorerEntry();
    }
  }
  // The old file cache is left to the main window: it may still refuse the
  // new folder, and once it takes it, it moves the copies still needed
  // before it cleans the rest.
  EndDialog(ui::IDOK);
}

void CSettingDlg::OnCommand(UINT id) {
  // Four consecutive ids map to pages 0 to 3: ID_FIRST_TAB + 2 opens the download folder page.
  if (id >= ID_FIRST_TAB && id < ID_FIRST_TAB + 4) {
    ShowTab(static_cast<int>(id - ID_FIRST_TAB));
    return;
  }
  switch (id) {
    case ui::IDOK: OnOK(); break;
    case ui::IDCANCEL:
    case ID_CLOSE: EndDialog(ui::IDCANCEL); break;
    case ID_CHANGE_FOLDER: OnChooseFolder(); break;
    case ID_CLEAN: OnClean(); break;
    default: break;
  }
}

void CSettingDlg::OnLButtonDown(ui::POINT pt) {
  // The thumbs keep their rectangles on every page, so without this test a press on another page
  // could grab an unseen slider.
  if (m_tab == 1) {
    for (auto& s : m_sliders) {
      if (s->thumb.contains(pt)) {
        s->dragging = 1;
        s->last = pt;
        // With the capture held, the drag goes on and its release arrives even when the pointer
        // leaves the dialog.
        ui::set_capture(hwnd());
        return;
      }
    }
  }
  for (CKeltoButtons* set : {&m_tabs, &m_buttons}) {
    for (int i = 0; i < set->GetCount(); ++i) {
      const CKeltoButton* b = set->GetAt(i);
      // The press belongs to a button, which gets it through the hook set in Create. Hidden
      // buttons are passed over, so their area still moves the dialog.
      if (b->visible() && b->rect.contains(pt)) return;
    }
  }
  // Anywhere else the press moves the dialog.
  ui::send_message(hwnd(), ui::WM_NCLBUTTONDOWN, static_cast<ui::WPARAM>(ui::HTCAPTION), 0);
}

void CSettingDlg::OnMouseMove(ui::POINT pt) {
  for (int which = 0; which < 2; ++which) {
    CSliderBar* s = m_sliders[static_cast<size_t>(which)].get();
    // Sliders do not exist before OnInitDialog, hence the null test. One that reports no movement
    // changes nothing.
    if (!s || !s->OnMouseMove(pt)) continue;
    // The left end may read as 0, while the positions in use start at 1. Unlike SetSliderPos, this
    // path does not call PlaceSlider, so the thumb stays where the drag put it.
    const int pos = std::max(s->GetPos(), 1);
    m_pos[static_cast<size_t>(which)] = pos;
    (which == 0 ? m_values.upload_limit : m_values.download_limit) = SpeedLimitText(pos);
    // The margin takes in the frame around the box: for the upload limit 108, 132, 148, 152 grows
    // to 105, 129, 151, 155.
    const ui::RECT box = ui::inflate_rect(ValueBox(which), 3, 3);
    InvalidateRect(&box);
  }
}

void CSettingDlg::OnLButtonUp() {
  bool any = false;
  for (auto& s : m_sliders) {
    if (s && s->dragging) {
      s->dragging = 0;
      any = true;
    }
  }
  // Released only after a slider drag, so a capture held for a button is left alone.
  if (any) ui::release_capture();
}

void CSettingDlg::OnPaint() {
  paint_buffered(hwnd(), [this](ui::dc* dc, const ui::RECT& client, const ui::RECT&) { Paint(*dc, client); });
}

void CSettingDlg::Paint(ui::dc& mem, const ui::RECT& client) {
  mem.set_bk_mode(ui::TRANSPARENT);
  // Covers the whole client area, which is why WM_ERASEBKGND can be answered without erasing.
  mem.fill_rect(client, ui::RGB(255, 255, 255));
  mem.gradient_fill_rect(ui::RECT{0, 0, client.right, kHeaderHeight}, ui::RGB(237, 237, 237), ui::RGB(242, 242, 242),
                         true);
  // The selected tab joins the page.
  const ui::RECT tab = m_tabs.GetAt(m_tab)->rect;
  // Reaches one pixel below the header, so the white covers the header's bottom line under the
  // selected tab. The frame strips then run along the tab's top and sides and along the header
  // line to its left and right, which for page 1 leaves 120 to 190 open.
  const ui::RECT joined{tab.left, tab.top, tab.right, kHeaderHeight + 1};
  mem.fill_rect(joined, ui::RGB(255, 255, 255));
  mem.fill_rect(ui::RECT{joined.left, joined.top, joined.right, joined.top + 1}, kTabFrame);
  mem.fill_rect(ui::RECT{joined.left, joined.top, joined.left + 1, kHeaderHeight}, kTabFrame);
  mem.fill_rect(ui::RECT{joined.right - 1, joined.top, joined.right, kHeaderHeight}, kTabFrame);
  mem.fill_rect(ui::RECT{0, kHeaderHeight - 1, joined.left, kHeaderHeight}, kTabFrame);
  mem.fill_rect(ui::RECT{joined.right, kHeaderHeight - 1, client.right, kHeaderHeight}, kTabFrame);

  mem.select_font(m_titleFont);
  mem.set_text_color(kLabelText);
  ui::RECT title{15, 0, 215, 46};
  mem.draw_text(u"设置", &title, kLabelFormat);

  mem.select_font(EnsureUiFont());
  for (const label_record& l : m_labels[static_cast<size_t>(m_tab)]) {
    if (l.boxed) {
      mem.frame_rect(ui::inflate_rect(l.rect, 2, 2), kBoxFrame);
      // The edit is a child window and draws its own text.
      continue;
    }
    ui::RECT r = l.rect;
    // The status label's template text is never shown; m_statusText replaces it and may still be
    // empty before the first result.
    mem.draw_text(l.id == ID_CACHE_STATUS ? m_statusText : l.text, &r, kLabelFormat);
  }
  if (m_tab == 1) {
    for (int which = 0; which < 2; ++which) {
      const ui::RECT box = ValueBox(which);
      const std::u16string& limit = which == 0 ? m_values.upload_limit : m_values.download_limit;
      if (limit.empty()) {
        mem.fill_rect(box, kEmptyLimitFill);
      } else {
        ui::RECT r = box;
        mem.draw_text(limit, &r, kLabelFormat | ui::DT_CENTER);
      }
      mem.frame_rect(box, kBoxFrame);
      ui::RECT unit{box.left + kUnitOffset, box.top, box.left + kUnitOffset + 40, box.bottom};
      mem.draw_text(u"kb/s", &unit, kLabelFormat);
      ui::RECT none{unit.left + kNoLimitOffset, box.top, unit.left + kNoLimitOffset + 60, box.bottom};
      mem.draw_text(u"不限速", &none, kLabelFormat);
      m_sliders[static_cast<size_t>(which)]->Draw(&mem);
    }
  }
  if (m_tab == 3 && m_indicatorOn) m_indicator.Draw(m_indicatorRect.left, m_indicatorRect.top, &mem);
  // The tab captions must come after the white fill above, which would otherwise hide the selected
  // one.
  m_tabs.Draw(&mem, nullptr);
  m_buttons.Draw(&mem, nullptr);
  // Last, so that nothing drawn before can cover the border.
  mem.frame_rect(client, kBorder);
}

ui::LRESULT CSettingDlg::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_INITDIALOG:
      return OnInitDialog() ? 1 : 0;
    case ui::WM_PAINT:
      OnPaint();
      return 0;
    case ui::WM_ERASEBKGND:
      // Reports the background as erased; clearing it separately would flicker before the buffered
      // paint arrives.
      return 1;
    case ui::WM_LBUTTONDOWN:
      OnLButtonDown(ui::POINT{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)});
      return 0;
    case ui::WM_MOUSEMOVE:
      OnMouseMove(ui::POINT{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)});
      return 0;
    case ui::WM_LBUTTONUP:
      OnLButtonUp();
      return 0;
    case ui::WM_TIMER:
      OnTimer(static_cast<ui::UINT_PTR>(wp));
      return 0;
    case WM_CACHE_STATS:
      // Reverses the casts made when the worker posted: the count travels in wp, the byte sum in
      // lp.
      OnCacheStats(static_cast<int64_t>(wp), static_cast<uint64_t>(lp));
      return 0;
    case ui::WM_COMMAND:
      OnCommand(ui::LOWORD(wp));
      return 0;
    case ui::WM_DESTROY:
      // Covers a window destroyed without EndDialog. After an earlier stop these calls return at
      // once, since no thread is joinable any more.
      m_counting.Stop(cache_worker::kJoinLimitMs);
      m_cleaning.Stop(cache_worker::kJoinLimitMs);
      ui::kill_timer(hwnd(), TIMER_INDICATOR);
      break;
    case ui::WM_NCDESTROY:
      if (m_hook) ui::remove_pretranslate_hook(m_hook);
      // Cleared so that the destructor does not remove the same hook again.
      m_hook = 0;
      break;
  }
  return window_base::on_message(msg, wp, lp);
}

}  // namespace client
