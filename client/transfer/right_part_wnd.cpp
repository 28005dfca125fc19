/*
 * Draws and runs a pane with two tabs, one list of running transfers and one of finished ones,
 * painted straight into the owner window. Create has to come first: until it has set m_created,
 * layout, drawing and input return early. Calls such as AddTaskItem, RemoveTaskItem and
 * OnTransferEnded change the running rows, while the user's clicks and commands leave through
 * m_parts.frame. A running row borrows its TaskRecord, whereas a finished row owns a FinishRecord
 * that OnFreeItemData deletes. The lists, their buttons and the pause-all caption share state, so
 * a change of rows is followed by a new layout, a repaint and a fresh caption.
 */
#include "client/transfer/right_part_wnd.h"

#include <algorithm>
#include <filesystem>

#include "client/base/file_record.h"
#include "client/base/sync_database.h"
#include "client/base/texts.h"
#include "client/kit/button_classes.h"
#include "client/kit/fonts.h"
#include "client/views/list_details_items.h"
#include "client/views/tishi.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"
#include "platform/ui/shell.h"
#include "platform/ui/window.h"

namespace client {

namespace {

constexpr int kTabHeight = 34;
// One more than kTabHeight, because the line under the tabs is drawn at offset 34 and the lists
// start right below it.
constexpr int kListTop = 35;
// Room for the bottom buttons: 27 px of button and 8 px below it leave 13 px free under the list.
constexpr int kListBottomGap = 48;
constexpr int kRowHeight = 43;
// The lists' header is only the line 3 px below their top edge.
constexpr int kListHeader = 4;
// Width of the status column in a pane wider than twice this value; SetRect uses 45 percent of a
// narrower pane.
constexpr int kWideStatus = 130;
constexpr int kButtonWidth = 77;
constexpr int kButtonHeight = 27;
constexpr int kIcon = 26;
constexpr int kIconLeft = 6;
// The names start clear of the icon.
constexpr int kTextLeft = kIconLeft + kIcon + 6;

constexpr ui::COLORREF kTabFill = ui::RGB(244, 250, 252);
constexpr ui::COLORREF kTabText = ui::RGB(5, 112, 186);
constexpr ui::COLORREF kTabTextLit = ui::RGB(60, 166, 238);
constexpr ui::COLORREF kEdge = ui::RGB(218, 218, 218);
// Drawn left to right as three one-pixel columns that darken towards the kEdge line in the fourth.
constexpr ui::COLORREF kEdgeGreys[3] = {ui::RGB(250, 250, 250), ui::RGB(241, 241, 241), ui::RGB(227, 227, 227)};
constexpr ui::COLORREF kRowSelected = ui::RGB(234, 246, 255);
constexpr ui::COLORREF kRowHot = ui::RGB(246, 251, 255);
constexpr ui::COLORREF kBarFill = ui::RGB(217, 238, 253);
constexpr ui::COLORREF kBarFrame = ui::RGB(188, 226, 255);
constexpr ui::COLORREF kFailure = ui::RGB(255, 0, 0);
constexpr ui::COLORREF kDetail = ui::RGB(143, 143, 143);
constexpr ui::COLORREF kName = ui::RGB(51, 51, 51);
constexpr ui::COLORREF kButtonText = ui::RGB(51, 51, 51);
constexpr ui::COLORREF kPage = ui::RGB(255, 255, 255);

// The values index both kIconFiles and m_icons, so the order here and the order of the file names
// must change together.
enum icon_index { ICON_UPLOAD, ICON_DOWNLOAD, ICON_WAIT, ICON_ERROR, ICON_PAUSE };
const char16_t* const kIconFiles[5] = {u"MainFrame\\TaskList\\upload.ico", u"MainFrame\\TaskList\\download.ico",
                                       u"MainFrame\\TaskList\\wait.ico", u"MainFrame\\TaskList\\error.ico",
                                       u"MainFrame\\TaskList\\pause.ico"};

constexpr UINT kLineFlags = ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_NOPREFIX | ui::DT_END_ELLIPSIS;

// The small font of the panes: the UI font 2 px smaller, made once.
ui::font_ptr SmallFont() {
  static ui::font_ptr font = make_ui_font(-2, false);
  return font;
}

// These three tests answer false for a null record, so the result of RecordAt can be passed in
// unchecked.
bool active(const TaskRecord* r) { return r && (r->status() == TASK_WAITING || r->status() == TASK_RUNNING); }
bool failed(const TaskRecord* r) { return r && r->status() == TASK_FAILED; }
bool paused(const TaskRecord* r) { return r && r->status() == TASK_PAUSED; }

// Cuts at the last slash of either kind: "a/b\c.txt" gives "c.txt". A path without a slash comes
// back whole.
std::u16string leaf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Pads to two digits and never cuts: 7 becomes "07" and 12 stays "12".
std::u16string two(int v) {
  std::u16string s = platform::utf8_to_utf16(std::to_string(v));
  return s.size() < 2 ? u"0" + s : s;
}

void draw_image(ui::dc* dc, CGdiObj* image, int x, int y, int w, int h) {
  if (image && image->GetWidth() > 0) DrawImage(ui::make_rect(x, y, w, h), dc, image);
}

// fill_rect leaves out the right and bottom edges, so the added 1 includes both end points. A line
// from (5,0) to (5,9) fills one column of ten pixels.
void line(ui::dc* dc, int x1, int y1, int x2, int y2, ui::COLORREF c) {
  dc->fill_rect(ui::RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2) + 1, std::max(y1, y2) + 1}, c);
}

}  // namespace

std::u16string GetSkinPath(const std::u16string& relative) { return GetSkinPath(GetExeDir(), relative); }

