/*
 * Turns a window's mouse messages into hover and press states of drawn items, repaint requests and
 * posted clicks. RelayEvent filters the messages and passes a client point to the press, move or
 * release handler, which finds the item through HitTest. These handlers share hot_index and
 * pressed_index, where -1 means none; Draw reads them later to choose each item's state. The
 * policy copied at construction decides the branches that differ between programs. Window handles
 * and the repaint callback must be set after construction, or clicks and repaints have nowhere to
 * go.
 */
#include "client/kit/kelto_buttons.h"

#include "client/kit/button_classes.h"
#include "client/kit/fonts.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"

namespace client {

// Changes the flag and nothing else; asking for a repaint is up to the caller, as in ShowButton.
void CKeltoButton::SetVisible(bool show) {
  if (show) {
    flags |= KBF_VISIBLE;
  } else {
    flags &= ~KBF_VISIBLE;
  }
}

namespace {

// The static is made on the first call and kept, so containers with the updater policy share one
// font.
ui::font_ptr updater_font() {
  // The later-system branch: 9 points.
  static ui::font_ptr f = ui::create_font(ui::font_desc{kit_face(), 0, 90});
  return f;
}

ui::font_ptr uninstaller_font() {
  static ui::font_ptr f = ui::create_font(ui::font_desc{kit_face(), 17});
  return f;
}

}  // namespace

const kelto_policy& client_button_policy() {
  static const kelto_policy p{.shared_font = &EnsureUiFont};
  return p;
}

const kelto_policy& updater_button_policy() {
  // A nonzero repaint_message sends Repaint down its message branch, so repaint_callback is not
  // consulted under this policy.
  static const kelto_policy p{.repaint_message = WM_UPDATER_BUTTON_REPAINT,
                              .nonclient_input = false,
                              .activate_from_any_window = false,
                              .selected_index = false,
                              .click_carries_container = false,
                              .shared_font = &updater_font};
  return p;
}

const kelto_policy& uninstaller_button_policy() {
  // Without capture, hover tracking goes on during a press and can drop pressed_index before the
  // release; press_started_here is the mark that outlives this.
  static const kelto_policy p{.repaint_message = WM_UNINSTALLER_BUTTON_REPAINT,
                              .capture = false,
                              .fire_only_press_origin = true,
                              .show_repaints = false,
                              .nonclient_input = false,
                              .activate_from_any_window = false,
                              .selected_index = false,
                              .click_carries_container = false,
                              .shared_font = &uninstaller_font};
  return p;
}

CKeltoButtons::CKeltoButtons(const kelto_policy& policy) : policy_(policy) {
  if (policy_.shared_font) shared_font_ = policy_.shared_font();
}

CKeltoButtons::~CKeltoButtons() {
  // Items go first, because AddWithImageSet handed them raw pointers into the image sets.
  DeleteAll();
  DeleteImageSets();
}

void CKeltoButtons::Append(CKeltoButton* item) { items_.emplace_back(item); }

// The position may run from 0 to the item count, where it appends; nothing checks it.
// InsertAfterFirst passes 1, hence its need for a first item.
void CKeltoButtons::Insert(size_t at, CKeltoButton* item) {
  items_.emplace(items_.begin() + static_cast<std::ptrdiff_t>(at), item);
}

// The index must name an existing item, as it is not checked.
CKeltoButton* CKeltoButtons::RemoveAt(int index, bool del) {
  if (hot_index == index) hot_index = -1;
  if (pressed_index == index) pressed_index = -1;
  auto it = items_.begin() + index;
  // Ownership leaves the slot before the erase, which would otherwise destroy an item the caller
  // may want back. With del set, this local pointer destroys it on return.
  std::unique_ptr<CKeltoButton> item = std::move(*it);
  items_.erase(it);
  return del ? nullptr : item.release();
}

// Answers the first match in list order, whereas ShowButton and SetButtonVisible act on each item
// that shares the id.
CKeltoButton* CKeltoButtons::FindButton(UINT command_id) const {
  for (auto& item : items_) {
    if (item->command_id == command_id) return item.get();
  }
  return nullptr;
}

void CKeltoButtons::ShowButton(UINT command_id, bool show) {
  for (auto& item : items_) {
    if (item->command_id != command_id) continue;
    item->SetVisible(show);
    if (!policy_.show_repaints) continue;
    if (policy_.repaint_message) {
      // The reduced build invalidates its owner directly here.
      if (capture_window) ui::invalidate_rect(capture_window, &item->rect, false);
    } else if (repaint_callback) {
      repaint_callback->InvalidateRect(&item->rect);
    }
  }
}

void CKeltoButtons::SetButtonVisible(UINT command_id, bool show) {
  for (auto& item : items_) {
    if (item->command_id == command_id) item->SetVisible(show);
  }
}

int CKeltoButtons::AddImageSet(std::unique_ptr<CGdiObj> normal, std::unique_ptr<CGdiObj> hover,
                               std::unique_ptr<CGdiObj> pressed, std::unique_ptr<CGdiObj> disabled) {
  image_sets_.push_back({std::move(normal), std::move(hover), std::move(pressed), std::move(disabled)});
  return GetImageSetCount() - 1;
}

void CKeltoButtons::DeleteAll() { items_.clear(); }

void CKeltoButtons::DeleteImageSets() { image_sets_.clear(); }

// Where visible items overlap, the one added earlier in the list wins. Disabled items are still
// hit; the handlers check that flag before posting.
int CKeltoButtons::HitTest(ui::POINT pt) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->visible() && items_[i]->rect.contains(pt)) return static_cast<int>(i);
  }
  return -1;
}

