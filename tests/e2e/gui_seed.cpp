// Signs the test user in once in a staged install, as an earlier run of the
// client would have: the client's own start-up on the headless window layer,
// with the sign-in answered by exchanging the given authorization code.
// Arguments: <install folder> <code>. Exit code 0 once signed in.
#include <cstdio>
#include <optional>
#include <string>

#include "client/app/app_startup.h"
#include "client/app/logic_events.h"
#include "client/app/nimbo_mgr.h"
#include "platform/install_config.h"
#include "platform/program_info.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/lsan_suppressions.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"

NIMBO_UI_LSAN_SUPPRESSIONS()

namespace {

// Takes the place of the interactive dialog: run() hands the code to the login, then pumps this
// thread's messages until on_message() stores a result or 30 seconds pass.
class code_dialog : public client::sign_in_dialog, public ui::window_base {
 public:
  explicit code_dialog(std::string code) : code_(std::move(code)) {
    ui::register_class(ui::window_class{u"gui_seed_sign_in", nullptr, 0, nullptr, 0xFFFFFFFF});
  }
  ~code_dialog() override {
    // run() destroys the window itself once its wait ends; its early return leaves that to this
    // destructor.
    if (hwnd()) destroy();
  }
  client::sign_in_outcome run(client::sign_in_answer& answer) override {
    create(u"gui_seed_sign_in", 0, ui::WS_POPUP, ui::make_rect(0, 0, 10, 10), nullptr);
    // Set before the login starts, so that the result message has a window to go to.
    client::set_sign_in_window(hwnd());
    if (!client::CNimboMgr::Instance()->LoginWithCode(platform::utf8_to_utf16(code_))) return client::sign_in_outcome::cancelled;
    const uint64_t end = ui::now_ms() + 30000;
    while (!result_ && ui::now_ms() < end) {
      ui::MSG m;
      while (ui::peek_message(&m, nullptr, 0, 0, ui::PM_REMOVE)) ui::dispatch_message(&m);
      // The short wait lets the deadline be checked even when no message comes.
      if (!result_) ui::wait_message(50);
    }
    client::set_sign_in_window(nullptr);
    destroy();
    if (!result_ || result_->error != 0) {
      // Prints -1 when the wait ran out without a result, otherwise the result's own error.
      std::fprintf(stderr, "gui_seed: the code exchange failed (%d)\n", result_ ? result_->error : -1);
      return client::sign_in_outcome::cancelled;
    }
    answer = {result_->user_id, result_->access_token, result_->expire_time};
    return client::sign_in_outcome::signed_in;
  }

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == client::WM_SIGNIN_OK || msg == client::WM_SIGNIN_FAILED) {
      // lp points to the payload, which is copied before it is freed. Success and failure are both
      // stored; run() tells them apart by the error field, 0 being success.
      result_ = *reinterpret_cast<client::SignInResultMsg*>(static_cast<uintptr_t>(lp));
      client::free_logic_payload(msg, wp, lp);
      return 0;
    }
    return window_base::on_message(msg, wp, lp);
  }

 private:
  std::string code_;
  std::optional<client::SignInResultMsg> result_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: nimbo_gui_seed <install folder> <code>\n");
    return 2;
  }
  platform::set_program_directory(argv[1]);
  platform::set_install_folder(argv[1]);
  ui::init_headless();
  code_dialog dialog(argv[2]);
  client::startup_hooks hooks;
  // Only a pointer is kept: dialog is declared before app and so outlives it.
  hooks.dialog = &dialog;
  hooks.show_main_window = false;
  hooks.fatal = [](const std::u16string& text) {
    std::fprintf(stderr, "gui_seed: %s\n", platform::utf16_to_utf8(text).c_str());
  };
  client::CNimboFlaxApp app;
  app.InitInstance({}, hooks);
  // Read before ExitInstance(), while the start-up's outcome still stands; the window counts as
  // proof of sign-in though it is not shown.
  const bool signed_in = app.main_window() != nullptr;
  const int code = app.ExitInstance();
  // A sign-in followed by a non-zero exit code, say 3, still gives 1.
  return signed_in && code == 0 ? 0 : 1;
}