// Both times are broken down in local time, and the form depends on whether they fall on the same
// calendar day, not on the hours between them. 23:59 seen at 00:01 already gets the long form with
// the date. A time that cannot be converted gives an empty text.
std::u16string FinishTimeText(int64_t complete_time, int64_t now) {
  const time_t t = static_cast<time_t>(complete_time), n = static_cast<time_t>(now);
  std::tm done{}, today{};
  if (!localtime_r(&t, &done) || !localtime_r(&n, &today)) return u"";
  // The day of the year repeats every year, so the year has to match as well.
  if (done.tm_year == today.tm_year && done.tm_yday == today.tm_yday)
    return two(done.tm_hour) + u":" + two(done.tm_min) + u":" + two(done.tm_sec);
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections. The long form leaves
  // out the seconds.
  return platform::utf8_to_utf16(std::to_string(done.tm_year + 1900)) + u"-" + two(done.tm_mon + 1) + u"-" +
         two(done.tm_mday) + u" " + two(done.tm_hour) + u":" + two(done.tm_min);
}

// Errors with a text of their own.
const std::map<int32_t, uint32_t>& ErrorTextIds() {
  static const std::map<int32_t, uint32_t> ids = {{1001, 1088}, {40002, 1085}, {8023, 1095}, {1032, 1104},
                                                  {3, 1113},    {50701, 125},  {70001, 152}};
  return ids;
}

// Falls back to the general text in two cases: the error has no entry in the map, or its string
// resource loads empty. Any kind other than TASK_UPLOAD is worded as a download.
std::u16string FailureText(int kind, int32_t error) {
  auto it = ErrorTextIds().find(error);
  if (it != ErrorTextIds().end()) {
    std::u16string text = ui::load_string(it->second);
    if (!text.empty()) return text;
  }
  return kind == TASK_UPLOAD ? u"上传失败" : u"下载失败";
}

// ---- the tabs and the rows' own drawing -------------------------------------------------------

CTaskTabButton::CTaskTabButton(const std::u16string& caption, const ui::RECT& r, UINT command) {
  text = caption;
  rect = r;
  command_id = command;
  flags = KBF_VISIBLE | KBF_STAYS_PRESSED;
}

void CTaskTabButton::Draw(ui::dc* dc, int state) {
  if (!visible()) return;
  // The pressed tab is not filled, so the page colour that CRightPartWnd::Draw painted beforehand
  // shows through and the tab merges with the list below it.
  if (state != KBS_PRESSED) dc->fill_rect(rect, kTabFill);
  const ui::COLORREF old = dc->set_text_color(state == KBS_NORMAL ? kTabText : kTabTextLit);
  ui::RECT r = rect;
  dc->draw_text(text, &r, ui::DT_CENTER | ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_NOPREFIX);
  dc->set_text_color(old);
}

// Draws only the separator in the row's last pixel line. The contents come from DrawItem, whose
// row painters keep their background off that line.
void CTaskItem::DrawRow(ui::dc* dc, const ui::RECT* row, const ui::image_ptr&, int, int, std::vector<ui::RECT>*,
                        CThumbItemRenderer*, int) {
  dc->fill_rect(ui::RECT{row->left, row->bottom - 1, row->right, row->bottom}, header_geometry::kSeparator);
}

// ---- the pane ----------------------------------------------------------------------------------------

CRightPartWnd::CRightPartWnd(right_part_parts parts) : m_parts(std::move(parts)) {}

CRightPartWnd::~CRightPartWnd() {
  // The rows free their data through this object: they go first.
  if (m_running) m_running->DeleteAllItems();
  // OnFreeItemData looks the row up through m_finished to delete its FinishRecord, so the list
  // must still be reachable here.
  if (m_finished) m_finished->DeleteAllItems();
}

int64_t CRightPartWnd::Now() const { return m_parts.clock ? m_parts.clock() : static_cast<int64_t>(std::time(nullptr)); }

CSpeedTracker& CRightPartWnd::speeds() const { return m_parts.speeds ? *m_parts.speeds : GetSpeedTracker(); }

// Requests made while the pane is hidden are dropped. Nothing is lost by that, since SetShown sets
// m_shown before it asks for a full repaint.
void CRightPartWnd::InvalidateRect(const ui::RECT* r) {
  if (m_parts.owner && m_shown) ui::invalidate_rect(m_parts.owner, r, false);
}

void CRightPartWnd::Create(const ui::RECT* r) {
  m_errorTexts = ErrorTextIds();
  buttons.capture_window = m_parts.owner;
  buttons.command_target = m_parts.owner;
  buttons.repaint_callback = this;
  // The order is fixed: index 0 is the running tab and index 1 the finished one, as SetRect, Draw
  // and ShowTab expect.
  buttons.AddButton(new CTaskTabButton(u"正在传输的任务", ui::RECT{}, ID_TAB_RUNNING));
  buttons.AddButton(new CTaskTabButton(u"已完成任务", ui::RECT{}, ID_TAB_FINISHED));
  buttons.pressed_index = 0;

  const std::u16string name = u"名称";
  for (auto* list : {&m_running, &m_finished}) {
    // The address of the member tells which list is being made. The id it gets comes back in the
    // callbacks, where DrawItem, OnFreeItemData and others use it to tell the lists apart.
    const bool is_running = list == &m_running;
    *list = std::make_unique<CListViewDUI>(is_running && m_shown, this, m_parts.owner, this, false);
    (*list)->Create(r, is_running ? kRunningListId : kFinishedListId);
    (*list)->SetFlags((*list)->GetFlags() | LV_NO_HSCROLL);
    (*list)->SetDetailsGeometry(kRowHeight, kListHeader);
    (*list)->SetDetailsMode();
    // A single column is enough because the rows are painted by this class; LayoutButtons later
    // stretches it to the full width.
    static_cast<CLVDUIListItems*>((*list)->GetDetailsItems())->InsertColumn(&name, 0);
  }

  m_pauseNormal = LoadSkinImage(u"MainFrame\\TaskList\\pause_normal.png");
  m_pauseHover = LoadSkinImage(u"MainFrame\\TaskList\\pause_hover.png");
  m_closeNormal = LoadSkinImage(u"MainFrame\\TaskList\\close_normal.png");
  m_closeHover = LoadSkinImage(u"MainFrame\\TaskList\\close_hover.png");
  m_startNormal = LoadSkinImage(u"MainFrame\\TaskList\\start_normal.png");
  m_startHover = LoadSkinImage(u"MainFrame\\TaskList\\start_hover.png");
  m_newlyNormal = LoadSkinImage(u"MainFrame\\TaskList\\newly_normal.png");
  m_newlyHover = LoadSkinImage(u"MainFrame\\TaskList\\newly_hover.png");
  m_empty = LoadSkinImage(u"MainFrame\\TaskList\\empty.png");
  m_buttonBack = LoadSkinImage(u"MainFrame\\TaskList\\btn_bg.png");
  for (int i = 0; i < 5; ++i) m_icons[i] = LoadSkinImage(kIconFiles[i]);

  m_bottom.capture_window = m_parts.owner;
  m_bottom.command_target = m_parts.owner;
  m_bottom.repaint_callback = this;
  // Pause-all starts hidden, and Draw reveals it once the running list has rows to show. All three
  // buttons use one background picture for their four states.
  const struct {
    uint32_t text;
    UINT command;
    bool shown;
  } bottom[] = {{1078, ID_CANCEL_ALL, true}, {1079, ID_CLEAR_HISTORY, true}, {1106, ID_PAUSE_ALL, false}};
  for (const auto& b : bottom) {
    CGdiObj* back = m_buttonBack.get();
    auto* item = m_bottom.AddButton(new CImageButton(ui::RECT{}, ui::load_string(b.text), b.command,
                                                     b.shown ? KBF_VISIBLE : 0, back, back, back, back));
    item->text_color = kButtonText;
    // Only the size counts here; LayoutButtons gives the buttons their place.
    item->rect = ui::make_rect(0, 0, kButtonWidth, kButtonHeight);
  }

  // Needs the finished list made above, because every history entry becomes a row in it.
  LoadHistory();
  // Must be set before SetRect, which otherwise stores the rectangle and returns without placing
  // anything.
  m_created = true;
  SetRect(r);
}