// The message form carries no rectangle, so the window that receives it has to decide what to
// repaint.
void CKeltoButtons::Repaint(const ui::RECT& r) {
  if (policy_.repaint_message) {
    if (capture_window) ui::post_message(capture_window, policy_.repaint_message, 0, 0);
  } else if (repaint_callback) {
    repaint_callback->InvalidateRect(&r);
  }
}

// The test is by window, so a capture taken for the same window by other code, such as a thumb
// drag in CKeltoScroll, counts as well.
bool CKeltoButtons::HoldsCapture() const { return capture_window && ui::get_capture() == capture_window; }

void CKeltoButtons::Draw(ui::dc* dc, const ui::RECT* clip) {
  ui::font_ptr old;
  bool font_selected = false;
  if (font_flag && shared_font_) {
    old = dc->select_font(shared_font_);
    font_selected = true;
  }
  dc->set_bk_mode(ui::TRANSPARENT);
  int selected = policy_.selected_index ? selected_index : -1;
  for (int i = 0; i < GetCount(); ++i) {
    CKeltoButton* item = items_[static_cast<size_t>(i)].get();
    if (clip && ui::intersect_rect(item->rect, *clip).empty()) continue;
    if (!item->visible()) continue;
    // Special items are left to the second pass, so their hover or pressed picture is not drawn
    // over a normal one and lies above neighbours.
    if (i == hot_index || i == pressed_index || i == selected) continue;
    item->Draw(dc, KBS_NORMAL);
  }
  if (valid(selected)) items_[static_cast<size_t>(selected)]->Draw(dc, KBS_HOVER);
  DrawHotAndPressed(dc);
  if (font_selected) dc->select_font(old);
}

void CKeltoButtons::DrawHotAndPressed(ui::dc* dc) {
  // An item both hot and pressed is drawn once, as pressed.
  if (hot_index != -1 && hot_index != pressed_index) {
    if (valid(hot_index) && GetAt(hot_index)->visible()) {
      GetAt(hot_index)->Draw(dc, KBS_HOVER);
    } else {
      // Painting also drops an index that has gone stale, for instance after its item was hidden.
      hot_index = -1;
    }
  }
  if (pressed_index != -1) {
    if (valid(pressed_index) && GetAt(pressed_index)->visible()) {
      GetAt(pressed_index)->Draw(dc, KBS_PRESSED);
    } else {
      pressed_index = -1;
    }
  }
}

