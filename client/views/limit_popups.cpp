/*
 * Three modal boxes run here, along with two background jobs: one empties the file cache, the
 * other deletes old thumbnails. The countdown box ends itself from a timer. The cache box starts
 * its job on a process-wide worker, animates while that runs and ends when the worker's message
 * arrives. The cloud-space box builds its image buttons from the dialog template and lets them see
 * mouse input through a pretranslate hook that lives as long as its window. Pruning belongs to no
 * box: it runs on a detached thread, and a flag, a mutex and a condition variable let the exit
 * stop it and wait.
 */
#include "client/views/limit_popups.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/kit/fonts.h"
#include "client/kit/window_support.h"
#include "client/transfer/setting_cache.h"
#include "client/views/dialog_support.h"
#include "platform/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"
#include "platform/ui/shell.h"

namespace client {

namespace fs = std::filesystem;

namespace {

// Only the left edge of the text rectangle moves by this much, so centred text shifts by half of
// it, 20 pixels to the right.
constexpr int kTextIndent = 40;
constexpr UINT kCentredLine = ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_NOPREFIX;
constexpr ui::UINT_PTR kTimerId = 1;
constexpr UINT kCountdownTickMs = 1000;
constexpr UINT kIndicatorTickMs = 20;
constexpr ui::POINT kIndicatorAt{235, 127};
constexpr int kBoxFlags = TISHI_ICON_WARNING;

constexpr ui::POINT kSpaceTipsAt{150, 25};
constexpr ui::POINT kWarningAt{40, 25};
constexpr ui::COLORREF kWhite = ui::RGB(255, 255, 255);
constexpr ui::COLORREF kBorder = ui::RGB(153, 153, 153);
constexpr UINT kButtonFlags = KBF_VISIBLE | KBF_FIRES_ON_RELEASE;
// A position in the button set, not a command id. It holds because OnInitDialog adds the OK button
// first, as 0, and the expand button second, as 1; a button added before them would shift it.
constexpr int kExpandButtonIndex = 1;
constexpr int kPictureMargin = 12;

constexpr int64_t kPruneAgeHours = 1440;

// The buttons must exist already, so callers run the base OnInitDialog first. An id that is not in
// the set is passed over.
void set_caption(CKeltoButtons& buttons, UINT id, const std::u16string& caption) {
  if (CKeltoButton* b = buttons.FindButton(id)) b->text = caption;
}

// Paths arrive as UTF-16, while the file calls below take narrow strings, so the path is built
// from UTF-8.
fs::path native(const std::u16string& path) { return fs::path(platform::utf16_to_utf8(path)); }

}  // namespace

// ---- the shutdown countdown -------------------------------------------------------------------

CAutoShutdownTipDlg::CAutoShutdownTipDlg(ui::HWND parent)
    : CTiShiMsgDlg(u"", u"", kBoxFlags, LAYOUT_PLAIN), owner_(parent) {
  title = ui::load_string(IDS_AUTO_SHUTDOWN_TITLE);
}

bool CAutoShutdownTipDlg::OnInitDialog() {
  CTiShiMsgDlg::OnInitDialog();
  set_caption(buttons, ui::IDOK, u"立即关机");
  // The desktop's window list names it as its header does.
  ui::set_window_text(hwnd(), title);
  // The first tick comes a second after opening, so the box shows the full 10 before it shows 9.
  ui::set_timer(hwnd(), kTimerId, kCountdownTickMs);
  return true;
}

// The sentence is built from `remaining` at each paint, so the timer has only to lower the number
// and invalidate.
void CAutoShutdownTipDlg::DrawMessage(ui::dc* dc, const ui::RECT& client, const ui::RECT& /*clip*/) {
  const std::u16string text =
      ui::replace_placeholders(ui::load_string(IDS_AUTO_SHUTDOWN_TEXT), {platform::utf8_to_utf16(std::to_string(remaining))});
  ui::RECT r = client;
  r.left += kTextIndent;
  dc->draw_text(text, &r, kCentredLine);
}

ui::LRESULT CAutoShutdownTipDlg::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  if (msg == ui::WM_TIMER && wp == kTimerId) {
    // The value is tested before it is lowered: the first tick sees 10 and leaves 9, the tenth
    // sees 1, leaves 0 and ends the box. The timer is killed first so that no late tick counts on
    // below zero.
    if (remaining-- == 1) {
      ui::kill_timer(hwnd(), kTimerId);
      ui::end_dialog(hwnd(), ui::IDOK);
    } else {
      InvalidateRect(nullptr);
    }
    return 0;
  }
  return CTiShiMsgDlg::on_message(msg, wp, lp);
}