// For a pane of (0,0)-(300,500) this gives (1,35)-(299,452).
ui::RECT CRightPartWnd::ListRect() const {
  return ui::RECT{rect.left + 1, rect.top + kListTop, rect.right - 1, rect.bottom - kListBottomGap};
}

void CRightPartWnd::SetRect(const ui::RECT* r) {
  rect = *r;
  if (!m_created) return;
  const int mid = rect.left + rect.width() / 2;
  buttons.GetAt(0)->rect = ui::RECT{rect.left, rect.top, mid, rect.top + kTabHeight};
  buttons.GetAt(1)->rect = ui::RECT{mid, rect.top, rect.right - 1, rect.top + kTabHeight};
  const ui::RECT lists = ListRect();
  m_running->SetRect(&lists);
  m_finished->SetRect(&lists);
  // The 45 percent keeps room for the name in a narrow pane: a width of 240 gives 108, 260 gives
  // 117, and from 261 on it is the fixed 130.
  m_statusWidth = rect.width() <= 2 * kWideStatus ? rect.width() * 45 / 100 : kWideStatus;
  LayoutButtons();
}

// Places the bottom buttons and the buttons inside the rows. It reads the view width as it is at
// that moment, so it is run again after rows come or go, on a tab change and when the pane is
// shown.
void CRightPartWnd::LayoutButtons() {
  if (!m_created) return;
  const ui::RECT place{rect.right - 15 - kButtonWidth, rect.bottom - 8 - kButtonHeight, rect.right - 15,
                       rect.bottom - 8};
  // Pause-all and clear-history share one place because they belong to different tabs. In a pane
  // of (0,0)-(300,500) that is (208,465)-(285,492), with cancel-all 10 px to its left at 121 to
  // 198.
  m_bottom.FindButton(ID_PAUSE_ALL)->rect = place;
  m_bottom.FindButton(ID_CLEAR_HISTORY)->rect = place;
  m_bottom.FindButton(ID_CANCEL_ALL)->rect = ui::offset_rect(place, -(kButtonWidth + 10), 0);
  // The row buttons sit at the right edge of the rows in view.
  for (CListViewDUI* list : {m_running.get(), m_finished.get()}) {
    ui::RECT view;
    list->GetViewRect(&view);
    const int w = view.width();
    auto* details = static_cast<CLVDUIListItems*>(list->GetDetailsItems());
    // The one column spans the rows.
    details->header().SetFirstColumnWidth(w);
    details->SetContentWidth(w);
    // Without this, every new layout would add another set of rectangles to the old ones.
    details->ClearItemButtonRects();
    if (list == m_running.get()) {
      // The order of the two calls gives the button numbers: 0 is pause, start or retry, and 1 is
      // cancel. Each is 26 px square with 2 px between them.
      details->AddItemButtonRect(ui::RECT{w - 55, 8, w - 29, 34});
      details->AddItemButtonRect(ui::RECT{w - 27, 8, w - 1, 34});
    }
  }
}

void CRightPartWnd::SetShown(bool shown) {
  // Kept even before Create, which reads it to decide whether the running list starts active.
  m_shown = shown;
  if (!m_created) return;
  // At most one list is active, the one of the chosen tab, and neither is while the pane is
  // hidden.
  m_running->SetActive(shown && m_runningTab);
  m_finished->SetActive(shown && !m_runningTab);
  if (shown) {
    LayoutButtons();
    Repaint();
  }
}

bool CRightPartWnd::ShowsRunningRows() { return m_shown && m_runningTab && m_running->GetItemCount() > 0; }

void CRightPartWnd::Repaint() {
  if (!rect.empty()) InvalidateRect(&rect);
}

// ---- drawing -----------------------------------------------------------------------------------------------

