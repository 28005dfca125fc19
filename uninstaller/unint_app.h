// The uninstaller's start (CnimboCloudUnintApp): one installer or
// uninstaller at a time, then the dialog.
//
// Single instance: the process holds the instance lock "Nimbo_Cloud_Install"
// (the installer's too) for its life. A second start tells the user, sets
// the named event FRONT_EVENT_NAME and ends; the running dialog's watcher
// turns the event into a posted bring-to-front (front_watcher, unint_dlg.h).
//
// UI thread only; the window layer must be up before InitInstance.
#pragma once

#include <memory>

#include "platform/named_objects.h"
#include "uninstaller/unint_dlg.h"

namespace uninstaller {

inline constexpr char INSTANCE_NAME[] = "Nimbo_Cloud_Install";
inline constexpr char FRONT_EVENT_NAME[] = "Nimbo_Cloud_Install.front";
inline constexpr uint32_t FRONT_WATCH_SLICE_MS = 100;
inline constexpr char16_t ANOTHER_INSTANCE_TEXT[] = u"检测到已经有一个安装或卸载程序正在运行，请关闭后重试";

class CnimboCloudUnintApp {
 public:
  explicit CnimboCloudUnintApp(dialog_options options = {}) : options_(std::move(options)) {}

  // False when another installer or uninstaller holds the lock: the user is
  // told and the other one's window is asked to the front. Otherwise the
  // lock is held until the object goes.
  bool TakeInstance();
  // TakeInstance, then the dialog, modally. Always false (the program ends
  // afterwards); the dialog's answer is in result().
  bool InitInstance();
  int result() const { return result_; }

 private:
  dialog_options options_;
  std::unique_ptr<platform::instance_lock> lock_;
  int result_ = -1;
};

}  // namespace uninstaller
