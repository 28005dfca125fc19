// The floating drop window: a small always-on-top layered window near the
// top right corner of the screen. It shows the overall transfer progress as
// a rising fill with the total speed written over it, takes local files
// dropped on it and hands them to the main window for upload into the root
// folder, opens the task tip of the running transfers when the pointer rests
// on it while transfers run, and offers the main window's more-options menu
// (right click) and a show/hide toggle of the main window (double click).
// It never takes the activation.
//
// The record hub creates and feeds it (busy flag, speed, reset), the main
// window toggles it and gives it the overall percent. What it needs of the
// transfer pane goes through float_wnd_owner, which the creator implements.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/app/drop_target.h"
#include "client/kit/gdi_obj.h"
#include "client/kit/window_bases.h"
#include "platform/ui/dc.h"
#include "platform/ui/window.h"

namespace client {

class speed_meter;

// Posted by the task tip to the floating window when the pointer left both.
constexpr UINT WM_CLOSE_TASK_TIP = 14029;
// The target index of the WM_UPLOAD_FILES the window's drops post to the
// main window (wParam a heap list of local paths, freed by the receiver).
constexpr ui::LPARAM kDropOnFloatWindow = -2;

// What the floating window asks of the transfer pane's side.
class float_wnd_owner {
 public:
  // The pane is attached to the main window and shows its running list.
  virtual bool RunningListShown() = 0;
  // Opens the task tip over `rect` (screen), owned by `parent`; its window,
  // or null when none could be made. The tip owns itself.
  virtual ui::HWND OpenTaskTip(ui::HWND parent, const ui::RECT& rect) = 0;

 protected:
  ~float_wnd_owner() = default;
};

class CFloatWnd : public CLayeredWindow, public IMFCOleTarget {
 public:
  static constexpr ui::UINT_PTR TIMER_HOVER = 200;
  static constexpr UINT TIMER_HOVER_MS = 500;
  static constexpr ui::UINT_PTR TIMER_PROGRESS = 201;
  static constexpr UINT TIMER_PROGRESS_MS = 20;
  static constexpr int kProgressSteps = 8;
  // The window is 72 x 72 and grows by this much on every side under a drag.
  static constexpr int kGrowth = 9;

  // `ticks` reads the millisecond tick the speed meter runs on (empty: the
  // system's).
  explicit CFloatWnd(float_wnd_owner* owner, std::function<uint32_t()> ticks = {});
  ~CFloatWnd() override;

  // CLayeredWindow
  bool UpdateLayered() override;
  bool LoadSkin() override;
  void Draw(ui::dc* dc) override;

  // IMFCOleTarget
  DWORD OnDragEnter(ui::HWND wnd, ui::data_object* data, DWORD keyState, ui::POINT point) override;
  void OnDragLeave(ui::HWND wnd) override;
  DWORD OnDragOver(ui::HWND wnd, ui::data_object* data, DWORD keyState, ui::POINT point) override;
  DWORD OnDrop(ui::HWND wnd, ui::data_object* data, DWORD dropDefault, DWORD dropList, ui::POINT point) override;

  // The overall transfer percent; the fill moves there in 8 steps.
  void SetProgress(int percent);
  // The sum of all task speeds, bytes per second, once a second.
  void AddBytes(int bytes_per_second);
  // Back to "0B/s", no progress and an empty meter.
  void ResetSpeed();

  bool busy() const { return m_busy != 0; }
  void SetBusy(bool busy) { m_busy = busy ? 1 : 0; }
  // Posts (or sends, when `now`) WM_CLOSE to the open task tip and forgets it.
  void CloseTaskTip(bool now = false);
  ui::HWND task_tip() const { return m_taskTip; }

  // For the owner and the tests.
  float shown_progress() const { return m_shown; }
  int target_percent() const { return m_target; }
  const std::u16string& speed_text() const { return m_speedText; }
  bool drag_over() const { return m_dragOver != 0; }
  bool hovered() const { return m_notHovered == 0; }
  // How long the grow and shrink animations rest between steps.
  void set_step_pause_ms(int ms) { m_stepPauseMs = ms; }

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  bool Accepts(const ui::data_object* data) const;
  void RefreshRect();
  void GrowFrame() { StepFrame(1); }
  void ShrinkFrame() { StepFrame(-1); }
  // Grows (1) or shrinks (-1) the window by the animation's steps.
  void StepFrame(int sign);
  void OnProgressTick();
  void OnHoverTick();
  void OnMouseMove();
  void OnMouseLeave();

  std::unique_ptr<CGdiObj> m_logo;        // f_N.png
  std::unique_ptr<CGdiObj> m_light;       // f_Light.png
  std::unique_ptr<CGdiObj> m_normal;      // f_normal.png
  std::unique_ptr<CGdiObj> m_over;        // f_over.png
  std::unique_ptr<CGdiObj> m_fill;        // f_normal_task.png
  std::unique_ptr<CGdiObj> m_taskDrag;    // f_task_drag.png
  std::unique_ptr<CGdiObj> m_noTaskDrag;  // f_no_task_drag.png
  int m_notHovered = 1;
  int m_dragOver = 0;
  int m_busy = 0;
  int m_tracking = 0;
  float m_shown = 0;
  float m_step = 0;
  int m_steps = 0;
  int m_lastSpeed = 0;
  std::u16string m_speedText = u"0B/s";
  int m_target = 0;
  float_wnd_owner* m_owner;
  CNewDropTarget m_dropTarget;
  ui::font_ptr m_speedFont;  // the UI font's face, 7.5 points
  std::function<uint32_t()> m_ticks;
  std::unique_ptr<speed_meter> m_meter;
  ui::HWND m_taskTip = nullptr;
  int m_stepPauseMs = 30;
};

}  // namespace client
