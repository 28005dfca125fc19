// The host library staged into a temp install folder with the frame plug-in
// and fixture plug-ins, loaded by path and driven through its exports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "framework/com_utility/com_object.h"
#include "framework/interfaces/frame_interfaces.h"
#include "framework/interfaces/host_interfaces.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "tests/support/plugins/fixture_ids.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace kdm_test {

inline constexpr const char* kFileKey = nimbo_test::TEST_SETTINGS_KEY;
inline constexpr const char* kSalt = nimbo_test::TEST_STAT_SALT;

// Counted heap object with one interface, for sinks the host may keep.
template <class I>
using counted = framework::com_object<I>;

// What the fixture plug-ins report.
// Published under JOURNAL_ID, which it answers as its IStringSetter.
struct journal : counted<IStringSetter> {
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == nimbo_fixture::JOURNAL_ID) return counted<IStringSetter>::QueryInterface(IStringSetter::iid, ppv);
    return counted<IStringSetter>::QueryInterface(riid, ppv);
  }
  HRESULT SetString(int32_t length, const char* text) override {
    std::lock_guard<std::mutex> g(mu);
    lines.emplace_back(text, static_cast<size_t>(length));
    ticks.push_back(platform::tick_count());
    return S_OK;
  }
  // The tick at which `line` was first reported; 0 when never.
  uint32_t tick_of(const std::string& line) {
    std::lock_guard<std::mutex> g(mu);
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == line) return ticks[i];
    return 0;
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> g(mu);
    return lines;
  }
  size_t count(const std::string& line) {
    std::lock_guard<std::mutex> g(mu);
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<uint32_t> ticks;
};

struct stage_options {
  bool frame = true;          // the real kframe.so
  bool silent_frame = false;  // a kframe.so that never starts its thread
  bool logic = false;         // the logic's stand-in as NimboLogic.so
  bool install_ini = true;    // nimbo_install.ini with key and salt
};

class KdmTest : public ::testing::Test {
 protected:
  KdmTest();
  ~KdmTest() override;

  // Copies the modules into the install folder and loads kdm.so from there.
  void stage(const stage_options& options = {});
  // A new host object through the library's class factory.
  com_ptr<IDownloadLib> create_host();
  // Publishes the journal on `host` (withdrawn again by release_host).
  com_ptr<IDownloadLib> create_host_with_journal();
  // Withdraws the journal and drops the test's reference.
  void release_host(com_ptr<IDownloadLib>& host);
  HRESULT can_unload_now();

  static std::vector<std::string> enum_plugins(IDownloadLib* host);
  static com_ptr<ISetting> settings_of(IDownloadLib* host);
  static com_ptr<IAsynFrame> frame_of(IDownloadLib* host);
  static HRESULT start(IDownloadLib* host, const std::string& list) {
    return host->Start(static_cast<int32_t>(list.size()), list.data());
  }
  static HRESULT load_plugin(IDownloadLib* host, const std::string& name, const GUID& clsid) {
    return host->LoadPlugin(static_cast<int32_t>(name.size()), name.data(), clsid);
  }
  static HRESULT unload_plugin(IDownloadLib* host, const std::string& name) {
    return host->UnloadPlugin(static_cast<int32_t>(name.size()), name.data());
  }

  nimbo_test::temp_dir root;
  std::filesystem::path install;
  std::filesystem::path data_home;
  journal* log = new journal();
  platform::module_handle kdm = nullptr;
};

// The plug-in list text of a fixture: "<name>;<class id>;".
std::string plugin_pair(const std::string& name, const GUID& clsid);

}  // namespace kdm_test
