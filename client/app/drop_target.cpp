/*
 * Routes the UI layer's drop notifications to an owner object and writes the label block of a drag
 * image. The layer enters through the private overrides drag_enter, drag_over, drag_leave and
 * drop; these call the virtual On... methods, whose defaults pass the call to m_owner or answer
 * DROPEFFECT_NONE without one. m_wnd alone records whether the target is registered.
 */
#include "client/app/drop_target.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace client {

namespace {
// The data object does not take the format.
constexpr HRESULT DV_E_FORMATETC = make_hresult(0x80040064u);

// Stores each unit low byte first and writes no terminator, so the block must arrive zero-filled.
// A 300-unit message at offset 4 is cut to 259 units, fills bytes 4 to 521 and leaves 522 and 523
// as its NUL.
void put_text(std::vector<uint8_t>& block, size_t offset, const char16_t* text) {
  if (!text) return;
  std::u16string_view view(text);
  size_t n = std::min(view.size(), kDropDescriptionChars - 1);  // the last unit stays NUL
  for (size_t i = 0; i < n; ++i) {
    block[offset + 2 * i] = static_cast<uint8_t>(view[i] & 0xFF);
    block[offset + 2 * i + 1] = static_cast<uint8_t>(view[i] >> 8);
  }
}
}  // namespace

CNewDropTarget::~CNewDropTarget() { Revoke(); }

bool CNewDropTarget::Register(ui::HWND wnd) {
  // One window at a time: a second call fails until Revoke has cleared m_wnd.
  if (m_wnd) return false;
  if (!ui::register_drop_target(wnd, this)) return false;
  m_wnd = wnd;
  return true;
}

void CNewDropTarget::Revoke() {
  if (m_wnd) ui::revoke_drop_target(m_wnd);
  m_wnd = nullptr;
}

DWORD CNewDropTarget::OnDragEnter(ui::HWND wnd, ui::data_object* data, DWORD keyState, ui::POINT point) {
  return m_owner ? m_owner->OnDragEnter(wnd, data, keyState, point) : ui::DROPEFFECT_NONE;
}

DWORD CNewDropTarget::OnDragOver(ui::HWND wnd, ui::data_object* data, DWORD keyState, ui::POINT point) {
  return m_owner ? m_owner->OnDragOver(wnd, data, keyState, point) : ui::DROPEFFECT_NONE;
}

bool CNewDropTarget::OnDrop(ui::HWND, ui::data_object*, DWORD, ui::POINT) { return false; }

DWORD CNewDropTarget::OnDropEx(ui::HWND wnd, ui::data_object* data, DWORD dropDefault, DWORD dropList,
                               ui::POINT point) {
  return m_owner ? m_owner->OnDrop(wnd, data, dropDefault, dropList, point) : ui::DROPEFFECT_NONE;
}

void CNewDropTarget::OnDragLeave(ui::HWND wnd) {
  if (m_owner) m_owner->OnDragLeave(wnd);
}

DWORD CNewDropTarget::OnDragScroll(ui::HWND, DWORD, ui::POINT) { return ui::DROPEFFECT_NONE; }

DWORD CNewDropTarget::drag_enter(ui::HWND window, ui::data_object* data, DWORD key_state, ui::POINT point) {
  return OnDragEnter(window, data, key_state, point);
}

DWORD CNewDropTarget::drag_over(ui::HWND window, ui::data_object* data, DWORD key_state, ui::POINT point) {
  DWORD scroll = OnDragScroll(window, key_state, point);
  // When scrolling answers, the owner is not asked about this move.
  if (scroll != ui::DROPEFFECT_NONE) return scroll;
  return OnDragOver(window, data, key_state, point);
}

void CNewDropTarget::drag_leave(ui::HWND window) { OnDragLeave(window); }

DWORD CNewDropTarget::drop(ui::HWND window, ui::data_object* data, DWORD default_effect, DWORD allowed_effects,
                           ui::POINT point) {
  DWORD effect = OnDropEx(window, data, default_effect, allowed_effects, point);
  // DROPEFFECT_NONE from OnDropEx is a final answer too; only the kDropExNotHandled value goes on
  // to OnDrop.
  if (effect != kDropExNotHandled) return effect;
  return OnDrop(window, data, default_effect, point) ? default_effect : ui::DROPEFFECT_NONE;
}

HRESULT set_drop_description(const char16_t* message, const char16_t* insert, ui::data_object* data,
                             int32_t imageType) {
  if (!data) return E_POINTER;
  std::vector<uint8_t> block;
  try {
    block.assign(kDropDescriptionSize, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Unsigned, so that the shifts also work for DROPIMAGE_INVALID: -1 gives FF FF FF FF, while 1
  // gives 01 00 00 00.
  const uint32_t type = static_cast<uint32_t>(imageType);
  for (int i = 0; i < 4; ++i) block[static_cast<size_t>(i)] = static_cast<uint8_t>(type >> (8 * i));
  put_text(block, 4, message);
  // The insert starts at 4 + 520 = 524 and its field ends at 1044, the block's size.
  put_text(block, 4 + 2 * kDropDescriptionChars, insert);
  return data->set_data(ui::kFormatDropDescription, std::move(block)) ? S_OK : DV_E_FORMATETC;
}

}  // namespace client
