// Small drawn widgets of the popups and the main window: the text button of
// the small popups, the fly ball of the download animation and the
// horizontal slider of the settings dialog.
//
// UI thread only. None of them is a window: their owners paint them into
// their own dc and feed them time steps or mouse points; they ask the owner
// window to repaint the pixels they change.
#pragma once

#include <memory>
#include <string>

#include "client/kit/gdi_obj.h"
#include "client/kit/kelto_buttons.h"
#include "platform/ui/dc.h"
#include "platform/ui/types.h"

namespace client {

// A text on white that turns into a blue gradient under the pointer;
// visible, fires on release.
class CTextButton : public CKeltoButton {
 public:
  CTextButton(const ui::RECT& rect, const std::u16string& text, UINT command);
  void Draw(ui::dc* dc, int state) override;
};

// A ball picture that flies from a start point to a target in 17 moves of
// its owner's timer.
class CFlyBall {
 public:
  static constexpr int kSteps = 16;

  explicit CFlyBall(ui::HWND owner);
  CFlyBall(const CFlyBall&) = delete;
  CFlyBall& operator=(const CFlyBall&) = delete;

  void Start(ui::POINT start, ui::POINT target);
  // One move; true once every move is done (that call moves nothing).
  bool Step();
  void MoveBy(int dx, int dy);

  std::unique_ptr<CGdiObj> ball;
  ui::RECT rect{};
  ui::HWND owner = nullptr;
  int steps = kSteps;
  int dx = 0;
  int dy = 0;
  int rx = 0;
  int ry = 0;
  ui::POINT target;
  int moves = 0;
};

// A horizontal slider giving 0..100. The owner places the track, the thumb
// and the dragging flag (set on a press in the thumb, cleared on release)
// and relays mouse moves.
class CSliderBar {
 public:
  explicit CSliderBar(ui::HWND owner);
  CSliderBar(const CSliderBar&) = delete;
  CSliderBar& operator=(const CSliderBar&) = delete;

  void Draw(ui::dc* dc);
  // True when it moved the thumb (only while dragging).
  bool OnMouseMove(ui::POINT pt);
  int GetPos() const;

  ui::HWND owner = nullptr;
  ui::RECT track{};
  ui::RECT thumb{};
  ui::POINT last;
  int dragging = 0;
  std::unique_ptr<CGdiObj> track_picture;
  std::unique_ptr<CGdiObj> thumb_picture;
};

}  // namespace client
