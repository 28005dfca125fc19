// Windowless buttons: a container that a window feeds its mouse messages and
// lets paint into its dc, holding drawn items (subclasses of CKeltoButton).
// The container keeps the hot, pressed and selected item, holds the mouse
// capture while a button is down, asks its host to repaint, and posts clicks
// to a command window (posted, never sent: the handler runs after the
// container has settled and the capture is released).
//
// What differs between the client's container and the reduced ones of the
// updater and the uninstaller (how repaints are asked for, capture, which
// item a release fires, non-client input, the shared font) is one policy
// handed to the constructor.
//
// UI thread of the host window only. The container owns its items and its
// image sets; windows it points at are not owned.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/kit/gdi_obj.h"
#include "platform/ui/dc.h"
#include "platform/ui/types.h"

namespace client {

// Posted by a container in message mode: wParam = the item, lParam = the
// container in the client's build, 0 in the updater's and the uninstaller's.
// Both stay owned by the sender. (The uninstaller's dialog also uses this
// number, 2025, for its own "finished" message.)
constexpr UINT WM_ADDRESSBAR_CLICK = ui::WM_USER + 1001;

// Item flags.
constexpr UINT KBF_VISIBLE = 0x01;
constexpr UINT KBF_STAYS_PRESSED = 0x02;
constexpr UINT KBF_FIRES_ON_RELEASE = 0x04;
constexpr UINT KBF_DISABLED = 0x10;
constexpr UINT KBF_NO_TEXT = 0x20;

// Draw states.
constexpr int KBS_NORMAL = 0;
constexpr int KBS_PRESSED = 1;
constexpr int KBS_HOVER = 2;

// The host's repaint callback: invalidate without erasing.
class IKeltoButtonMsg {
 public:
  virtual void InvalidateRect(const ui::RECT* rect) = 0;

 protected:
  ~IKeltoButtonMsg() = default;
};

class CKeltoButton {
 public:
  CKeltoButton() = default;
  CKeltoButton(const CKeltoButton&) = delete;
  CKeltoButton& operator=(const CKeltoButton&) = delete;
  virtual ~CKeltoButton() = default;
  virtual void Draw(ui::dc* dc, int state) = 0;

  void SetVisible(bool show);
  bool visible() const { return (flags & KBF_VISIBLE) != 0; }
  bool disabled() const { return (flags & KBF_DISABLED) != 0; }
  bool stays_pressed() const { return (flags & KBF_STAYS_PRESSED) != 0; }
  bool fires_on_release() const { return (flags & KBF_FIRES_ON_RELEASE) != 0; }

  ui::RECT rect{};
  std::u16string text;
  UINT command_id = 0;
  UINT flags = KBF_VISIBLE;
  ui::COLORREF text_color = 0;
  ui::font_ptr font;  // nullptr: the dc's current font
  // Reduced (uninstaller) build: the current press started on this item.
  bool press_started_here = false;
};

// How a container behaves where the client and the reduced builds differ.
struct kelto_policy {
  // 0: repaints go to the IKeltoButtonMsg callback; otherwise this message
  // is posted to the capture (owner) window instead.
  UINT repaint_message = 0;
  // Takes the mouse capture while a button is down; hover tracking pauses
  // while the window holds it.
  bool capture = true;
  // A release fires only the item the same press started on, and a release
  // outside every item changes nothing.
  bool fire_only_press_origin = false;
  // ShowButton repaints the items it shows or hides.
  bool show_repaints = true;
  // WM_NC* mouse messages are relayed (their points are screen points).
  bool nonclient_input = true;
  // WM_ACTIVATE is taken from any window, not only the capture window.
  bool activate_from_any_window = true;
  // The selected index (drawn hovered) exists.
  bool selected_index = true;
  // With the command switch off a release posts WM_ADDRESSBAR_CLICK (the
  // same number in every build); lParam is the container only in the
  // client's build.
  bool click_carries_container = true;
  // The shared font, made on the first container's construction.
  ui::font_ptr (*shared_font)() = nullptr;
};

// The client's container.
const kelto_policy& client_button_policy();
// The updater's: repaints by posted 2026, its own font, no non-client input.
const kelto_policy& updater_button_policy();
// The uninstaller's: repaints by posted 1124, no capture, a release fires
// only the item its press started on, silent show and hide.
const kelto_policy& uninstaller_button_policy();

constexpr UINT WM_UPDATER_BUTTON_REPAINT = 2026;
constexpr UINT WM_UNINSTALLER_BUTTON_REPAINT = 1124;

class CKeltoButtons {
 public:
  explicit CKeltoButtons(const kelto_policy& policy = client_button_policy());
  CKeltoButtons(const CKeltoButtons&) = delete;
  CKeltoButtons& operator=(const CKeltoButtons&) = delete;