void CRightPartWnd::Draw(ui::dc* dc, const ui::RECT* clip) {
  if (!m_created || !m_shown) return;
  // The matching restore at the end takes the clip to the pane off again, so the owner can go on
  // drawing with the same dc.
  const int level = dc->save();
  dc->intersect_clip_rect(rect);
  // Starts 4 px in, as the first four columns are covered by the three greys and the edge line
  // below.
  dc->fill_rect(ui::RECT{rect.left + 4, rect.top, rect.right, rect.bottom}, kPage);
  buttons.Draw(dc, clip);
  for (int i = 0; i < 3; ++i) line(dc, rect.left + i, rect.top, rect.left + i, rect.bottom - 1, kEdgeGreys[i]);
  line(dc, rect.left + 3, rect.top, rect.left + 3, rect.bottom - 1, kEdge);
  const ui::RECT& first = buttons.GetAt(0)->rect;
  const ui::RECT& second = buttons.GetAt(1)->rect;
  line(dc, first.right, rect.top, first.right, rect.top + kTabHeight, kEdge);
  // The line runs under the tab that is not chosen, which leaves the chosen one open towards its
  // list.
  if (m_runningTab) {
    line(dc, first.right, rect.top + kTabHeight, second.right, rect.top + kTabHeight, kEdge);
  } else {
    line(dc, first.left, rect.top + kTabHeight, first.right, rect.top + kTabHeight, kEdge);
  }

  CListViewDUI* list = m_runningTab ? m_running.get() : m_finished.get();
  CKeltoButton* pause_all = m_bottom.FindButton(ID_PAUSE_ALL);
  if (list->GetItemCount() > 0) {
    const ui::RECT lr = list->GetListRect();
    line(dc, rect.left + 3, lr.top + 3, rect.right - 1, lr.top + 3, kEdge);
    list->Draw(dc, clip, true);
    // Visibility is settled while drawing, and only when the list has rows; an empty list shows
    // the picture and text without the bottom buttons.
    m_bottom.FindButton(ID_CLEAR_HISTORY)->SetVisible(!m_runningTab);
    m_bottom.FindButton(ID_CANCEL_ALL)->SetVisible(m_runningTab);
    if (m_runningTab) {
      pause_all->SetVisible(true);
      // Remembered so that ShowTab can bring the button back after a visit to the finished tab.
      m_pauseAllShown = true;
    }
    m_bottom.Draw(dc, clip);
  } else {
    DrawEmpty(dc, m_runningTab ? 1077 : 1076);
  }
  dc->restore(level);
}

// Centres the picture in the list area, raises it by 34 px and sets the text 12 px below it. In an
// area of (1,35)-(299,452) a picture of 100 by 80 lands at (100,169) and the text at y 261.
// Without a picture both sizes are 0 and the text still gets a place near the middle.
void CRightPartWnd::DrawEmpty(ui::dc* dc, uint32_t text_id) {
  const ui::RECT area = ListRect();
  const int w = m_empty ? m_empty->GetWidth() : 0, h = m_empty ? m_empty->GetHeight() : 0;
  const int x = area.left + (area.width() - w) / 2;
  const int y = area.top + (area.height() - h) / 2 - 34;
  draw_image(dc, m_empty.get(), x, y, w, h);
  const ui::font_ptr old_font = dc->select_font(EnsureUiFont());
  const ui::COLORREF old = dc->set_text_color(kDetail);
  dc->set_bk_mode(ui::TRANSPARENT);
  ui::RECT text{area.left, y + h + 12, area.right, y + h + 12 + dc->line_height()};
  dc->draw_text(ui::load_string(text_id), &text, ui::DT_CENTER | ui::DT_SINGLELINE | ui::DT_NOPREFIX);
  dc->set_text_color(old);
  dc->select_font(old_font);
}

bool CRightPartWnd::DrawItem(int listId, ui::dc* dc, const ui::RECT* item, int index, int flag) {
  if (listId == kRunningListId) DrawRunningRow(dc, *item, index, flag);
  else DrawFinishedRow(dc, *item, index, flag);
  return true;
}

// Paints from back to front: background, progress bar, name, icon, then the status column. The
// status column depends on the record's state and on whether the mouse is over the row, since the
// row buttons then take up its right end.
void CRightPartWnd::DrawRunningRow(ui::dc* dc, const ui::RECT& row, int index, int state) {
  const TaskRecord* r = RecordAt(index);
  if (!r) return;
  const ui::RECT inner{row.left, row.top, row.right, row.bottom - 1};
  if (state == 2) dc->fill_rect(inner, kRowSelected);
  else if (state == 1) dc->fill_rect(inner, kRowHot);
  const bool is_failed = failed(r);
  // progress_or_error holds an error code on a failed record and a percentage otherwise, so the
  // failed state has to be ruled out before it is used as a width.
  if (!is_failed && r->progress_or_error > 0) {
    // Multiplies before dividing to keep whole-number precision: a row 303 px wide at 50 percent
    // gets a bar of 150 px. Values above 100 are cut so the bar stays inside the row.
    const int width = (row.width() - 3) * std::min(r->progress_or_error, 100) / 100;
    const ui::RECT bar{row.left + 2, row.top + 1, row.left + 2 + width, row.bottom - 2};
    dc->fill_rect(bar, kBarFill);
    dc->frame_rect(bar, kBarFrame);
  }
  const int status_left = row.right - m_statusWidth;
  ui::RECT name{row.left + kTextLeft, row.top, status_left - 6, row.bottom};
  dc->set_text_color(kName);
  dc->draw_text(m_running->GetItemText(index), &name, kLineFlags);

  // A record at 0 percent shows the waiting icon even when it is already running. A failed one
  // with a nonzero error keeps its direction icon here and gets the small error icon beside its
  // text.
  int icon = ICON_WAIT;
  if (paused(r)) icon = ICON_PAUSE;
  else if (r->progress_or_error != 0) icon = r->kind == TASK_UPLOAD ? ICON_UPLOAD : ICON_DOWNLOAD;
  draw_image(dc, m_icons[icon].get(), row.left + kIconLeft, row.top + (row.height() - kIcon) / 2, kIcon, kIcon);

  const bool hovered = index == m_running->GetCurrentMode()->m_hotIndex;
  if (is_failed) {
    // The row buttons are drawn in this place while the mouse is over the row, so the failure text
    // gives way.
    if (hovered) return;
    const std::u16string text = FailureText(r->kind, r->progress_or_error);
    ui::RECT t{status_left, row.top, row.right - 7, row.bottom};
    dc->set_text_color(kFailure);
    dc->draw_text(text, &t, ui::DT_RIGHT | kLineFlags);
    // The text is right-aligned, so its left edge follows from its measured width. The limit is
    // status_left, where a longer text is cut with an ellipsis. The icon is 12 px wide and leaves
    // 5 px before the text.
    const int text_left = std::max(status_left, t.right - dc->text_extent(text).cx);
    draw_image(dc, m_icons[ICON_ERROR].get(), text_left - 17, row.top + (row.height() - 12) / 2, 12, 12);
    return;
  }
  const ui::font_ptr old_font = dc->select_font(SmallFont());
  dc->set_text_color(kDetail);
  // With a status column of 130 px the sizes get the first 75 and the speed the stretch from 77 to
  // 123.
  const ui::RECT first{status_left, row.top, status_left + m_statusWidth / 2 + 10, row.bottom};
  if (!hovered) {
    ui::RECT sizes = first;
    const std::u16string text = ui::replace_placeholders(
        u"%s/%s", {format_size_text(r->bytes_done, true), format_size_text(r->item.size, true)});
    dc->draw_text(text, &sizes, ui::DT_RIGHT | kLineFlags);
    ui::RECT speed{first.right + 2, row.top, row.right - 7, row.bottom};
    dc->draw_text(speeds().SpeedText(r->task_id), &speed, ui::DT_RIGHT | kLineFlags);
  } else if (r->status() == TASK_RUNNING) {
    // Moved 6 px left to clear the row buttons: with a column of 130 px the text ends 61 px from
    // the right edge and the first button begins at 55. A waiting or paused row shows no text here
    // while hovered.
    ui::RECT percent = ui::offset_rect(first, -6, 0);
    dc->draw_text(platform::utf8_to_utf16(std::to_string(r->progress_or_error)) + u"%", &percent,
                  ui::DT_RIGHT | kLineFlags);
  }
  dc->select_font(old_font);
}

