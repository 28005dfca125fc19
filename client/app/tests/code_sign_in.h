// The sign-in dialog's stand-in for tests against the fake cloud service:
// exchanges a code the service issued and waits, pumping, for the result the
// logic's sink posts to its window; or, made to cancel, cancels at once.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "client/app/host_binding.h"
#include "client/app/logic_events.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/sign_in.h"
#include "platform/text.h"
#include "platform/ui/message_queue.h"
#include "logic/tests/logic_host_fixture.h"
#include "platform/ui/window.h"
#include "tests/support/fake_cloud/fake_cloud.h"

namespace client_test {

// Binds the staged host and logic, switches the logic to HTTPS and hands it
// the test application's credentials, as the client does before a sign-in.
inline void bind_logic_over_https() {
  client::AcquireHostBinding();
  ASSERT_NE(client::bound_logic(), nullptr);
  ISetting* setting = client::bound_setting();
  ASSERT_NE(setting, nullptr);
  setting->SetBool(12, "init_setting", 12, "enable_https", 1);
  ASSERT_TRUE(client::CNimboMgr::Instance()->SetAppCredentials(logic_test::APP_KEY, logic_test::APP_SECRET));
}

class code_sign_in : public client::sign_in_dialog, public ui::window_base {
 public:
  explicit code_sign_in(nimbo_test::fake_cloud& cloud, bool cancel = false) : cloud_(cloud), cancel_(cancel) {
    ui::register_class(ui::window_class{u"client_test_code_sign_in", nullptr, 0, nullptr, 0xFFFFFFFF});
  }
  ~code_sign_in() override {
    if (hwnd()) destroy();
  }

  client::sign_in_outcome run(client::sign_in_answer& answer) override {
    ++runs;
    if (cancel_) return client::sign_in_outcome::cancelled;
    create(u"client_test_code_sign_in", 0, ui::WS_POPUP, ui::make_rect(0, 0, 10, 10), nullptr);
    client::set_sign_in_window(hwnd());
    EXPECT_TRUE(client::CNimboMgr::Instance()->LoginWithCode(platform::utf8_to_utf16(cloud_.issue_code())));
    const uint64_t end = ui::now_ms() + 20000;
    while (!result_ && ui::now_ms() < end) {
      ui::MSG m;
      while (ui::peek_message(&m, nullptr, 0, 0, ui::PM_REMOVE)) ui::dispatch_message(&m);
      if (!result_) ui::wait_message(50);
    }
    client::set_sign_in_window(nullptr);
    destroy();
    if (!result_ || result_->error != 0) return client::sign_in_outcome::cancelled;
    answer = {result_->user_id, result_->access_token, result_->expire_time};
    token = result_->access_token;
    return client::sign_in_outcome::signed_in;
  }

  int runs = 0;
  std::u16string token;  // the one the sign-in gave

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == client::WM_SIGNIN_OK || msg == client::WM_SIGNIN_FAILED) {
      result_ = *reinterpret_cast<client::SignInResultMsg*>(static_cast<uintptr_t>(lp));
      client::free_logic_payload(msg, wp, lp);
      return 0;
    }
    return window_base::on_message(msg, wp, lp);
  }

 private:
  nimbo_test::fake_cloud& cloud_;
  bool cancel_;
  std::optional<client::SignInResultMsg> result_;
};

}  // namespace client_test