  virtual ~CKeltoButtons();
  virtual void Draw(ui::dc* dc, const ui::RECT* clip);
  virtual void DrawHotAndPressed(ui::dc* dc);
  virtual bool OnLButtonDown(const ui::POINT* pt);
  virtual bool OnMouseMove(const ui::POINT* pt);
  virtual bool OnLButtonUp(const ui::POINT* pt);

  // Takes ownership; answers the same item.
  template <class T>
  T* AddButton(T* item) {
    Append(item);
    return item;
  }
  // Inserts at index 1; the list must not be empty.
  template <class T>
  T* InsertAfterFirst(T* item) {
    Insert(1, item);
    return item;
  }
  int GetCount() const { return static_cast<int>(items_.size()); }
  CKeltoButton* GetAt(int index) const { return items_[static_cast<size_t>(index)].get(); }
  ui::RECT* GetButtonRect(int index) { return &items_[static_cast<size_t>(index)]->rect; }
  // Without `del` the item goes back to the caller and is answered.
  CKeltoButton* RemoveAt(int index, bool del);
  CKeltoButton* FindButton(UINT command_id) const;
  void ShowButton(UINT command_id, bool show);
  // Shows or hides by id without any repaint (the uninstaller's name).
  void SetButtonVisible(UINT command_id, bool show);
  // Appends a set of four images (normal, hover, pressed, disabled) the
  // container then owns; answers its index.
  int AddImageSet(std::unique_ptr<CGdiObj> normal, std::unique_ptr<CGdiObj> hover, std::unique_ptr<CGdiObj> pressed,
                  std::unique_ptr<CGdiObj> disabled);
  int GetImageSetCount() const { return static_cast<int>(image_sets_.size()); }
  // Gives an image button the set's images and appends it; with an index
  // outside the table answers nullptr and the item stays the caller's.
  template <class T>
  T* AddWithImageSet(int set, T* item) {
    if (set < 0 || set >= GetImageSetCount()) return nullptr;
    auto& s = image_sets_[static_cast<size_t>(set)];
    item->SetImages(s[0].get(), s[1].get(), s[2].get(), s[3].get());
    return AddButton(item);
  }
  void DeleteAll();
  void DeleteImageSets();
  // Mouse input of the capture window, its deactivation, and its showing
  // and hiding: a window shown again has no hot item until the pointer
  // moves over one (it may have left while the window was away).
  bool RelayEvent(ui::MSG* msg);

  // Owners set these after construction.
  ui::HWND capture_window = nullptr;
  ui::HWND command_target = nullptr;
  IKeltoButtonMsg* repaint_callback = nullptr;
  int hot_index = -1;
  int pressed_index = -1;
  int selected_index = -1;
  bool command_mode = true;
  bool font_flag = true;
  bool post_flag = true;

  const kelto_policy& policy() const { return policy_; }
  // Updater's name for setting both windows.
  void SetWindows(ui::HWND owner, ui::HWND command) {
    capture_window = owner;
    command_target = command;
  }

 private:
  void Append(CKeltoButton* item);
  void Insert(size_t at, CKeltoButton* item);
  int HitTest(ui::POINT pt) const;
  bool valid(int index) const { return index >= 0 && index < GetCount(); }
  void Repaint(const ui::RECT& r);
  void RepaintWidened(const ui::RECT& r) { Repaint(ui::RECT{r.left, r.top, r.right + 1, r.bottom + 1}); }
  bool HoldsCapture() const;
  void PostCommand(UINT command);
  bool ReleaseOrigin(int hit);

  kelto_policy policy_;
  ui::font_ptr shared_font_;
  std::vector<std::unique_ptr<CKeltoButton>> items_;
  std::vector<std::array<std::unique_ptr<CGdiObj>, 4>> image_sets_;
};

}  // namespace client
