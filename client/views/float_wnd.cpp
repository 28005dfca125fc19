/*
 * Shows transfer progress and speed in a small layered window that also takes file drops and opens
 * a task tip on hover. SetProgress and AddBytes change the state that Draw reads: m_shown, which a
 * timer moves towards the target, and m_speedText. Mouse and drag handlers switch the pictures
 * through m_notHovered and m_dragOver. Changes become visible through UpdateLayered, which skips a
 * hidden window, so the fields must hold the full state for a later paint. Dropped files and menu
 * requests are posted to the main window.
 */
#include "client/views/float_wnd.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "client/app/drag_out.h"
#include "client/app/logic_events.h"
#include "client/base/texts.h"
#include "client/kit/fonts.h"
#include "client/transfer/speed_meter.h"
#include "platform/sync.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/message_queue.h"

namespace client {

namespace {

// 200 slots of 25 ms cover five seconds.
constexpr uint32_t kMeterSlots = 200;
constexpr uint32_t kMeterSlotMs = 25;
constexpr ui::LRESULT MA_NOACTIVATE = 3;

// The text's shadow and the text itself.
constexpr ui::COLORREF kSpeedShadow = ui::RGB(1, 74, 125);
constexpr ui::COLORREF kSpeedText = ui::RGB(255, 255, 255);
constexpr int kSpeedPointTenths = 75;

// The task tip below the window: its width and height, and how far it
// reaches up over the window's lower edge.
constexpr int kTipWidth = 220;
constexpr int kTipHeight = 212;
// Half of the tip's width less one, so the tip sits practically centred under the window.
constexpr int kTipLeftOfCentre = 109;
constexpr int kTipOverlap = 12;

// The steps the window grows by on every side; shrinking takes them back
// in reverse.
constexpr int kGrowSteps[] = {2, 2, 2, 3};

// A negative amount shrinks the rectangle.
ui::RECT inflate(const ui::RECT& r, int by) { return ui::RECT{r.left - by, r.top - by, r.right + by, r.bottom + by}; }

}  // namespace

CFloatWnd::CFloatWnd(float_wnd_owner* owner, std::function<uint32_t()> ticks)
    : m_owner(owner), m_dropTarget(this), m_ticks(std::move(ticks)) {
  // The clock must be in place before the meter is made, because the meter takes its starting time
  // from it. A caller may pass its own tick source.
  if (!m_ticks) m_ticks = [] { return platform::tick_count(); };
  m_meter = std::make_unique<speed_meter>(kMeterSlots, kMeterSlotMs, m_ticks());
}

CFloatWnd::~CFloatWnd() {
  m_dropTarget.Revoke();
  // The tip is owned by this window and goes with it.
  if (m_taskTip && ui::is_window(m_taskTip)) ui::destroy_window(m_taskTip);
}

// Needs an existing window, since both the rectangle and the drop registration use its handle.
bool CFloatWnd::LoadSkin() {
  m_logo = LoadSkinImage(u"MainFrame/TaskList/f_N.png");
  m_light = LoadSkinImage(u"MainFrame/TaskList/f_Light.png");
  m_normal = LoadSkinImage(u"MainFrame/TaskList/f_normal.png");
  m_over = LoadSkinImage(u"MainFrame/TaskList/f_over.png");
  m_fill = LoadSkinImage(u"MainFrame/TaskList/f_normal_task.png");
  m_taskDrag = LoadSkinImage(u"MainFrame/TaskList/f_task_drag.png");
  m_noTaskDrag = LoadSkinImage(u"MainFrame/TaskList/f_no_task_drag.png");
  RefreshRect();
  m_dropTarget.Register(hwnd());
  ui::font_desc speed;
  speed.face = EnsureUiFont()->desc().face;
  speed.point_tenths = kSpeedPointTenths;
  m_speedFont = ui::create_font(speed);
  // No drag-image helper on X11: drops work without it.
  return true;
}

// Returns false when nothing was painted: no window, no usable logo picture, or a hidden window.
// Callers here ignore the result, because the state stays in the fields.
bool CFloatWnd::UpdateLayered() {
  if (!hwnd() || !m_logo || m_logo->GetWidth() <= 0 || !ui::is_window_visible(hwnd())) return false;
  return PaintLayered();
}

void CFloatWnd::RefreshRect() {
  if (hwnd()) ui::get_window_rect(hwnd(), &window_rect);
}

void CFloatWnd::Draw(ui::dc* dc) {
  ui::RECT r{0, 0, window_rect.width(), window_rect.height()};
  CGdiObj* picture = nullptr;
  if (m_dragOver) {
    DrawImage(r, dc, m_light.get());
    const int w = m_normal ? m_normal->GetWidth() : 0;
    const int h = m_normal ? m_normal->GetHeight() : 0;
    // The frame has grown, but the picture keeps its normal size in the middle, and r shrinks to
    // it so that the logo, fill and text below stay in place. In a window 78 px wide, a 60 px
    // picture starts at 9.
    const int left = r.left + (r.width() - w) / 2;
    const int top = r.top + (r.height() - h) / 2;
    r = ui::RECT{left, top, left + w, top + h};
    picture = m_busy ? m_taskDrag.get() : m_noTaskDrag.get();
  } else {
    picture = m_notHovered ? m_normal.get() : m_over.get();
  }
  if (!picture || picture->GetWidth() <= 0) return;
  DrawImage(r, dc, picture);

  if (!m_busy) {
    if (m_logo) {
      DrawImageAt(dc, r.left + (r.width() - m_logo->GetWidth()) / 2, r.top + (r.height() - m_logo->GetHeight()) / 2,
                  m_logo.get());
    }
    return;
  }
  if (m_fill && m_fill->GetWidth() > 0) {
    // The fill rises from the bottom, and 8 px at the top and bottom do not count towards the
    // progress. With a height of 56 and p = 0.25, top_d is 40 * 0.75 + 8 = 38, so rows 38 to 56
    // are covered. The source is cut by the same rule, which keeps picture and window rows
    // aligned.
    const float p = m_shown;
    const int top_d = static_cast<int>(static_cast<float>(r.height() - 16) * (1 - p) + static_cast<float>(r.top)) + 8;
    const int top_s = static_cast<int>((1 - p) * static_cast<float>(m_fill->GetHeight() - 16)) + 8;
    const ui::RECT dst{r.left, top_d, r.right, r.bottom};
    const ui::RECT src{0, top_s, m_fill->GetWidth(), m_fill->GetHeight()};
    m_fill->Draw(dc, &dst, &src);
  }
  if (m_speedText.empty()) return;
  const ui::font_ptr old_font = dc->select_font(m_speedFont);
  dc->set_bk_mode(ui::TRANSPARENT);
  const UINT flags = ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE;
  // The shadow lies one pixel right and down and must be drawn first, so that the white text
  // covers it.
  ui::RECT shadow = ui::offset_rect(r, 1, 1);
  dc->set_text_color(kSpeedShadow);
  dc->draw_text(m_speedText, &shadow, flags);
  ui::RECT text = r;
  dc->set_text_color(kSpeedText);
  dc->draw_text(m_speedText, &text, flags);
  dc->select_font(old_font);
}

// ---- progress and speed ----------------------------------------------------------------------------

void CFloatWnd::SetProgress(int percent) {
  // Small values are raised so that some fill shows, and 93 to 99 are held at 93 so that the
  // window looks full only at 100. This comes before the comparison, so going from 94 to 97 starts
  // no new animation.
  if (percent < 5) percent = 5;
  else if (percent >= 93 && percent <= 99) percent = 93;
  if (percent == m_target) return;
  m_target = percent;
  m_steps = 0;
  // Starts from what is shown now, not from the old target, so a new value in mid-animation causes
  // no jump. From 0.2 to 70 percent, the steps share a distance of 0.5.
  m_step = (static_cast<float>(percent) / 100.0f - m_shown) / kProgressSteps;
  if (hwnd()) ui::set_timer(hwnd(), TIMER_PROGRESS, TIMER_PROGRESS_MS);
}

void CFloatWnd::OnProgressTick() {
  ++m_steps;
  RefreshRect();
  // The step is added kProgressSteps times; the tick after that only stops the timer.
  if (m_steps > kProgressSteps) {
    ui::kill_timer(hwnd(), TIMER_PROGRESS);
    return;
  }
  m_shown += m_step;
  UpdateLayered();
}

void CFloatWnd::AddBytes(int bytes_per_second) {
  if (bytes_per_second == m_lastSpeed) return;
  const uint32_t now = m_ticks();
  m_meter->add(static_cast<uint64_t>(std::max(bytes_per_second, 0)), now);
  // Capped so that the conversion to int below cannot overflow.
  const uint64_t speed = std::min<uint64_t>(m_meter->speed(now), INT32_MAX);
  m_lastSpeed = static_cast<int>(speed);
  m_speedText = format_size_text(static_cast<int64_t>(speed), true) + u"/s";
  RefreshRect();
  UpdateLayered();
}

void CFloatWnd::ResetSpeed() {
  m_shown = 0;
  m_steps = 0;
  m_lastSpeed = 0;
  // SetProgress never sets a target under 5, so after this its next call starts an animation
  // whatever the percentage.
  m_target = 0;
  m_speedText = u"0B/s";
  // A restart is a new meter: its window begins now, every slot empty.
  m_meter = std::make_unique<speed_meter>(kMeterSlots, kMeterSlotMs, m_ticks());
}

void CFloatWnd::CloseTaskTip(bool now) {
  // The tip may have closed by itself, so the handle is checked first. Sending waits until the tip
  // has handled the close; posting returns at once, which leaves the tip alive for a moment after
  // the handle is forgotten.
  if (m_taskTip && ui::is_window(m_taskTip)) {
    if (now) ui::send_message(m_taskTip, ui::WM_CLOSE, 0, 0);
    else ui::post_message(m_taskTip, ui::WM_CLOSE, 0, 0);
  }
  m_taskTip = nullptr;
}

// ---- drops -----------------------------------------------------------------------------------------

// Local files from elsewhere; a drag that starts inside the client offers
// its own format and is refused.
bool CFloatWnd::Accepts(const ui::data_object* data) const {
  return data && (data->has_format(ui::kFormatFileList) || data->has_format(ui::kFormatCopiedFiles)) &&
         !data->has_format(OwnTransferFormat());
}

DWORD CFloatWnd::OnDragEnter(ui::HWND, ui::data_object* data, DWORD, ui::POINT) {
  const bool accepted = Accepts(data);
  ui::set_focus(hwnd());
  if (data) set_drop_description(u"松开立即上传", u"", data, accepted ? DROPIMAGE_COPY : DROPIMAGE_INVALID);
  return accepted ? ui::DROPEFFECT_COPY : ui::DROPEFFECT_NONE;
}

DWORD CFloatWnd::OnDragOver(ui::HWND, ui::data_object* data, DWORD, ui::POINT) {
  if (!Accepts(data)) return ui::DROPEFFECT_NONE;
  // Drag-over calls keep coming while the mouse is inside, and the flag makes the frame grow on
  // the first accepted one only. It is set before growing, so that the repaints on the way already
  // show the drag pictures.
  if (!m_dragOver) {
    m_dragOver = 1;
    GrowFrame();
  }
  return ui::DROPEFFECT_COPY;
}

void CFloatWnd::OnDragLeave(ui::HWND) {
  if (!m_dragOver) return;
  // Shrinks while the flag is still set, so the drag pictures stay until the frame is back to
  // size; the last repaint shows the plain one.
  ShrinkFrame();
  m_dragOver = 0;
  UpdateLayered();
}

DWORD CFloatWnd::OnDrop(ui::HWND, ui::data_object* data, DWORD, DWORD, ui::POINT) {
  // Takes the whole growth back in one go instead of in steps. kGrowth must equal the sum of
  // kGrowSteps, 2 + 2 + 2 + 3 = 9, or the window would change size with each drop.
  if (m_dragOver) window_rect = inflate(window_rect, -kGrowth);
  m_dragOver = 0;
  UpdateLayered();
  std::optional<std::vector<std::u16string>> files;
  if (Accepts(data)) files = ui::get_hdrop_files(*data);
  if (!files || files->empty()) return ui::DROPEFFECT_NONE;
  auto* list = new std::vector<std::u16string>(std::move(*files));
  // The list belongs to the main window once the post succeeds; if it fails, nobody else will free
  // it.
  if (!ui::post_message(main_window(), WM_UPLOAD_FILES, reinterpret_cast<ui::WPARAM>(list), kDropOnFloatWindow))
    delete list;
  return ui::DROPEFFECT_COPY;
}

void CFloatWnd::StepFrame(int sign) {
  // Shrinking takes the growth's steps back in reverse.
  const size_t count = std::size(kGrowSteps);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && m_stepPauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_stepPauseMs));
    // Growing adds 2, 2, 2, 3 and shrinking takes 3, 2, 2, 2, so a full pair ends on the starting
    // rectangle. The pause between steps blocks the calling thread.
    window_rect = inflate(window_rect, sign > 0 ? kGrowSteps[i] : -kGrowSteps[count - 1 - i]);
    UpdateLayered();
  }
}