void CRightPartWnd::DrawFinishedRow(ui::dc* dc, const ui::RECT& row, int index, int state) {
  const FinishRecord* f = FinishAt(index);
  if (!f) return;
  const ui::RECT inner{row.left, row.top, row.right, row.bottom - 1};
  if (state == 2) dc->fill_rect(inner, kRowSelected);
  else if (state == 1) dc->fill_rect(inner, kRowHot);
  // Splits the row into two lines, the name above and the size and finish time below.
  const int mid = row.top + row.height() / 2;
  ui::RECT name{row.left + kTextLeft, row.top + 3, row.right - 7, mid + 1};
  dc->set_text_color(kName);
  dc->draw_text(m_finished->GetItemText(index), &name, kLineFlags);
  draw_image(dc, m_icons[f->kind == TASK_UPLOAD ? ICON_UPLOAD : ICON_DOWNLOAD].get(), row.left + kIconLeft,
             row.top + (row.height() - kIcon) / 2, kIcon, kIcon);
  const ui::font_ptr old_font = dc->select_font(SmallFont());
  dc->set_text_color(kDetail);
  ui::RECT size{row.left + kTextLeft, mid, row.right - 5, row.bottom - 3};
  dc->draw_text(format_size_text(f->size, false), &size, kLineFlags);
  // Same rectangle as the size; the two share the line because one is left-aligned and the other
  // right-aligned.
  ui::RECT time{row.left + kTextLeft, mid, row.right - 5, row.bottom - 3};
  dc->draw_text(f->finish_time, &time, ui::DT_RIGHT | kLineFlags);
  dc->select_font(old_font);
}

void CRightPartWnd::DrawItemButton(int listId, ui::dc* dc, const ui::RECT* button, int index, int button_number,
                                   bool hot) {
  // Only the running row under the mouse shows its buttons.
  if (listId != kRunningListId || index != m_running->GetCurrentMode()->m_hotIndex) return;
  const TaskRecord* r = RecordAt(index);
  if (!r) return;
  CGdiObj* image = nullptr;
  if (button_number == 0) {
    // The states are told apart as in OnItemButtonClick, so the picture matches what the click
    // will do. Keep the two in step.
    if (failed(r)) image = hot ? m_newlyHover.get() : m_newlyNormal.get();
    else if (paused(r)) image = hot ? m_startHover.get() : m_startNormal.get();
    else image = hot ? m_pauseHover.get() : m_pauseNormal.get();
  } else if (button_number == 1) {
    image = hot ? m_closeHover.get() : m_closeNormal.get();
  }
  if (image && image->GetWidth() > 0) DrawImage(*button, dc, image);
}

// ---- input --------------------------------------------------------------------------------------------------

bool CRightPartWnd::RelayEvent(ui::MSG* msg) {
  if (!m_created || !m_shown) return false;
  if (buttons.RelayEvent(msg)) return true;
  bool taken = m_running->RelayEvent(msg) != 0;
  // The call stands before the "||" so that the finished list sees the message even when the
  // running list has taken it.
  taken = m_finished->RelayEvent(msg) != 0 || taken;
  if (taken) return true;
  return m_bottom.RelayEvent(msg);
}

// Turns a click on a row button into a request to the frame: retry, pause or resume for button 0,
// depending on the record's state, and cancel for button 1. A click on a row without a record does
// nothing.
void CRightPartWnd::OnItemButtonClick(int listId, int button_number, int index) {
  if (listId != kRunningListId || !m_parts.frame) return;
  TaskRecord* r = RecordAt(index);
  if (!r) return;
  if (button_number == 0) {
    if (failed(r)) {
      m_parts.frame->OnTaskRequeued(r);
      m_running->InvalidateItem(index);
    } else if (active(r)) {
      m_parts.frame->OnTaskPaused(r);
    } else if (paused(r)) {
      m_parts.frame->OnTaskResumed(r);
    }
  } else if (button_number == 1) {
    // The cancel frees the record: its path is taken first.
    const std::u16string path = r->cloud_path();
    m_parts.frame->CancelTaskByPath(path, r->kind);
  }
  UpdatePauseAllText();
}

