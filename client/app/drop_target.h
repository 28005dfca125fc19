// Drops onto the client's windows: the file list and the floating drop
// window each own a CNewDropTarget, register it for their window handle and
// get the drag's notifications as calls on their IMFCOleTarget. While a drag
// hovers, an owner labels the drag image with set_drop_description.
//
// The description block is written onto the data object exactly as the
// desktop's drag-image helper reads it (1044 bytes). No X11 shell shows such
// a label today; the block still travels with the data, so a drag image that
// reads it will show the owners' texts unchanged.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/ui/drop_target.h"
#include "platform/ui/types.h"

namespace client {

// The owner of a drop target. Points are client coordinates of the window.
class IMFCOleTarget {
 public:
  virtual DWORD OnDragEnter(ui::HWND wnd, ui::data_object* data, DWORD keyState, ui::POINT point) = 0;
  virtual void OnDragLeave(ui::HWND wnd) = 0;
  virtual DWORD OnDragOver(ui::HWND wnd, ui::data_object* data, DWORD keyState, ui::POINT point) = 0;
  // Answers the effect performed.
  virtual DWORD OnDrop(ui::HWND wnd, ui::data_object* data, DWORD dropDefault, DWORD dropList, ui::POINT point) = 0;

 protected:
  ~IMFCOleTarget() = default;
};

// Turns the layer's drop notifications into calls on the owner. Revoked by
// its destructor when still registered.
class CNewDropTarget : public ui::drop_target {
 public:
  explicit CNewDropTarget(IMFCOleTarget* owner = nullptr) : m_owner(owner) {}
  CNewDropTarget(const CNewDropTarget&) = delete;
  CNewDropTarget& operator=(const CNewDropTarget&) = delete;
  virtual ~CNewDropTarget();

  bool Register(ui::HWND wnd);
  void Revoke();
  ui::HWND registered_window() const { return m_wnd; }

  virtual DWORD OnDragEnter(ui::HWND wnd, ui::data_object* data, DWORD keyState, ui::POINT point);
  virtual DWORD OnDragOver(ui::HWND wnd, ui::data_object* data, DWORD keyState, ui::POINT point);
  // Reached only when OnDropEx answers kDropExNotHandled; accepts nothing.
  virtual bool OnDrop(ui::HWND wnd, ui::data_object* data, DWORD dropEffect, ui::POINT point);
  virtual DWORD OnDropEx(ui::HWND wnd, ui::data_object* data, DWORD dropDefault, DWORD dropList, ui::POINT point);
  virtual void OnDragLeave(ui::HWND wnd);
  // A non-zero answer replaces OnDragOver's; the client's windows scroll
  // nothing while a drag hovers.
  virtual DWORD OnDragScroll(ui::HWND wnd, DWORD keyState, ui::POINT point);

  static constexpr DWORD kDropExNotHandled = 0xFFFFFFFF;

  IMFCOleTarget* m_owner;

 private:
  DWORD drag_enter(ui::HWND window, ui::data_object* data, DWORD key_state, ui::POINT point) final;
  DWORD drag_over(ui::HWND window, ui::data_object* data, DWORD key_state, ui::POINT point) final;
  void drag_leave(ui::HWND window) final;
  DWORD drop(ui::HWND window, ui::data_object* data, DWORD default_effect, DWORD allowed_effects,
             ui::POINT point) final;

  ui::HWND m_wnd = nullptr;
};

// The drop description block: image type, then the message and the insert
// text as 260 UTF-16 units each, NUL-terminated (longer texts are cut).
constexpr size_t kDropDescriptionSize = 1044;
constexpr size_t kDropDescriptionChars = 260;
constexpr int32_t DROPIMAGE_INVALID = -1;
constexpr int32_t DROPIMAGE_NONE = 0;
constexpr int32_t DROPIMAGE_COPY = 1;
constexpr int32_t DROPIMAGE_MOVE = 2;
constexpr int32_t DROPIMAGE_LINK = 4;

// Writes the block onto `data` (null texts: empty). E_OUTOFMEMORY when the
// block cannot be made; the object's own refusal comes back as a failure and
// leaves no block.
HRESULT set_drop_description(const char16_t* message, const char16_t* insert, ui::data_object* data,
                             int32_t imageType);

}  // namespace client