// ---- mouse -----------------------------------------------------------------------------------------

void CFloatWnd::OnMouseMove() {
  // Both timers start once per visit; OnMouseLeave clears the flag for the next one.
  if (m_tracking) return;
  m_tracking = 1;
  ui::set_timer(hwnd(), kMouseLeaveTimerId, kMouseLeaveInterval, MouseLeavePollProc);
  ui::set_timer(hwnd(), TIMER_HOVER, TIMER_HOVER_MS);
  if (m_notHovered) {
    m_notHovered = 0;
    UpdateLayered();
  }
}

void CFloatWnd::OnMouseLeave() {
  if (!m_notHovered) {
    m_notHovered = 1;
    RefreshRect();
    UpdateLayered();
  }
  m_tracking = 0;
  m_dragOver = 0;
  ui::kill_timer(hwnd(), TIMER_HOVER);
  if (m_taskTip && ui::is_window(m_taskTip)) {
    ui::POINT cursor{};
    ui::get_cursor_pos(&cursor);
    ui::RECT tip{};
    ui::get_window_rect(m_taskTip, &tip);
    // A cursor that has moved onto the tip keeps it open, so the user can work in it.
    if (!tip.contains(cursor)) CloseTaskTip();
  }
}

void CFloatWnd::OnHoverTick() {
  // While nothing is being transferred the timer keeps running, so a transfer that starts under a
  // resting mouse still opens the tip on a later tick.
  if (!m_busy || (m_taskTip && ui::is_window(m_taskTip))) return;
  m_taskTip = nullptr;
  const ui::HWND main = main_window();
  if (m_owner && main && ui::is_window_visible(main) && !ui::is_iconic(main) && m_owner->RunningListShown()) {
    // The main window already shows the running list: bring it up instead.
    ui::set_foreground_window(main);
    ui::kill_timer(hwnd(), TIMER_HOVER);
    return;
  }
  RefreshRect();
  // For a window from x = 100 to 160 with its bottom at 260, the centre is 130 and the tip covers
  // 21 to 241 across and 248 to 460 down. The 12 px overlap lets the mouse pass to the tip without
  // crossing a gap.
  const int left = (window_rect.left + window_rect.right) / 2 - kTipLeftOfCentre;
  const int top = window_rect.bottom - kTipOverlap;
  if (m_owner) m_taskTip = m_owner->OpenTaskTip(hwnd(), ui::RECT{left, top, left + kTipWidth, top + kTipHeight});
  // Stops the timer so that the tip opens at most once per visit; OnMouseMove starts it again
  // after a leave.
  ui::kill_timer(hwnd(), TIMER_HOVER);
}