bool CKeltoButtons::OnLButtonDown(const ui::POINT* pt) {
  int hit = HitTest(*pt);
  if (hit >= 0) {
    hot_index = hit;
    if (policy_.fire_only_press_origin) GetAt(hit)->press_started_here = true;
  } else if (hot_index != -1) {
    if (valid(hot_index)) {
      ui::RECT r = GetAt(hot_index)->rect;
      r.bottom += 1;
      Repaint(r);
    }
    // A latched item keeps its pressed state when the press lands elsewhere.
    if (!valid(hot_index) || !GetAt(hot_index)->stays_pressed()) pressed_index = -1;
    hot_index = -1;
  }
  if (policy_.capture && capture_window && hot_index != -1) ui::set_capture(capture_window);
  // Pressing the item that is already pressed stops here, so a latched item does not post its
  // command again.
  if (hot_index == -1 || hot_index == pressed_index) return false;
  ui::RECT area = GetAt(hot_index)->rect;
  if (valid(pressed_index)) area = ui::union_rect(area, GetAt(pressed_index)->rect);
  Repaint(area);
  pressed_index = hot_index;
  CKeltoButton* item = GetAt(pressed_index);
  if (command_target && !item->fires_on_release() && !item->disabled()) {
    ui::post_message(command_target, ui::WM_COMMAND, ui::MAKEWPARAM(ui::LOWORD(item->command_id), 0), 0);
  }
  return true;
}

bool CKeltoButtons::OnMouseMove(const ui::POINT* pt) {
  if (!capture_window) return false;
  // While the capture is held the hot and pressed items stay frozen until the release.
  if (policy_.capture && HoldsCapture()) return false;
  ui::RECT area{};
  int hit = HitTest(*pt);
  // The area gathers the old and new hot rectangles. Moving from item 0 to item 2 repaints both in
  // one request; a move within one item leaves it empty and returns false.
  if (hit >= 0 && hit != hot_index) {
    if (valid(hot_index)) {
      area = ui::union_rect(area, GetAt(hot_index)->rect);
    } else {
      hot_index = -1;
    }
    area = ui::union_rect(area, GetAt(hit)->rect);
    hot_index = hit;
  }
  if (hit < 0 && hot_index != -1) {
    if (valid(hot_index)) {
      if (!GetAt(hot_index)->stays_pressed() && pressed_index != -1) {
        if (valid(pressed_index)) area = ui::union_rect(area, GetAt(pressed_index)->rect);
        pressed_index = -1;
      }
      area = ui::union_rect(area, GetAt(hot_index)->rect);
    }
    hot_index = -1;
  }
  if (area.empty()) return false;
  RepaintWidened(area);
  return true;
}

// Does not check command_target; OnLButtonUp has done so before calling. Only the low 16 bits of
// the id travel, with zero in the high word.
void CKeltoButtons::PostCommand(UINT command) {
  ui::post_message(command_target, ui::WM_COMMAND, ui::MAKEWPARAM(ui::LOWORD(command), 0), 0);
}

bool CKeltoButtons::ReleaseOrigin(int hit) {
  // The mark is read before the loop clears it. Clearing on each release keeps an old press from
  // validating a later one.
  bool origin = hit >= 0 && GetAt(hit)->press_started_here;
  for (auto& item : items_) item->press_started_here = false;
  return !policy_.fire_only_press_origin || origin;
}