// ---- the cache-full box and its cleaning worker -----------------------------------------------

namespace {

// One cleaning at a time, process-wide: a box may end before its worker, and
// the exit stops what still runs. The worker's thread holds only its own
// state, so the object may go at the process's end (joining what ended).
cache_worker& cache_cleaner() {
  static cache_worker w;
  return w;
}

}  // namespace

void WaitCacheCleaners(uint32_t limit_ms) { cache_cleaner().Stop(limit_ms); }

CCacheLimitMsgDlg::CCacheLimitMsgDlg(const std::u16string& text, ui::HWND parent)
    : CTiShiMsgDlg(text, u"", kBoxFlags, LAYOUT_PLAIN), owner_(parent) {
  // The animation is optional. Without the file the box still works, and OnInitDialog gives the
  // indicator an empty rectangle.
  if (const fs::path gif = ui::find_skin_file(GetSkinRoot(), u"MainFrame/MainPanel/indicator_arrows.gif"); !gif.empty())
    indicator.LoadFromFile(platform::utf8_to_utf16(gif.string()).c_str());
}

bool CCacheLimitMsgDlg::OnInitDialog() {
  CTiShiMsgDlg::OnInitDialog();
  set_caption(buttons, ui::IDOK, u"立即清理");
  set_caption(buttons, ui::IDCANCEL, u"知道了");
  const CGdiObj* frame = indicator.image();
  indicator_rect = ui::make_rect(kIndicatorAt.x, kIndicatorAt.y, frame ? frame->GetWidth() : 0,
                                 frame ? frame->GetHeight() : 0);
  return true;
}

void CCacheLimitMsgDlg::OnCleanNow() {
  // A second press during a cleaning must not start another one. OnTimer clears the flag once the
  // worker has stopped running.
  if (cleaning_) return;
  cleaning_ = true;
  // The worker keeps its own copies: the box may end before it does. Its
  // post is refused once the box is gone.
  cache_cleaner().Start([folder = cache_folder, spared = spared](const std::atomic<bool>& stop) {
    // The worker's stop flag is passed down, so a Stop from WaitCacheCleaners can end the cleaning
    // early.
    return CleanCacheFolder(folder, spared, &stop);
  }, hwnd(), WM_CACHE_CLEANED);
  // The timer is set after the worker is started, because OnTimer takes a worker that is not
  // running as finished and would drop the animation at its first tick.
  ui::set_timer(hwnd(), kTimerId, kIndicatorTickMs);
}

// This ends the animation but not the box, which waits for WM_CACHE_CLEANED. The last
// InvalidateRect wipes the indicator, since DrawMessage leaves it out once cleaning_ is false.
void CCacheLimitMsgDlg::OnTimer() {
  if (cleaning_ && cache_cleaner().Running()) {
    indicator.NextFrame();
  } else {
    cleaning_ = false;
    ui::kill_timer(hwnd(), kTimerId);
  }
  InvalidateRect(&indicator_rect);
}

void CCacheLimitMsgDlg::DrawMessage(ui::dc* dc, const ui::RECT& client, const ui::RECT& /*clip*/) {
  if (cleaning_) indicator.Draw(indicator_rect.left, indicator_rect.top, dc);
  ui::RECT r = client;
  r.left += kTextIndent;
  dc->draw_text(message, &r, kCentredLine);
}

ui::LRESULT CCacheLimitMsgDlg::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_COMMAND:
      // IDOK is consumed here, so the press starts the cleaning and the box stays open. IDCANCEL
      // goes on to the base class, even while a cleaning runs.
      if (ui::LOWORD(wp) == ui::IDOK) {
        OnCleanNow();
        return 0;
      }
      break;
    case ui::WM_TIMER:
      if (wp == kTimerId) {
        OnTimer();
        return 0;
      }
      break;
    case WM_CACHE_CLEANED:
      // The worker posts instead of ending the box itself, so the dialog is closed on the UI
      // thread.
      ui::end_dialog(hwnd(), ui::IDOK);
      return 0;
  }
  return CTiShiMsgDlg::on_message(msg, wp, lp);
}

// ---- the cloud-space-full dialog --------------------------------------------------------------

CCapactiyLimitDlg::CCapactiyLimitDlg()
    : space_tips(LoadSkinImage(u"MainFrame/Tishi/n_space_tips.png")),
      warning_icon(LoadSkinImage(u"MainFrame/Tishi/n_warning_icon.png")),
      green_btn(LoadSkinImage(u"MainFrame/Tishi/n_green_btn.png")),
      green_btn_click(LoadSkinImage(u"MainFrame/Tishi/n_green_btn_click.png")),
      space_btn(LoadSkinImage(u"MainFrame/Tishi/n_space_btn.png")),
      hand(ui::load_cursor(ui::cursor_id::hand)) {}