ui::menu CRightPartWnd::ContextMenuFor(int listId, int index) {
  ui::menu m;
  // An empty menu means that none is shown; OnItemContextMenu checks for it.
  if (index < 0) return m;
  if (listId == kFinishedListId) {
    if (!FinishAt(index)) return m;
    m.append(ui::MF_STRING, ID_HIS_OPEN_LOCAL, u"打开本地所在文件夹");
    m.append(ui::MF_STRING, ID_HIS_OPEN_CLOUD, u"打开云端所在文件夹");
    m.append(ui::MF_SEPARATOR, 0, u"");
    m.append(ui::MF_STRING, ID_HIS_DELETE, u"删除");
    return m;
  }
  const TaskRecord* clicked = RecordAt(index);
  if (!clicked) return m;
  bool any_failed = failed(clicked), any_active = active(clicked), any_paused = paused(clicked);
  const std::vector<int> selected = m_running->GetSelectedItems();
  // With several rows selected, the states of all of them are added to that of the clicked row,
  // because the command will run over the whole selection.
  if (selected.size() > 1) {
    for (int i : selected) {
      const TaskRecord* r = RecordAt(i);
      any_failed = any_failed || failed(r);
      any_active = any_active || active(r);
      any_paused = any_paused || paused(r);
    }
  }
  bool start = true, retry = true, pause = true;
  // A mixed selection offers only delete: a failed and a running row clear start and pause here
  // and retry on the next line. Failed rows alone keep retry.
  if (any_failed || (any_active && any_paused)) {
    pause = start = false;
    if (any_active || any_paused) retry = false;
  } else {
    retry = false;
    // Here no row is failed and active and paused rows are not mixed, so the clicked row speaks
    // for the whole selection: start for paused rows, pause for active ones.
    if (paused(clicked)) pause = false;
    else start = false;
  }
  if (start) m.append(ui::MF_STRING, ID_TASK_START, u"开始");
  if (retry) m.append(ui::MF_STRING, ID_TASK_RETRY, u"重试");
  if (pause) m.append(ui::MF_STRING, ID_TASK_PAUSE, u"暂停");
  m.append(ui::MF_SEPARATOR, 0, u"");
  m.append(ui::MF_STRING, ID_TASK_DELETE, u"删除");
  return m;
}

void CRightPartWnd::OnItemContextMenu(int listId, int index) {
  const ui::menu m = ContextMenuFor(listId, index);
  if (m.items().empty()) return;
  ui::POINT at{};
  ui::get_cursor_pos(&at);
  // With TPM_RETURNCMD the call returns the chosen command, and 0 when the menu is dismissed, in
  // which case nothing runs.
  if (const UINT command = ui::track_popup_menu(m, ui::TPM_RETURNCMD, at.x, at.y, m_parts.owner)) OnCommand(command);
}

// ---- commands ------------------------------------------------------------------------------------------------

void CRightPartWnd::ShowTab(bool running) {
  CKeltoButton* pause_all = m_bottom.FindButton(ID_PAUSE_ALL);
  // Saved only on the way out of the running tab. A second click on the finished tab would
  // otherwise store the hidden state set below, and the button would not come back.
  if (!running && m_runningTab) m_pauseAllShown = pause_all->visible();
  m_runningTab = running;
  buttons.pressed_index = running ? 0 : 1;
  m_running->SetActive(m_shown && running);
  m_finished->SetActive(m_shown && !running);
  if (running) {
    pause_all->SetVisible(m_pauseAllShown);
  } else {
    pause_all->SetVisible(false);
    m_finished->GetCurrentMode()->ScrollTo(0);
    // OnTransferEnded skips this layout while the running tab is chosen, so rows added meanwhile
    // are laid out now.
    m_finished->Relayout();
  }
  LayoutButtons();
  Repaint();
}

void CRightPartWnd::ForSelectedRunning(const std::function<void(TaskRecord*)>& f) {
  const std::vector<int> selected = m_running->GetSelectedItems();
  // Goes through the copied indices from the back, so a callback that removes its own row does not
  // shift the smaller indices still to come.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    if (TaskRecord* r = RecordAt(*it)) f(r);
  }
}

// Cases that end in break may have changed the state of transfers and go on to refresh the
// pause-all caption; those that return have no need of it or see to it themselves.
void CRightPartWnd::OnCommand(UINT id) {
  IMainFrameMsg* frame = m_parts.frame;
  switch (id) {
    case ID_TAB_RUNNING:
      ShowTab(true);
      return;
    case ID_TAB_FINISHED:
      ShowTab(false);
      return;
    case ID_CANCEL_ALL:
      CancelAll(true, true);
      return;
    case ID_CLEAR_HISTORY: {
      if (TiShiMsgBoxId(1083, 32, m_parts.owner) != ui::IDOK) return;
      INimboDB* db = m_parts.database ? m_parts.database() : nullptr;
      // The rows are cleared only after the database has reported success, so a failure leaves the
      // list as it was.
      if (!db || db->ClearHistory() != 0) return;
      m_finished->DeleteAllItems();
      Repaint();
      return;
    }
    case ID_PAUSE_ALL:
      PauseAll();
      return;
    case ID_HIS_OPEN_LOCAL: {
      const std::vector<int> selected = m_finished->GetSelectedItems();
      const FinishRecord* f = selected.empty() ? nullptr : FinishAt(selected.front());
      if (!f) return;
      std::error_code ec;
      // With the error code passed in, a path that cannot be examined counts as absent and leads
      // to the tip instead of an exception.
      if (std::filesystem::exists(std::filesystem::path(platform::utf16_to_utf8(f->local_path)), ec)) {
        ui::shell_show_in_folder(f->local_path);
      } else {
        ShowTiShiTip(ui::load_string(1087), false, false);
      }
      return;
    }
    case ID_HIS_OPEN_CLOUD: {
      const std::vector<int> selected = m_finished->GetSelectedItems();
      const FinishRecord* f = selected.empty() ? nullptr : FinishAt(selected.front());
      if (f && frame) frame->LocateInCloudFolder(f->cloud_path);
      return;
    }
    case ID_HIS_DELETE:
      DeleteSelectedHistory();
      return;
    case ID_TASK_PAUSE:
      if (frame) ForSelectedRunning([frame](TaskRecord* r) {
          // Checked for each record, because the selection can hold rows in other states than the
          // command is meant for.
          if (active(r)) frame->OnTaskPaused(r);
        });
      break;
    case ID_TASK_START:
      if (frame) ForSelectedRunning([frame](TaskRecord* r) {
          if (paused(r)) frame->OnTaskResumed(r);
        });
      break;
    case ID_TASK_RETRY:
      if (frame) ForSelectedRunning([frame](TaskRecord* r) {
          if (failed(r)) frame->OnTaskRequeued(r);
        });
      break;
    case ID_TASK_DELETE: {
      // Cancelling may remove rows: the paths are taken first.
      std::vector<std::pair<std::u16string, int>> targets;
      ForSelectedRunning([&](TaskRecord* r) { targets.emplace_back(r->cloud_path(), r->kind); });
      if (frame)
        for (const auto& [path, kind] : targets) frame->CancelTaskByPath(path, kind);
      break;
    }
    default:
      return;
  }
  UpdatePauseAllText();
}