bool CKeltoButtons::OnLButtonUp(const ui::POINT* pt) {
  if (policy_.capture && capture_window) ui::release_capture();
  int hit = HitTest(*pt);
  // Runs ahead of the early returns so that the press marks are cleared even when nothing can be
  // posted.
  bool may_fire = ReleaseOrigin(hit);
  if (!command_target) return false;
  // The uninstaller's build fires on its press mark even when hovering off
  // the item meanwhile dropped the pressed index.
  if (pressed_index == -1 && !(policy_.fire_only_press_origin && may_fire && hit >= 0)) return false;
  if (hit >= 0) {
    CKeltoButton* item = GetAt(hit);
    if (item->fires_on_release() && !item->disabled() && may_fire) {
      UINT command = item->command_id;
      if (auto* split = dynamic_cast<C2CmdImageButton*>(item)) command = split->CommandAt(*pt);
      if (post_flag) {
        if (command_mode) {
          PostCommand(command);
        } else {
          ui::LPARAM source = policy_.click_carries_container ? reinterpret_cast<ui::LPARAM>(this) : 0;
          ui::post_message(command_target, WM_ADDRESSBAR_CLICK, reinterpret_cast<ui::WPARAM>(item), source);
        }
      }
      // The command was posted, not sent, so its handler finds the tick already changed. The tick
      // also flips when post_flag is off.
      if (auto* box = dynamic_cast<CCheckBoxButton*>(item)) box->ticked = !box->ticked;
    }
    if (item->stays_pressed()) return true;
    pressed_index = -1;
    if (capture_window) {
      RepaintWidened(item->rect);
      ui::update_window(capture_window);
    }
    return true;
  }
  // A release outside every item: the reduced build of the uninstaller keeps
  // its state as it is.
  if (policy_.fire_only_press_origin) return false;
  // From here the release hit no item: nothing fires, a latched press survives, and the hot state
  // is dropped.
  if (!valid(pressed_index)) {
    pressed_index = -1;
  } else if (!GetAt(pressed_index)->stays_pressed()) {
    if (capture_window) RepaintWidened(GetAt(pressed_index)->rect);
    pressed_index = -1;
  }
  if (hot_index != -1) {
    if (capture_window && valid(hot_index) && !GetAt(hot_index)->stays_pressed()) RepaintWidened(GetAt(hot_index)->rect);
    hot_index = -1;
  }
  return false;
}

bool CKeltoButtons::RelayEvent(ui::MSG* msg) {
  if (!msg) return false;
  bool own = capture_window && msg->hwnd == capture_window;
  if (msg->message == ui::WM_ACTIVATE) {
    if (!policy_.activate_from_any_window && !own) return false;
    if (static_cast<ui::WPARAM>(ui::LOWORD(msg->wParam)) != ui::WA_INACTIVE) return false;
    // A point outside the client area stands for the pointer leaving, so the move handler clears
    // the hover and asks for the repaint itself.
    ui::POINT out{-1, -1};
    return OnMouseMove(&out);
  }
  if (!own) return false;
  if (msg->message == ui::WM_SHOWWINDOW ||
      (msg->message == ui::WM_SIZE && msg->wParam == ui::SIZE_MINIMIZED)) {
    hot_index = -1;
    return false;
  }
  ui::POINT p{ui::GET_X_LPARAM(msg->lParam), ui::GET_Y_LPARAM(msg->lParam)};
  bool nonclient = msg->message == ui::WM_NCMOUSEMOVE || msg->message == ui::WM_NCLBUTTONDOWN ||
                   msg->message == ui::WM_NCLBUTTONUP;
  if (nonclient) {
    if (!policy_.nonclient_input) return false;
    // Non-client messages carry screen points, while item rectangles are in client coordinates.
    ui::screen_to_client(capture_window, &p);
  }
  switch (msg->message) {
    case ui::WM_MOUSEMOVE:
    case ui::WM_NCMOUSEMOVE:
      return OnMouseMove(&p);
    case ui::WM_LBUTTONDOWN:
    case ui::WM_NCLBUTTONDOWN:
      return OnLButtonDown(&p);
    case ui::WM_LBUTTONUP:
    case ui::WM_NCLBUTTONUP:
      return OnLButtonUp(&p);
    default:
      return false;
  }
}

}  // namespace client
