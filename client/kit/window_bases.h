// The kit's window-level building blocks: layered windows painted as one
// picture with per-pixel alpha, the small common popups with a close button
// and an optional modal loop of their own, the caption frame that gives the
// borderless main window its double-buffered painting, caption buttons,
// tooltips and drag zone, windowless panes, the mouse-leave poller and
// anchored buttons.
//
// Moving and sizing windows is the window layer's: a window answers
// WM_NCHITTEST with HTCAPTION where a press should drag it. A common popup
// answers HTCAPTION wherever none of its buttons is, so a press on a button
// reaches the button (and its release reports the click) while a press
// anywhere else moves the popup.
//
// UI thread only. Windows here are ui::window_base objects; deleting the C++
// object of a popup is its subclass's business.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "client/kit/gdi_obj.h"
#include "client/kit/kelto_buttons.h"
#include "platform/ui/controls.h"
#include "platform/ui/dc.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"

namespace client {

// Posted by a modal common popup to itself; its handler runs the popup's loop.
constexpr UINT WM_RUN_MODAL_LOOP = ui::WM_USER + 13000;

// Caption commands of the system buttons.
constexpr UINT ID_SYS_MINIMIZE = 9000;
constexpr UINT ID_SYS_MAXIMIZE = 9001;
constexpr UINT ID_SYS_RESTORE = 9002;
constexpr UINT ID_SYS_SETTINGS = 20017;

// The text of tools added with CRoundDialog::AddTooltip: the account's
// screen name, which the application keeps (nothing installed: empty).
using screen_name_provider = std::function<std::u16string()>;
void set_screen_name_provider(screen_name_provider provider);

// A top-most popup shown as one 32-bit picture: an image, or a grey text on
// the window colour, or whatever a subclass draws for PaintLayered.
class CLayeredWindow : public ui::window_base {
 public:
  CLayeredWindow() = default;
  ~CLayeredWindow() override;

  bool Create(DWORD style, const ui::RECT& rect, ui::HWND parent);
  // A plain window showing `text` (the search box's cue); nullptr when the
  // window cannot be created.
  static std::unique_ptr<CLayeredWindow> CreateTextWindow(const ui::RECT& rect, ui::HWND parent,
                                                          const std::u16string& text);

  virtual bool UpdateLayered();
  virtual bool LoadSkin() { return true; }
  // Paints premultiplied pixels for PaintLayered.
  virtual void Draw(ui::dc* /*dc*/) {}
  // Draw into a picture of the stored window rectangle and show it there.
  bool PaintLayered();

  std::unique_ptr<CGdiObj> image;
  std::u16string text;
  ui::RECT window_rect{};  // screen coordinates, set by subclasses

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;
  void OnPaint();

 private:
  bool Push(const ui::dc& picture, ui::POINT at, ui::SIZE size, uint8_t alpha, bool per_pixel);
};

// The base of the small popups: white background, a close button at the
// top right of a 49-px title band, double-buffered painting, buttons in a
// container, and for a modal popup a loop of its own that disables the
// parent while it runs.
class CCommonWnd : public ui::window_base, public IKeltoButtonMsg {
 public:
  CCommonWnd();
  ~CCommonWnd() override;

  // Visible at once; a modal popup starts its loop when the posted
  // WM_RUN_MODAL_LOOP is handled, so this returns before the loop runs.
  bool Create(const ui::RECT& rect, ui::HWND parent, bool modal);

  // Every message of the popup's windows passes here before dispatch; true
  // ends the popup's own loop (and is not dispatched).
  virtual bool PreTranslateMessage(ui::MSG* msg);
  virtual void OnPaint(ui::dc* dc);
  virtual void DrawBackground(ui::dc* dc, const ui::RECT* rect);
  virtual void DrawContent(ui::dc* dc, const ui::RECT* rect);
  virtual void CreateControls();

  void InvalidateRect(const ui::RECT* rect) override;

  ui::font_ptr font;  // for subclasses
  bool modal = false;
  std::unique_ptr<CGdiObj> close_normal;
  std::unique_ptr<CGdiObj> close_hover;
  std::unique_ptr<CGdiObj> close_pressed;
  CKeltoButtons buttons;
  int title_height = 49;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;
  virtual int OnCreate();
  void OnSize(ui::WPARAM type, int cx, int cy);
  void OnLButtonDown(ui::POINT pt);
  ui::LRESULT OnNcHitTest(ui::LPARAM lp);
  void OnRunModalLoop();
  // The visible item under a client point, or nullptr.
  CKeltoButton* ItemAt(ui::POINT pt) const;