CCapactiyLimitDlg::~CCapactiyLimitDlg() {
  // The hook's lambda holds this object's address, so it must not outlive the object.
  if (hook_) ui::remove_pretranslate_hook(hook_);
  if (hwnd()) destroy();
}

bool CCapactiyLimitDlg::Create(ui::HWND parent) {
  // The template's units follow the dialog font, so the font has to be ready before the dialog is
  // created.
  EnsureDialogFont();
  if (!hook_) {
    // A nonzero hook_ means the hook is in place, so a repeated Create adds no second one. The
    // window test comes first in the lambda, which keeps messages for other windows away from
    // these buttons.
    hook_ = ui::add_pretranslate_hook([this](ui::MSG& m) { return IsInWindow(hwnd(), m.hwnd) && PreTranslateMessage(&m); });
  }
  return ui::create_dialog(std::to_string(IDD_CAPACITY_LIMIT), parent, this) != nullptr;
}

int CCapactiyLimitDlg::DoModal(ui::HWND parent) {
  // A dialog that could not be created answers like a dismissed one, so callers need no third
  // result.
  if (!Create(parent)) return ui::IDCANCEL;
  ui::center_window(hwnd(), parent);
  return ui::run_dialog(hwnd(), parent);
}

bool CCapactiyLimitDlg::PreTranslateMessage(ui::MSG* msg) {
  buttons.RelayEvent(msg);
  // The buttons only watch the message; false reports it as not consumed.
  return false;
}

bool CCapactiyLimitDlg::OnInitDialog() {
  buttons.capture_window = hwnd();
  buttons.command_target = hwnd();
  buttons.repaint_callback = this;
  // The template is read again for the places and the text of its controls, over which the image
  // buttons are laid. A control missing from it gives no button.
  const auto tmpl = ui::load_dialog_template(std::to_string(IDD_CAPACITY_LIMIT));
  const ui::dialog_control* ok = tmpl ? tmpl->control(ui::IDOK) : nullptr;
  const ui::dialog_control* expand = tmpl ? tmpl->control(ID_EXPAND_SPACE) : nullptr;
  if (ok) {
    // The buttons get plain pointers to images owned by this dialog's unique_ptr members, so those
    // images must not be replaced while the buttons can still draw.
    auto* b = buttons.AddButton(new CImageButton(ok->rect, ok->text, ui::IDOK, kButtonFlags, green_btn.get(),
                                                 green_btn_click.get(), green_btn_click.get(), nullptr));
    b->text_color = kWhite;
  }
  if (expand) {
    buttons.AddButton(new CImageButton(expand->rect, u"", ID_EXPAND_SPACE, kButtonFlags, space_btn.get(),
                                       space_btn.get(), space_btn.get(), nullptr));
  }
  // The pictures keep their pixel sizes while the template's units follow
  // the dialog font: where that font makes the dialog smaller than its
  // pictures, it grows to hold them with a margin.
  ui::RECT client;
  ui::get_client_rect(hwnd(), &client);
  int width = client.width(), height = client.height();
  // With a picture 300 pixels wide the client must be at least 150 + 300 + 12 = 462 wide; a wider
  // dialog keeps its width.
  if (space_tips) width = std::max(width, kSpaceTipsAt.x + space_tips->GetWidth() + kPictureMargin);
  for (int i = 0; i < buttons.GetCount(); ++i) {
    width = std::max(width, buttons.GetAt(i)->rect.right + kPictureMargin);
    height = std::max(height, buttons.GetAt(i)->rect.bottom + kPictureMargin);
  }
  if (width != client.width() || height != client.height())
    ui::set_window_pos(hwnd(), nullptr, 0, 0, width, height, ui::SWP_NOMOVE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
  return true;
}

void CCapactiyLimitDlg::InvalidateRect(const ui::RECT* rect) {
  // No background erase is asked for, since Paint fills the whole client area itself.
  if (hwnd()) ui::invalidate_rect(hwnd(), rect, false);
}

void CCapactiyLimitDlg::OnExpandSpace() {
  if (!task_page.empty()) ui::shell_open(task_page);
}

void CCapactiyLimitDlg::Paint(ui::dc* dc, const ui::RECT& client, const ui::RECT& clip) {
  dc->fill_rect(client, kWhite);
  ui::font_ptr old = dc->select_font(EnsureUiFont());
  dc->set_bk_mode(ui::TRANSPARENT);
  if (space_tips) DrawImageAt(dc, kSpaceTipsAt.x, kSpaceTipsAt.y, space_tips.get());
  if (warning_icon) DrawImageAt(dc, kWarningAt.x, kWarningAt.y, warning_icon.get());
  buttons.Draw(dc, &clip);
  // The border comes after the pictures and buttons so that none of them covers it.
  dc->frame_rect(client, kBorder);
  dc->select_font(old);
}

ui::LRESULT CCapactiyLimitDlg::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_INITDIALOG: return OnInitDialog() ? 1 : 0;
    case ui::WM_PAINT:
      paint_buffered(hwnd(), [this](ui::dc* dc, const ui::RECT& client, const ui::RECT& clip) { Paint(dc, client, clip); });
      return 0;
    case ui::WM_ERASEBKGND: return 1;
    case ui::WM_SETCURSOR:
      if (buttons.hot_index == kExpandButtonIndex) {
        ui::set_cursor(hand);
        // Returning 1 tells the system that the cursor is set; falling through would let the
        // default handling replace the hand.
        return 1;
      }
      break;
    case ui::WM_COMMAND:
      switch (ui::LOWORD(wp)) {
        case ui::IDOK:
        case ui::IDCANCEL: ui::end_dialog(hwnd(), static_cast<int>(ui::LOWORD(wp))); return 0;
        case ID_EXPAND_SPACE: OnExpandSpace(); return 0;
      }
      break;
    case ui::WM_NCDESTROY:
      // The hook goes with the window. Zeroing hook_ lets a later Create install a new one, and
      // the message still reaches the base class.
      if (hook_) ui::remove_pretranslate_hook(hook_);
      hook_ = 0;
      break;
  }
  return window_base::on_message(msg, wp, lp);
}