ui::LRESULT CFloatWnd::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_LBUTTONDOWN: {
      // Closed with a send, so the tip has handled its close before the window starts to move away
      // from it.
      CloseTaskTip(true);
      CLayeredWindow::on_message(msg, wp, lp);
      ui::kill_timer(hwnd(), TIMER_HOVER);
      // A press anywhere moves the window.
      ui::send_message(hwnd(), ui::WM_NCLBUTTONDOWN, static_cast<ui::WPARAM>(ui::HTCAPTION), lp);
      // The move changes the position behind window_rect's back, so it is read again before
      // anything else uses it.
      RefreshRect();
      return 0;
    }
    case ui::WM_LBUTTONDBLCLK: {
      const ui::HWND main = main_window();
      if (main) ui::show_window(main, ui::is_window_visible(main) ? ui::SW_HIDE : ui::SW_SHOWNORMAL);
      return 0;
    }
    case ui::WM_RBUTTONUP: {
      CLayeredWindow::on_message(msg, wp, lp);
      // Posted, so the command runs after this handler has finished and the tip has been told to
      // close.
      if (const ui::HWND main = main_window()) ui::post_message(main, ui::WM_COMMAND, ID_SYS_SETTINGS, 0);
      CloseTaskTip(true);
      return 0;
    }
    case ui::WM_MOUSEMOVE:
      OnMouseMove();
      break;
    case ui::WM_MOUSELEAVE:
      OnMouseLeave();
      return 1;
    case ui::WM_TIMER:
      if (wp == TIMER_PROGRESS) OnProgressTick();
      else if (wp == TIMER_HOVER) OnHoverTick();
      break;
    case ui::WM_MOUSEACTIVATE:
      // Keeps a click from activating this window and taking the foreground from the user's
      // program; the click itself is still delivered.
      return MA_NOACTIVATE;
    case WM_CLOSE_TASK_TIP:
      CloseTaskTip();
      return 1;
    default:
      break;
  }
  return CLayeredWindow::on_message(msg, wp, lp);
}

}  // namespace client
