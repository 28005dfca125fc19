// The plug-in as the host runs it: kdm.so, kframe.so and netrelay.so staged
// in an install folder, the engine's objects (test doubles) published with
// the host, the configuration fetched from a loopback server, commands over
// TCP through the published back agent, and every live-object counter 0
// after unload.
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/com_utility/com_object.h"
#include "netrelay/common/net_log.h"
#include "netrelay/plugin/engine_interfaces.h"
#include "netrelay/protocol/message_codec.h"
#include "netrelay/tests/plugin_fixture.h"
#include "platform/install_config.h"
#include "platform/module.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"
#include "tests/support/wait.h"

namespace relay_test {
namespace {

// Runs functions on the host's frame thread, where the engine calls the plug-in.
struct frame_caller : framework::com_object<IAsynMessageEvents> {
  // The payload is the address of the std::function given to on_frame(), which stays with its
  // caller; that is why OnMessageRelease has nothing to free.
  HRESULT OnMessage(int32_t, void* payload, intptr_t) override {
    (*static_cast<const std::function<void()>*>(payload))();
    return S_OK;
  }
  HRESULT OnMessageRelease(int32_t, void*, intptr_t) override { return S_OK; }
};

class NetRelayPluginInHost : public ::testing::Test {
 protected:
  // root is declared before install because the path is built from it. The previous install folder
  // is kept for the destructor to restore.
  NetRelayPluginInHost() : install(root / "install"), previous_install(platform::install_folder()) {
    namespace fs = std::filesystem;
    fs::create_directories(install);
    nimbo_test::use_private_user_folders(root.path());
    for (const char* f : {"kdm.so", "kframe.so", "netrelay.so"})
      fs::copy_file(fs::path(NIMBO_BIN_DIR) / f, install / f);
    write_install("127.0.0.1");
    kdm = platform::load_module((install / "kdm.so").string());
    // EXPECT is used because an ASSERT returns from its function, which a constructor does not
    // allow.
    EXPECT_NE(kdm, nullptr) << platform::last_module_error();
    EXPECT_EQ(platform::create_instance_from_module(kdm, CLSID_DownloadLib, IDownloadLib::iid, host.put_void()), S_OK);
    EXPECT_EQ(host->QueryObject(ISetting::iid, setting.put_void()), S_OK);
  }
  ~NetRelayPluginInHost() override {
    // frame and host are null here if the test got as far as releasing them itself; after an early
    // failure this does the detaching and stopping instead.
    if (frame) frame->DetachMessageEvents(caller.get());
    frame.reset();
    setting.reset();
    if (host) {
      EXPECT_EQ(host->Stop(), S_OK);
      host.reset();
    }
    // The module is freed after frame, setting and host are released, since releasing an interface
    // runs code in the loaded modules.
    if (kdm) platform::free_module(kdm);
    platform::set_install_folder(previous_install);
  }

  // The installation, naming the configuration server as host[:port].
  void write_install(const std::string& config_server) {
    // Called first from the constructor without a port, then by the test with the loopback
    // server's port, before start() brings up the plug-in.
    nimbo_test::write_file(install / platform::INSTALL_CONFIG_FILE,
                           std::string("[install]\nsettings_key=") + nimbo_test::TEST_SETTINGS_KEY +
                               "\nstat_salt=" + nimbo_test::TEST_STAT_SALT + "\n" +
                               netrelay::INSTALL_RELAY_KEY_CONSTANT + "=" + std::to_string(TEST_KEY_CONSTANT) +
                               "\nrelay_config_server=" + config_server + "\nrelay_stat_server=127.0.0.1\n");
  }
  void start() {
    // The entry pairs a module name with a class id. It says netrelay.dll although the staged file
    // is netrelay.so.
    const std::string list = "netrelay.dll;{E3732DC9-1F77-44DC-A332-A686A8745F9E};";
    ASSERT_EQ(host->Start(static_cast<int32_t>(list.size()), list.data()), S_OK);
    // Polled, so the agent need not be published by the time Start returns. The frame is fetched
    // afterwards and caller attached to it, which on_frame() needs.
    ASSERT_TRUE(nimbo_test::wait_until([&] { return SUCCEEDED(host->FindObject(IBackAgent::iid, agent.put_void())); },
                                       std::chrono::seconds(10)));
    ASSERT_EQ(host->QueryObject(IAsynFrame::iid, frame.put_void()), S_OK);
    ASSERT_EQ(frame->AttachMessageEvents(caller.get()), S_OK);
  }
  // Passes the address of f, so it relies on SendAsynMessage returning after f has run. That also
  // makes it fine for the lambdas to capture locals by reference. The cast drops const for the
  // void pointer; OnMessage reads it as const again.
  void on_frame(const std::function<void()>& f) {
    int32_t result = 0;
    frame->SendAsynMessage(caller.get(), 0, const_cast<std::function<void()>*>(&f), &result);
  }

