// Which folder a drag of cloud items went to. The drop target names it
// through X Direct Save (drag_source.h): the answer reaches the armed object,
// which deletes a file of the marker's name found there and posts
// WM_DRAGOUT_TARGET to the window once. A target that does not speak the
// protocol names nothing, and nothing is downloaded.
//
// Nothing is written into the folder and nothing is watched: the object only
// waits for the answer between start_all and stop_all.
//
// UI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/types.h"

namespace client {

// The marker name of the latest data object ("{GUID}.cfg").
// Posted to the armed window: wParam a heap std::u16string* folder, lParam 0.
constexpr UINT kDragOutTargetMessage = 11032;

const std::u16string& DragMarkerName();
void SetDragMarkerName(const std::u16string& name);

class CLocalDirNotifyObj {
 public:
  CLocalDirNotifyObj() = default;
  CLocalDirNotifyObj(const CLocalDirNotifyObj&) = delete;
  CLocalDirNotifyObj& operator=(const CLocalDirNotifyObj&) = delete;
  virtual ~CLocalDirNotifyObj() = default;

  // The mount points of local block devices, "/" first; removable media
  // (mounted under /media or /run/media) only when `removable`.
  static void collect_drives(std::vector<std::u16string>& out, bool removable);

  // Arms the object for `wnd` (a second start replaces the first).
  void start_all(ui::HWND wnd);
  // Disarms it.
  void stop_all();
  bool armed() const { return m_wnd != nullptr; }

  // A Direct Save answer named `folder`. Refused unless armed, the path
  // absolute and an existing folder. Deletes the marker file there (that
  // file only), posts WM_DRAGOUT_TARGET with a heap copy of the folder and
  // disarms. True when it posted.
  bool OnDirectSave(const std::u16string& folder);

 private:
  ui::HWND m_wnd = nullptr;
};

// Deletes `name` inside the folder when it is a regular file there (the
// folder opened as it is named, the file itself not followed).
bool DeleteMarkerIn(const std::u16string& folder, const std::u16string& name);

}  // namespace client