 private:
  void RemoveHook();
  int hook_ = 0;
  bool in_own_loop_ = false;
};

// The owner's painting into the caption frame's back buffer.
class ICustomDraw {
 public:
  virtual void Draw(ui::dc* dc, const ui::RECT* clip) = 0;

 protected:
  ~ICustomDraw() = default;
};

// The caption frame of a borderless main window: not a window itself, the
// owner forwards its creation, painting, sizing and messages to it.
// Owners also relay their WM_SIZE (sent, so no message loop sees it) and
// answer WM_NCHITTEST with HTCAPTION where InDragZone says so.
class CRoundDialog : public IKeltoButtonMsg {
 public:
  // Drag zone: above this line and left of the caption buttons' band.
  static constexpr int kDragZoneHeight = 38;
  static constexpr int kButtonBandWidth = 124;
  static constexpr int kCaptionHeight = 32;

  CRoundDialog(ui::window_base* owner, ICustomDraw* custom_draw);
  CRoundDialog(const CRoundDialog&) = delete;
  CRoundDialog& operator=(const CRoundDialog&) = delete;

  void InvalidateRect(const ui::RECT* rect) override;
  virtual ~CRoundDialog();
  virtual void Paint(ui::dc* dc);
  virtual void DrawButtons(ui::dc* dc, const ui::RECT* clip);
  virtual void DrawCaption(ui::dc* dc, const ui::RECT* clip);
  virtual void DrawBorder(ui::dc* dc);

  bool OnCreate();
  void OnPaint();
  void OnSize(int width, int height);
  bool RelayEvent(ui::MSG* msg);
  // Adds a tool with the account's screen name; answers its id.
  UINT AddTooltip(ui::HWND window, const ui::RECT& rect);
  // Whether a client point of the owner lies in the caption's drag zone.
  bool InDragZone(ui::POINT client_pt) const;

  CKeltoButtons buttons;
  std::unique_ptr<CGdiObj> system_buttons;  // the 5 x 3 map the buttons share
  ui::window_base* owner;
  ICustomDraw* custom_draw;
  ui::tooltip tooltip;
  std::unique_ptr<ui::memory_dc> back_buffer;

 protected:
  ui::HWND owner_hwnd() const { return owner ? owner->hwnd() : nullptr; }
  ui::RECT ClientRect() const;

 private:
  void CreateSystemButtons();
  bool tooltip_created_ = false;
};

// The main window's frame: no caption band of its own, a grey outline.
class CBigCaptionImplDlg : public CRoundDialog {
 public:
  using CRoundDialog::CRoundDialog;
  void DrawCaption(ui::dc* dc, const ui::RECT* clip) override;
  void DrawBorder(ui::dc* dc) override;
};

// A windowless part of a host window with its own buttons. Repaints go to
// the window that is the container's capture window.
class CPaneWnd : public IKeltoButtonMsg {
 public:
  CPaneWnd() = default;
  CPaneWnd(const CPaneWnd&) = delete;
  CPaneWnd& operator=(const CPaneWnd&) = delete;

  void InvalidateRect(const ui::RECT* rect) override;
  virtual ~CPaneWnd() = default;
  virtual void Create(const ui::RECT* /*rect*/) {}
  virtual void Draw(ui::dc* /*dc*/, const ui::RECT* /*clip*/) {}
  virtual bool RelayEvent(ui::MSG* msg) { return buttons.RelayEvent(msg); }
  // Moves every item with the pane, then stores the new rectangle.
  virtual void SetRect(const ui::RECT* rect);
  virtual void OnCommand(UINT id) = 0;
  virtual void Update() {}

  CKeltoButtons buttons;
  ui::RECT rect{};
};

// The main window's left pane.
class CLeftPartWnd : public CPaneWnd {
 public:
  void Draw(ui::dc* dc, const ui::RECT* clip) override;
  void OnCommand(UINT /*id*/) override {}
};

// Windows that need WM_MOUSELEAVE start this timer procedure with this id
// and interval on the first mouse move after the pointer entered; it posts
// one WM_MOUSELEAVE and stops when the pointer leaves the client area or
// another window covers the point.
constexpr ui::UINT_PTR kMouseLeaveTimerId = 2;
constexpr UINT kMouseLeaveInterval = 100;
void MouseLeavePollProc(ui::HWND hwnd, UINT msg, ui::UINT_PTR id, DWORD time);

// An item that keeps its distance to the right (and bottom) edge.
struct anchor_entry {
  static constexpr int KEEP_RIGHT = 1;
  static constexpr int KEEP_RIGHT_BOTTOM = 3;
  CKeltoButton* item = nullptr;
  int right_margin = 0;
  int bottom_margin = 0;
  int mode = KEEP_RIGHT;
};
void ApplyAnchors(ui::SIZE size, std::span<const anchor_entry> anchors);

}  // namespace client
