// The main window's clipboard and drag-out state, shared by clipboard.cpp
// and drag_out.cpp.
#pragma once

#include <memory>

#include "client/app/dir_notify.h"
#include "client/app/drag_out.h"
#include "client/mainwnd/main_wnd.h"
#include "platform/ui/window.h"

namespace client {

struct CMainWnd::clip_state {
  clip_state() = default;
  clip_state(const clip_state&) = delete;
  clip_state& operator=(const clip_state&) = delete;
  // Detaches the data objects still held by others and takes the
  // window's content off the clipboard.
  ~clip_state();

  ui::HWND owner = nullptr;
  std::shared_ptr<CNDataSource> clip;  // on the clipboard
  std::shared_ptr<CNDataSource> drag;  // being dragged
  bool dragging = false;
  CLocalDirNotifyObj notify;
  CNDropSource drop_source;
};

// The wait cursor for a scope.
class wait_cursor {
 public:
  wait_cursor() : old_(ui::set_cursor(ui::load_cursor(ui::cursor_id::wait))) {}
  ~wait_cursor() { ui::set_cursor(old_ ? old_ : ui::load_cursor(ui::cursor_id::arrow)); }
  wait_cursor(const wait_cursor&) = delete;
  wait_cursor& operator=(const wait_cursor&) = delete;

 private:
  ui::cursor old_;
};

}  // namespace client