  nimbo_test::temp_dir root;
  std::filesystem::path install;
  std::string previous_install;
  platform::module_handle kdm = nullptr;
  com_ptr<IDownloadLib> host;
  com_ptr<ISetting> setting;
  com_ptr<IAsynFrame> frame;
  com_ptr<IBackAgent> agent;
  com_ptr<frame_caller> caller = com_ptr<frame_caller>::attach(new frame_caller());
  com_ptr<engine_transfer_layer> layer = com_ptr<engine_transfer_layer>::attach(new engine_transfer_layer());
  com_ptr<engine_stat_store> stats = com_ptr<engine_stat_store>::attach(new engine_stat_store());
  com_ptr<engine_peer_conf> conf = com_ptr<engine_peer_conf>::attach(new engine_peer_conf());
};

TEST_F(NetRelayPluginInHost, FetchesConfigurationSendsCommandsAndUnloadsClean) {
  // Created before the plug-in starts and alive past its unload, because the line with the
  // counters is logged at the very end.
  netrelay::log_capture capture;
  // The configuration server: one GETCONFIG, answered with two triples.
  std::atomic<int> requests{0};
  tcp_server config([&](int fd) {
    auto request = read_http_request(fd);
    if (!request) return;
    auto p = parse_tracker(request->body);
    if (!p) return;
    ++requests;
    write_all(fd, http_answer(getconfig_answer(p->sequence, {{"hub", "udp_retry_times", "5"}, {"config", "id", "42"}})));
    uint8_t rest;
    read_exact(fd, &rest, 1);  // until the client closes
  });
  // Serves many requests on one connection and ends when a read, a parse or a write fails, such as
  // when the client closes.
  tcp_server tracker([&](int fd) {
    for (;;) {
      auto request = read_http_request(fd);
      if (!request) return;
      auto p = parse_tracker(request->body);
      if (!p || !write_all(fd, http_answer(tracker_answer(p->sequence, 0, {'o', 'k'})))) return;
    }
  });
  // No server setting: the installation's host and port.
  write_install("127.0.0.1:" + std::to_string(config.port()));
  stats->put("p2p_overall/on_line_time", 100);
  // The engine's objects are registered before start(), so the plug-in can find them from its
  // first look. The casts choose the interface pointer that belongs to each id.
  ASSERT_EQ(host->RegisterObject(IP2pTransferLayer::iid, static_cast<IP2pTransferLayer*>(layer.get())), S_OK);
  ASSERT_EQ(host->RegisterObject(OBJID_StatData, static_cast<IStatData*>(stats.get())), S_OK);
  ASSERT_EQ(host->RegisterObject(IPeerConf::iid, static_cast<IPeerConf*>(conf.get())), S_OK);
  start();

  ASSERT_TRUE(conf->wait_for("int config/updated=1"));
  EXPECT_EQ(conf->calls(), (std::vector<std::string>{"set hub/udp_retry_times=5", "set config/id=42", "save",
                                                      "int config/updated=1"}));
  // One successful fetch is enough; a second request would mean the client had retried or started
  // over.
  EXPECT_EQ(requests.load(), 1);

  // The engine's side, on the frame thread: a tracker command and a report.
  com_ptr<IP2pStatistic> statistic;
  ASSERT_EQ(host->FindObject(IP2pStatistic::iid, statistic.put_void()), S_OK);
  com_ptr<result_sink> sink = com_ptr<result_sink>::attach(new result_sink());
  command_options o;
  o.body = {'h', 'i'};
  // The command carries the sink, which it hands out through GetEvents; that is how the result
  // finds its way to sink->wait below.
  com_ptr<engine_tracker_command> command = com_ptr<engine_tracker_command>::attach(new engine_tracker_command(o, sink.get()));
  com_ptr<ICommandSender> sender;
  on_frame([&] {
    EXPECT_EQ(agent->CreateCommandSender(2, tagSTRING(std::string("127.0.0.1")), tracker.port(), sender.put()), S_OK);
    EXPECT_EQ(sender->Open(), S_OK);
    // Commit returns before the answer has arrived, so its S_OK says nothing about the final
    // result.
    EXPECT_EQ(sender->Commit(static_cast<ISTrackerCommand*>(command.get()), 0), S_OK);
    // This single call is what the store must show after the unload: 1 send and 1000 bytes.
    statistic->OnSend(2, 1000);
    uint32_t version = 0;
    EXPECT_EQ(agent->GetProtocolVersion(&version), S_OK);
    EXPECT_EQ(version, 101u);
  });
  // Waited for on the test's own thread. Waiting inside on_frame would block the thread that
  // delivers the result.
  auto result = sink->wait(0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->result, 0u);
  EXPECT_EQ(result->response_body, (bytes{'o', 'k'}));
  // The sender is closed and its last reference dropped on the frame thread, where it was created.
  on_frame([&] {
    EXPECT_EQ(sender->Close(), S_OK);
    sender.reset();
  });
  // The agent, the statistic and the frame are let go before Stop, because a reference still held
  // here would keep an object alive past the counter check.
  agent.reset();
  statistic.reset();
  frame->DetachMessageEvents(caller.get());
  frame.reset();

  ASSERT_EQ(host->Stop(), S_OK);
  // Unregistering after Stop makes the host give up its references, which the counts at the end
  // depend on.
  for (const GUID& id : {IP2pTransferLayer::iid, OBJID_StatData, IPeerConf::iid}) EXPECT_EQ(host->UnregisterObject(id), S_OK);
  host.reset();
  // The run was saved into the engine's store at Uninit.
  const auto writes = stats->writes();
  // Searched for rather than compared as a whole, as the save may write other keys as well.
  EXPECT_NE(std::find(writes.begin(), writes.end(), "p2p_io_once/udp_send_times=1"), writes.end());
  EXPECT_NE(std::find(writes.begin(), writes.end(), "p2p_io_once/udp_send_bytes=1000"), writes.end());
  // The counters are matched as one string, so a single object left alive changes the text and
  // fails the test.
  EXPECT_TRUE(capture.contains(
      "backend_agnet uninit.   g_dwCommandSender: 0, g_dwAsynIoOperationEvents: 0, g_dwAsynMessageEvents: 0, "
      "g_dwAsynTimerEvents: 0, g_dwConnectionInfo: 0, g_dwDebugConsoleObject: 0, g_dwBackAgnet: 0, "
      "g_dwP2pStatistic: 0"));
  // Every engine object got its references back.
  EXPECT_EQ(layer->ref_count(), 1u);
  // The one reference left is the fixture's own com_ptr.
  EXPECT_EQ(stats->ref_count(), 1u);
  EXPECT_EQ(conf->ref_count(), 1u);
}

}  // namespace
}  // namespace relay_test