void CRightPartWnd::DeleteSelectedHistory() {
  INimboDB* db = m_parts.database ? m_parts.database() : nullptr;
  if (!db) return;
  const std::vector<int> selected = m_finished->GetSelectedItems();
  db->BeginBatch();
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    const FinishRecord* f = FinishAt(*it);
    // The row goes only if its database entry was deleted. Deleting the row also frees f, so the
    // task id has to be read before that.
    if (f && db->DeleteHistory(f->task_id) == 0) m_finished->DeleteItem(*it);
  }
  db->CommitBatch();
  Repaint();
}

void CRightPartWnd::PauseAll() {
  if (!m_parts.frame) return;
  // The caption itself holds the mode: text 1106 means that the next click pauses, anything else
  // that it resumes and retries.
  const bool pausing = PauseAllCaption() == ui::load_string(1106);
  // Pausing or cancelling may change the rows: take the records first.
  std::vector<TaskRecord*> records;
  for (int i = m_running->GetItemCount() - 1; i >= 0; --i) {
    if (TaskRecord* r = RecordAt(i)) records.push_back(r);
  }
  for (TaskRecord* r : records) {
    if (pausing) {
      if (active(r)) m_parts.frame->OnTaskPaused(r);
    } else if (failed(r)) {
      m_parts.frame->OnTaskRequeued(r);
    } else if (!active(r)) {
      m_parts.frame->OnTaskResumed(r);
    }
  }
  // Turns the button round for the next click, whatever the single requests led to.
  SetPauseAllCaption(pausing ? 1107 : 1106);
}

void CRightPartWnd::CancelAll(bool confirm, bool include_failed) {
  if (confirm && TiShiMsgBoxId(1082, 32, m_parts.owner) != ui::IDOK) return;
  // Comes before the targets are gathered, since a folder download still adding transfers would
  // create rows that the list below misses.
  if (m_parts.frame) m_parts.frame->StopFolderDownloads();
  SyncDatabase* db = SyncDatabase::instance();
  // The result is kept so that the commit further down runs only when a transaction was really
  // begun. It spans all the cancels, so their work on this store is written in one go.
  const bool batch = db && db->is_open() && db->use_store([](file_record& s) { return s.begin_transaction(); });
  std::vector<std::pair<std::u16string, int>> targets;
  for (int i = m_running->GetItemCount() - 1; i >= 0; --i) {
    const TaskRecord* r = RecordAt(i);
    // Without include_failed the failed rows are left in the list.
    if (r && (include_failed || !failed(r))) targets.emplace_back(r->cloud_path(), r->kind);
  }
  if (m_parts.frame)
    for (const auto& [path, kind] : targets) m_parts.frame->CancelTaskByPath(path, kind);
  if (batch) db->use_store([](file_record& s) { return s.commit_transaction(); });
  // If failed rows remain, the next Draw of the running tab makes the button visible again.
  m_bottom.FindButton(ID_PAUSE_ALL)->SetVisible(false);
  SetPauseAllCaption(1106);
  m_pauseAllShown = false;
  Repaint();
}

std::u16string CRightPartWnd::PauseAllCaption() const { return m_bottom.FindButton(ID_PAUSE_ALL)->text; }

void CRightPartWnd::SetPauseAllCaption(uint32_t text_id) {
  CKeltoButton* b = m_bottom.FindButton(ID_PAUSE_ALL);
  b->text = ui::load_string(text_id);
  InvalidateRect(&b->rect);
}

void CRightPartWnd::UpdatePauseAllText() {
  if (!m_created || !m_runningTab) return;
  bool any_active = false;
  // Stops at the first waiting or running record, as one is enough for the caption to offer a
  // pause.
  for (int i = 0; i < m_running->GetItemCount() && !any_active; ++i) any_active = active(RecordAt(i));
  SetPauseAllCaption(any_active ? 1106 : 1107);
}

// ---- rows ------------------------------------------------------------------------------------------------------

TaskRecord* CRightPartWnd::RecordAt(int index) {
  // Gives null before Create, when there is no such row, and for a row whose pointer was cleared,
  // so callers test the result.
  CListItem* item = m_running ? m_running->GetItem(index) : nullptr;
  return item ? static_cast<TaskRecord*>(item->m_data) : nullptr;
}

// The cast is right only for rows of the finished list, whose m_data holds a FinishRecord; rows of
// the running list hold a TaskRecord.
FinishRecord* CRightPartWnd::FinishAt(int index) {
  CListItem* item = m_finished ? m_finished->GetItem(index) : nullptr;
  return item ? static_cast<FinishRecord*>(item->m_data) : nullptr;
}

