// A stand-in for the component host "kdm.so", built as a real shared object
// for the client's tests: its host object starts nothing and offers a
// recording logic object, a database object and an in-memory settings object.
// Stage the file as "kdm.so" in a test's install folder; the client loads it
// there as it loads the real host.
//
// The test reaches the module's state through the exported control function
// (FAKE_HOST_CONTROL_SYMBOL) of the same loaded copy: dlopen of the staged
// path gives the handle the client holds. A test that checks unloading lets
// go of its own handle first.
//
// Every call the client makes is recorded as one line, arguments in call
// order, texts as UTF-8 ("ListFolder 7 docs 0 1 h1"). Posting calls answer 1
// (queued) and E_FAIL for an empty required text, as the logic does;
// SetConfigValue, GetConfigValue and SetUserFolder answer 0. force_result
// replaces a call's answer. Calls may come from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logic/logic_interfaces.h"

namespace nimbo_test {

inline constexpr char FAKE_HOST_CONTROL_SYMBOL[] = "nimbo_fake_host_control";

class fake_host_control {
 public:
  // What the host object's QueryObject finds; all three by default.
  virtual void offer(bool logic, bool database, bool setting) = 0;
  // DllCanUnloadNow's answer once no object is alive (true by default).
  virtual void set_can_unload(bool can) = 0;
  // The answer of the named logic call ("SetConfigValue") from now on.
  virtual void force_result(const std::string& call, HRESULT result) = 0;
  virtual void set_config(const std::u16string& key, const std::u16string& value) = 0;
  virtual std::u16string config(const std::u16string& key) = 0;
  // Host and logic calls in order: "host create", "host Start 0", "host
  // query logic", "host Stop", "Advise", "Login t 5 99", ...
  virtual std::vector<std::string> calls() = 0;
  virtual void clear_calls() = 0;
  // The attached event sink with a reference for the caller; null when none.
  virtual INimboLogicEvents* sink() = 0;
  // Objects of the module still alive (host, logic, database).
  virtual int32_t live_objects() = 0;
  // Back to the defaults: everything offered, unloadable, no forced results,
  // no configuration, no calls.
  virtual void reset() = 0;

 protected:
  ~fake_host_control() = default;
};

using fake_host_control_fn = fake_host_control* (*)();

}  // namespace nimbo_test
