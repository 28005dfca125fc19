// A client process for tests that kill one mid-transfer: loads kdm.so from an
// install folder (and through it kframe.so and NimboLogic.so), signs in with
// a token, starts one transfer and waits to be killed (or exits 0 once the
// transfer reported).
//
//   logic_child <install folder> <users folder> <ca file> <token>
//               download <id> <cloud path> <target> <size>
//             | upload <id> <local path> <cloud path>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "framework/interfaces/host_interfaces.h"
#include "logic/logic_interfaces.h"
#include "logic/tests/logic_test_support.h"
#include "platform/module.h"
#include "platform/text.h"

namespace {

void set_text(ISetting* s, const std::string& section, const std::string& key, const std::string& value) {
  s->SetString(int32_t(section.size()), section.data(), int32_t(key.size()), key.data(), int32_t(value.size()),
               value.data());
}

std::u16string wide(const char* s) { return platform::utf8_to_utf16(s); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: logic_child install users ca token download|upload ...\n");
    return 2;
  }
  const std::string install = argv[1];
  platform::module_handle kdm = platform::load_module(install + "/kdm.so");
  com_ptr<IDownloadLib> host;
  if (!kdm || FAILED(platform::create_instance_from_module(kdm, CLSID_DownloadLib, IDownloadLib::iid, host.put_void())))
    return 3;
  com_ptr<ISetting> setting;
  host->QueryObject(ISetting::iid, setting.put_void());
  set_text(setting.get(), "init_setting", "ca_file", argv[3]);
  setting->SetInt64(12, "init_setting", 12, "enable_https", 1);
  const std::string list = "NimboLogic.dll;{64A1551C-3EF9-42EB-ABE2-77459816A02C};";
  if (FAILED(host->Start(int32_t(list.size()), list.data()))) return 4;
  com_ptr<INimboLogic2> logic;
  for (int i = 0; i < 5000 && FAILED(host->QueryObject(INimboLogic2::iid, logic.put_void())); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!logic) return 5;
  logic_test::recording_sink sink;
  std::atomic<bool> done{false};
  sink.after_event = [&] {
    for (const auto& e : sink.events())
      if (e.rfind("download ", 0) == 0 || e.rfind("upload ", 0) == 0) done = true;
  };
  logic->Advise(&sink);
  app_credentials app{};
  std::memcpy(app.app_key, u"nimbo_key1", sizeof(u"nimbo_key1"));
  std::memcpy(app.app_secret, u"0123456789abcdef0123456789abcdef", sizeof(u"0123456789abcdef0123456789abcdef"));
  logic->SetAppCredentials(&app);
  logic->SetUserFolder(wide(argv[2]).c_str(), u"10001");
  logic->Login(wide(argv[4]).c_str(), 10001, u"3600");
  const std::string action = argv[5];
  const int64_t id = std::stoll(argv[6]);
  if (action == "download" && argc >= 10)
    logic->Download(id, wide(argv[7]).c_str(), wide(argv[8]).c_str(), std::stoll(argv[9]));
  else if (action == "upload" && argc >= 9)
    logic->Upload(id, wide(argv[7]).c_str(), wide(argv[8]).c_str());
  else
    return 2;
  while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  logic->Unadvise(&sink);
  logic.reset();
  setting.reset();
  host->Stop();
  return 0;
}