void CRightPartWnd::OnFreeItemData(int listId, int index) {
  if (listId == kFinishedListId) {
    if (CListItem* item = m_finished->GetItem(index)) {
      delete static_cast<FinishRecord*>(item->m_data);
      // Cleared so that a second call for the same row deletes nothing.
      item->m_data = nullptr;
    }
    return;
  }
  // A running row only points at the hub's record; the hub releases it.
  if (CListItem* item = m_running->GetItem(index)) item->m_data = nullptr;
}

void CRightPartWnd::AddTaskItem(const std::u16string& name, TaskRecord* record) {
  auto item = std::make_unique<CTaskItem>();
  item->m_name = name;
  item->m_data = record;
  m_running->InsertItemObject(std::move(item), true, true);
  m_running->Relayout();
  LayoutButtons();
  UpdatePauseAllText();
  if (m_runningTab) Repaint();
}

int CRightPartWnd::FindTaskItem(int64_t task_id) {
  for (int i = 0; i < m_running->GetItemCount(); ++i) {
    const TaskRecord* r = RecordAt(i);
    if (r && r->task_id == task_id) return i;
  }
  return -1;
}

// Does its work only once the last running row is gone, so it can be called after any removal.
void CRightPartWnd::AfterRunningEmptied() {
  if (m_running->GetItemCount() != 0) return;
  m_bottom.FindButton(ID_CANCEL_ALL)->SetVisible(false);
  m_bottom.FindButton(ID_PAUSE_ALL)->SetVisible(false);
  // Otherwise ShowTab would bring the button back over an empty list.
  m_pauseAllShown = false;
  SetPauseAllCaption(1106);
  Repaint();
}

void CRightPartWnd::RemoveTaskItem(int64_t task_id) {
  // Done before the row is looked up, so the speed entry goes even when the pane has no row for
  // the task.
  speeds().Remove(task_id);
  const int row = FindTaskItem(task_id);
  if (row >= 0) {
    m_running->DeleteItem(row);
    LayoutButtons();
    if (m_runningTab) Repaint();
  }
  AfterRunningEmptied();
  UpdatePauseAllText();
}

void CRightPartWnd::OnTransferEnded(int64_t task_id, int32_t error) {
  speeds().Remove(task_id);
  const int row = FindTaskItem(task_id);
  if (row < 0) return;
  // A success moves the row to the finished list. A failure keeps its row, and DrawRunningRow
  // shows the error from the record on the next paint.
  if (error == 0) {
    CListItem* item = m_running->GetItem(row);
    const TaskRecord* record = static_cast<TaskRecord*>(item->m_data);
    auto finished = std::make_unique<CFinishItem>();
    finished->m_name = item->m_name;
    // The finished row takes over the new FinishRecord as a plain pointer; from here on
    // OnFreeItemData is what frees it.
    finished->m_data = MakeFinishRecord(*record).release();
    item->m_data = nullptr;  // the hub keeps the record
    m_finished->InsertItemObject(std::move(finished), false, true);
    // Each success adds one row, so dropping one from the end is enough to hold the limit.
    if (m_finished->GetItemCount() > kMaxFinishedRows) m_finished->DeleteItem(m_finished->GetItemCount() - 1);
    if (!m_runningTab) m_finished->Relayout();
    m_running->DeleteItem(row);
    LayoutButtons();
    AfterRunningEmptied();
  }
  if (m_runningTab) {
    m_running->Relayout();
    Repaint();
  }
  UpdatePauseAllText();
}

// Copies what the finished row shows and needs, so that row no longer depends on the life of the
// transfer's record.
std::unique_ptr<FinishRecord> CRightPartWnd::MakeFinishRecord(const TaskRecord& record) {
  auto f = std::make_unique<FinishRecord>();
  f->task_id = record.task_id;
  f->kind = record.kind;
  f->cloud_path = record.cloud_path();
  f->local_path = record.local_path();
  f->size = record.item.size;
  const time_t now = static_cast<time_t>(Now());
  std::tm t{};
  localtime_r(&now, &t);
  // The same form that FinishTimeText gives to a transfer finished today.
  f->finish_time = two(t.tm_hour) + u":" + two(t.tm_min) + u":" + two(t.tm_sec);
  return f;
}

void CRightPartWnd::AddFinishItem(std::unique_ptr<FinishRecord> record) {
  auto item = std::make_unique<CFinishItem>();
  // The row is named after the target of the transfer: the cloud path for an upload, the local
  // path for a download. It has to be read before release() below empties the pointer.
  item->m_name = leaf(record->kind == TASK_UPLOAD ? record->cloud_path : record->local_path);
  item->m_data = record.release();
  m_finished->InsertItemObject(std::move(item), true, false);
}

void CRightPartWnd::LoadHistory() {
  INimboDB* db = m_parts.database ? m_parts.database() : nullptr;
  if (!db) return;
  std::vector<history_record> rows;
  db->ListHistory(&rows);
  // Taken once, so that all rows are measured against the same day.
  const int64_t now = Now();
  for (const history_record& h : rows) {
    auto f = std::make_unique<FinishRecord>();
    f->task_id = h.task_id;
    // The history keeps the direction in its status value: 0 is an upload, anything else a
    // download.
    f->kind = h.status != 0 ? TASK_DOWNLOAD : TASK_UPLOAD;
    f->cloud_path = h.cloud_path;
    f->local_path = h.local_path;
    f->size = h.file_size;
    f->finish_time = FinishTimeText(h.complete_time, now);
    AddFinishItem(std::move(f));
  }
  m_finished->Relayout();
  // Old entries are cleared from the database only when the list came back full. The rows just
  // loaded stay in the pane, even those whose entries are deleted here.
  if (rows.size() == static_cast<size_t>(kMaxFinishedRows)) db->DeleteHistoryBefore(now - kHistoryKeepSeconds);
}

}  // namespace client
