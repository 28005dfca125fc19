// A login manager of the tests' own: a private message bus (dbus-daemon)
// on which this object owns the login manager's name and answers PowerOff,
// recording each request. Point a program at it with
// DBUS_SYSTEM_BUS_ADDRESS=address(); nothing reaches the real system.
//
//   ui_test::fake_logind logind;
//   setenv("DBUS_SYSTEM_BUS_ADDRESS", logind.address().c_str(), 1);
//   ... logind.power_offs() == std::vector<bool>{true}
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace ui_test {

class fake_logind {
 public:
  fake_logind();
  ~fake_logind();
  fake_logind(const fake_logind&) = delete;
  fake_logind& operator=(const fake_logind&) = delete;

  // The bus runs and the name is owned.
  bool running() const;
  const std::string& address() const { return address_; }
  // The interactive flag of every PowerOff asked for so far.
  std::vector<bool> power_offs() const;
  // Later requests are refused with "access denied", as for a user who may not.
  void refuse(bool on);

  struct state;

 private:
  pid_t daemon_ = 0;
  std::string address_;
  std::unique_ptr<state> state_;
};

}  // namespace ui_test
