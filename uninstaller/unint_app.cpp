/*
 * Runs the uninstall dialog modally once the shared instance lock has been taken.
 */
#include "uninstaller/unint_app.h"

#include "platform/ui/message_box.h"

namespace uninstaller {

bool CnimboCloudUnintApp::TakeInstance() {
  lock_ = platform::instance_lock::acquire(INSTANCE_NAME);
  if (lock_) return true;
  ui::message_box(nullptr, ANOTHER_INSTANCE_TEXT, MESSAGE_CAPTION, ui::MB_ICONINFORMATION);
  // Set after the box returns, so the other window comes forward once it is gone.
  if (auto event = platform::named_event::open_or_create(FRONT_EVENT_NAME)) event->set();
  return false;
}

bool CnimboCloudUnintApp::InitInstance() {
  if (!TakeInstance()) return false;
  CnimboCloudUnintDlg dialog(options_);
  result_ = dialog.DoModal();
  return false;
}

}  // namespace uninstaller