// ---- thumbnail pruning ------------------------------------------------------------------------

std::atomic<int> g_cachePruneRun{1};

namespace {

// The one pruning worker; never destroyed, so that a worker outlasting the
// exit's wait finds it.
struct prune_worker {
  // `running` is read and written under this mutex; `cv` is notified after it turns false.
  std::mutex m;
  std::condition_variable cv;
  bool running = false;
};
prune_worker& g_prune() {
  static auto* p = new prune_worker;
  return *p;
}

}  // namespace

// Old files are collected first and deleted afterwards, because removing entries from a directory
// during its iteration leaves it unspecified whether the iterator still reports them. A folder
// that cannot be opened sets `ec`, which ends the loop before its first pass.
void PruneThumbnailCache(const std::u16string& cache_folder, const std::function<void()>& between) {
  const fs::path folder = native(cache_folder + u"ThumnCacho");
  const std::time_t now = std::time(nullptr);
  std::vector<fs::path> old;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && g_cachePruneRun; it.increment(ec)) {
    // lstat: a link is neither followed nor taken.
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Whole hours are compared, and the test is strict: a file 1440 hours and 59 minutes old
    // stays, one of 1441 hours (5,187,600 seconds) goes. A time in the future gives a negative age
    // and stays.
    const int64_t age_hours = (static_cast<int64_t>(now) - static_cast<int64_t>(st.st_mtime)) / 3600;
    if (age_hours > kPruneAgeHours) old.push_back(it->path());
  }
  for (const fs::path& f : old) {
    if (!g_cachePruneRun) break;
    // A file that cannot be removed is skipped without ending the run.
    std::error_code rm;
    fs::remove(f, rm);
    if (between) between();
  }
}

void StartCachePrune(const std::u16string& cache_folder) {
  prune_worker& p = g_prune();
  {
    std::lock_guard<std::mutex> g(p.m);
    if (p.running) return;
    // Set under the lock and before the thread exists, so two callers cannot both start a worker
    // and StopCachePrune cannot overlook one about to run. g_cachePruneRun is not set again here:
    // after a stop, a new worker finds it 0 and deletes nothing.
    p.running = true;
  }
  // The thread is detached and may outlive the caller's string, so it takes a copy. As it cannot
  // be joined, `running` and `cv` tell when it has finished.
  std::thread([folder = cache_folder] {
    PruneThumbnailCache(folder);
    prune_worker& w = g_prune();
    {
      std::lock_guard<std::mutex> g(w.m);
      w.running = false;
    }
    w.cv.notify_all();
  }).detach();
}

bool StopCachePrune(uint32_t limit_ms) {
  g_cachePruneRun = 0;
  prune_worker& p = g_prune();
  std::unique_lock<std::mutex> g(p.m);
  // The result is the predicate's final value: true at once when no worker runs, false when the
  // limit passes first. The worker looks at the flag between files, so a removal under way is
  // finished first.
  return p.cv.wait_for(g, std::chrono::milliseconds(limit_ms), [&] { return !p.running; });
}

}  // namespace client
