// The back agent's own services, the peer statistics and the plug-in's
// small utilities.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>

#include "netrelay/common/debug_assert.h"
#include "netrelay/common/net_log.h"
#include "netrelay/common/utility.h"
#include "netrelay/plugin/back_agent.h"
#include "netrelay/plugin/com_utility.h"
#include "netrelay/plugin/object_counters.h"
#include "netrelay/plugin/p2p_statistic.h"
#include "netrelay/plugin/servers.h"
#include "netrelay/protocol/cmd_tcp_handler.h"
#include "netrelay/sim_class/p2p_transfer_layer.h"
#include "netrelay/sim_class/stat_data.h"
#include "netrelay/tests/plugin_fixture.h"

namespace relay_test {
namespace {

using netrelay::CBackAgent;
using netrelay::proxy_record;

// Adds no behaviour; the tests watch its reference count.
struct back_agent_sink : framework::com_object<IBackAgentEvents> {};

class NetRelayBackAgent : public ::testing::Test {
 protected:
  NetRelayBackAgent() {
    // The proxy is static state of cmd_tcp_handler and outlives an agent, so it is cleared before
    // and after each test.
    netrelay::cmd_tcp_handler::set_proxy_info(proxy_record{});
  }
  ~NetRelayBackAgent() override { netrelay::cmd_tcp_handler::set_proxy_info(proxy_record{}); }
  // Creates and initialises the agent on the frame thread. The caller owns the single reference
  // and gives it back through stop().
  CBackAgent* start() {
    CBackAgent* agent = nullptr;
    env.on_frame([&] {
      agent = new CBackAgent();
      EXPECT_EQ(agent->Init(&env.frame().host()), S_OK);
    });
    return agent;
  }
  void stop(CBackAgent* agent) {
    env.on_frame([&] {
      agent->Uninit();
      // A count of zero shows that nothing else still holds the agent after Uninit.
      EXPECT_EQ(agent->Release(), 0u);
    });
  }
  plugin_env env;
};

TEST_F(NetRelayBackAgent, KnownExtensionsVersionAndReservedSlots) {
  CBackAgent* agent = start();
  // The answer is numeric: 1 for a known extension and 0 for an unknown one. Both are success
  // codes, so SUCCEEDED cannot tell them apart. Matching is exact: upper case, a leading dot or a
  // shortened name is unknown.
  const std::pair<const char*, HRESULT> rows[] = {{"rmvb", 1}, {"zup", 1}, {"asf", 1}, {"RMVB", 0},
                                                 {".rmvb", 0}, {"", 0},    {"rmv", 0}, {"docx", 0}};
  for (const auto& [ext, known] : rows) EXPECT_EQ(agent->IsKnownFileExt(tagSTRING(std::string(ext))), known) << ext;
  uint32_t v = 0;
  EXPECT_EQ(agent->GetProtocolVersion2(&v), S_OK);
  EXPECT_EQ(v, 101u);
  EXPECT_EQ(agent->Reserved1(0, 0, 0, 0), E_NOTIMPL);
  EXPECT_EQ(agent->Reserved2(0), E_NOTIMPL);
  EXPECT_EQ(agent->Reserved3(), E_NOTIMPL);
  com_ptr<IUnknown> other;
  EXPECT_EQ(agent->QueryInterface(IAsynMessageEvents::iid, other.put_void()), E_NOINTERFACE);
  stop(agent);
}

TEST_F(NetRelayBackAgent, SinksAttachOnceAndALeftSinkIsReportedAndReleased) {
  netrelay::log_capture capture;
  CBackAgent* agent = start();
  com_ptr<back_agent_sink> sink = com_ptr<back_agent_sink>::attach(new back_agent_sink());
  EXPECT_EQ(agent->AttachEvents(sink.get()), S_OK);
  EXPECT_EQ(agent->AttachEvents(sink.get()), E_UNEXPECTED);
  // One reference is the test's and one the agent's; the refused second attach must not have added
  // another.
  EXPECT_EQ(sink->ref_count(), 2u);
  EXPECT_EQ(agent->DetachEvents(sink.get()), S_OK);
  EXPECT_EQ(agent->DetachEvents(sink.get()), E_UNEXPECTED);
  EXPECT_EQ(sink->ref_count(), 1u);
  EXPECT_TRUE(capture.contains("AttachEvents. Event [{B8407BEC-106B-40C7-8234-6C745DE6B4BD}] at [netrelay_plugin_tests:0x"));
  EXPECT_EQ(agent->AttachEvents(sink.get()), S_OK);
  stop(agent);  // still attached
  // Stopping the agent gives up the reference of a sink that was never detached, and logs a fatal
  // line about it.
  EXPECT_EQ(sink->ref_count(), 1u);
  bool fatal = false;
  for (const auto& l : capture.lines())
    fatal = fatal || (l.level == netrelay::log_level::fatal && l.text.find("didn't DetachEvents!!") != std::string::npos);
  EXPECT_TRUE(fatal);
}

TEST_F(NetRelayBackAgent, ProxyTextNeedsAllFiveFieldsAndThePasswordIsNeverLogged) {
  netrelay::log_capture capture;
  // The fields are type, host, port, user and password. Init reads the text, so it has to be in
  // the settings before start().
  env.settings().set_string("env", "proxy_info", "1;127.0.0.1;1080;bob;s3cret-pw");
  CBackAgent* agent = start();
  proxy_record p;
  netrelay::cmd_tcp_handler::get_proxy_info(p);
  EXPECT_EQ(p.type, 1);
  EXPECT_EQ(p.host, "127.0.0.1");
  EXPECT_EQ(p.port, 1080);
  EXPECT_EQ(p.user, "bob");
  EXPECT_EQ(p.password, "s3cret-pw");
  // A command through the proxy (nobody listens there) logs the proxy, not its password.
  uint16_t closed = 0;
  ::close(listen_tcp(closed));
  // The port was bound and closed a moment ago, so a connection to it is expected to fail. The
  // agent is restarted because the new text takes effect at Init.
  env.settings().set_string("env", "proxy_info", "1;127.0.0.1;" + std::to_string(closed) + ";bob;s3cret-pw");
  stop(agent);
  agent = start();
  com_ptr<result_sink> sink = com_ptr<result_sink>::attach(new result_sink());
  com_ptr<engine_tracker_command> c = com_ptr<engine_tracker_command>::attach(new engine_tracker_command({}, sink.get()));
  com_ptr<ICommandSender> sender;
  env.on_frame([&] {
    agent->CreateCommandSender(2, tagSTRING(std::string("127.0.0.1")), 9, sender.put());
    sender->Open();
    sender->Commit(static_cast<ISTrackerCommand*>(c.get()), 0);
  });
  auto failed = sink->wait(0);
  // Stops the test before a missing result is dereferenced below.
  ASSERT_TRUE(failed);
  // A connection that fails reaches the sink as a result of all ones.
  EXPECT_EQ(failed->result, 0xFFFFFFFFu);
  EXPECT_TRUE(capture.contains("type = [SOCKS5]"));
  // The sender is closed and released on the frame thread, before the agent that made it goes
  // away.
  env.on_frame([&] {
    sender->Close();
    sender.reset();
  });
  stop(agent);

  // Without this the proxy of the previous run would remain, and the type could not show that the
  // new text was turned down.
  netrelay::cmd_tcp_handler::set_proxy_info(proxy_record{});
  env.settings().set_string("env", "proxy_info", "1;127.0.0.1;1080;bob;");  // four fields
  agent = start();
  netrelay::cmd_tcp_handler::get_proxy_info(p);
  EXPECT_EQ(p.type, 0);
  stop(agent);
  // Checked after the last agent has stopped, so the capture covers the parsing, the failed
  // command and the rejected text.
  EXPECT_FALSE(capture.contains("s3cret-pw"));

  proxy_record parsed;
  // The empty user still counts as a field, so there are five.
  EXPECT_TRUE(CBackAgent::parse_proxy_text("2;h;65537;;pw", parsed));
  EXPECT_EQ(parsed.port, 1);  // taken to 16 bits
  EXPECT_FALSE(CBackAgent::parse_proxy_text("2;h;8080;u", parsed));
}

TEST_F(NetRelayBackAgent, EngineProxyBlockIsReadWithinItsFields) {
  // Every text field full, no terminator: nothing is read past a field.
  auto info = std::make_unique<tagPROXY_INFO>();
  // Fills the block with non-zero bytes, so a reader looking for a terminator would run past the
  // end of each text field.
  std::memset(info.get(), 'x', sizeof *info);
  info->type = 2;
  info->port = 3128;
  const proxy_record r = CBackAgent::proxy_from_info(*info);
  // An unterminated field is taken at its full size and no further.
  EXPECT_EQ(r.host.size(), sizeof info->host);
  EXPECT_EQ(r.user.size(), sizeof info->user);
  EXPECT_EQ(r.password.size(), sizeof info->password);
  std::strcpy(info->host, "127.0.0.1");
  std::strcpy(info->password, "");
  CBackAgent* agent = start();
  EXPECT_EQ(agent->SetProxy(info.get()), S_OK);
  // Null is accepted and changes nothing: the type and port read below are still those of the
  // first call.
  EXPECT_EQ(agent->SetProxy(nullptr), S_OK);
  proxy_record p;
  netrelay::cmd_tcp_handler::get_proxy_info(p);
  EXPECT_EQ(p.type, 2);
  EXPECT_EQ(p.port, 3128);
  EXPECT_EQ(p.password, "");
  stop(agent);
}

TEST_F(NetRelayBackAgent, OneSharedStatisticsSender) {
  CBackAgent* agent = start();
  env.settings().set_string("server", "stat_server", "127.0.0.1");
  env.settings().set_int("server", "stat_port", 9);
  com_ptr<ICommandSender> a, b;
  env.on_frame([&] {
    EXPECT_EQ(agent->GetStatisticSender(a.put()), S_OK);
    EXPECT_EQ(agent->GetStatisticSender(b.put()), S_OK);
  });
  // Both calls return the same object, and the object counter confirms that just one was made.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(netrelay::g_dwCommandSender.load(), 1);
  env.on_frame([&] {
    EXPECT_EQ(a->Open(), E_UNEXPECTED);  // handed out open
    // References are dropped on the frame thread, where they were obtained.
    a.reset();
    b.reset();
  });
  stop(agent);
  EXPECT_EQ(netrelay::g_dwCommandSender.load(), 0);
}

// ---- peer statistics

uint32_t g_tick = 0;
// Stands in for the system clock, so that elapsed times are exact.
uint32_t fake_tick() { return g_tick; }

class NetRelayP2pStatistic : public ::testing::Test {
 protected:
  NetRelayP2pStatistic() {
    // The class-wide counters outlive an instance; leftovers from another test would change the
    // totals.
    netrelay::CP2pStatistic::clear_class_counters();
    // The holder must exist before load() and save(), which reach the store through it.
    netrelay::stat_data::create(store.get());
    g_tick = 100000;
    stat = new netrelay::CP2pStatistic(&fake_tick);
  }
  ~NetRelayP2pStatistic() override {
    // The object goes first and the holder after it; the counter then proves that no statistics
    // object is left.
    if (stat) stat->Release();
    netrelay::stat_data::destroy();
    EXPECT_EQ(netrelay::g_dwP2pStatistic.load(), 0);
  }
  com_ptr<engine_stat_store> store = com_ptr<engine_stat_store>::attach(new engine_stat_store());
  netrelay::CP2pStatistic* stat = nullptr;
};

TEST_F(NetRelayP2pStatistic, CountersItemsSpansAndOnlineTime) {
  store->put("p2p_io/udp_send_speed_max", 50000);
  // 2^33 does not fit in 32 bits, so a narrowed total would show.
  store->put("p2p_overall/total_recv_bytes", 1ll << 33);
  stat->load();
  uint32_t v = 0;
  stat->GetOnlineTime(0, &v);
  EXPECT_EQ(v, 0u);
  g_tick += 2500;
  stat->GetOnlineTime(0, &v);
  // 2500 ms are reported as 2 whole seconds.
  EXPECT_EQ(v, 2u);

  stat->OnSend(2, 4000);
  stat->OnSend(2, 1000);
  uint32_t run = 0;
  // The arguments are the channel (2 is UDP), the direction (0 send, 1 receive) and the scope (0
  // this run, 1 overall).
  stat->GetMaxSpeed(2, 0, 0, &run);
  // The run's speed is only bounded here, above zero and below the loaded maximum; later checks
  // compare against this value.
  EXPECT_GT(run, 0u);
  EXPECT_LT(run, 50000u);
  stat->GetMaxSpeed(2, 0, 1, &v);
  EXPECT_EQ(v, 50000u);  // the loaded overall maximum is larger
  // Resetting the overall maximum discards the loaded 50000 but not what this run has reached.
  stat->ResetMaxSpeed(2, 0, 1);
  stat->GetMaxSpeed(2, 0, 1, &v);
  EXPECT_EQ(v, run);  // the run maximum remains
  stat->GetMaxSpeed(2, 1, 0, &v);
  EXPECT_EQ(v, 0u);  // nothing received

  // The same item added through both calls raises the upload count once.
  stat->AddPureUploadItem(tagSTRING(std::string("item")));
  stat->AddUpDownItem(tagSTRING(std::string("item")));
  stat->GetUploadCount(0, &v);
  EXPECT_EQ(v, 1u);
  // The arguments are start, duration and bytes. The spans 1000 to 1500 and 1400 to 1700 overlap,
  // so they merge into 700 ms instead of adding up to 800, while the bytes do add up: 10 + 20 =
  // 30.
  stat->AddUploadTime(1000, 500, 10);
  stat->AddUploadTime(1400, 300, 20);
  stat->AddDownloadTime(0, 0, 7);  // no span, bytes still count
  uint64_t bytes = 0;
  stat->GetTotalSendBytes(0, &bytes);
  EXPECT_EQ(bytes, 30u);
  stat->GetTotalRecvBytes(0, &bytes);
  EXPECT_EQ(bytes, 7u);
  // The overall figure is still the loaded one; the 7 bytes of this run are added when save()
  // writes the total.
  stat->GetTotalRecvBytes(1, &bytes);
  EXPECT_EQ(bytes, 1ull << 33);

  stat->save();
  const auto writes = store->writes();
  auto has = [&](const std::string& w) { return std::find(writes.begin(), writes.end(), w) != writes.end(); };
  EXPECT_TRUE(has("p2p_io_once/udp_send_times=2"));
  EXPECT_TRUE(has("p2p_io_once/udp_send_bytes=5000"));
  // After the reset the stored overall maximum equals this run's maximum.
  EXPECT_TRUE(has("p2p_io/udp_send_speed_max=" + std::to_string(run)));
  EXPECT_TRUE(has("p2p_overall_once/upload_time=0"));  // 700 ms merged
  EXPECT_TRUE(has("p2p_overall_once/upload_count=1"));
  EXPECT_TRUE(has("p2p_overall_once/on_line_time=2"));
  EXPECT_TRUE(has("p2p_overall/total_recv_bytes=" + std::to_string((1ll << 33) + 7)));
}

TEST_F(NetRelayP2pStatistic, QuietRunPersistsEveryKeyInItsFixedOrder) {
  store->put("p2p_overall/on_line_time", 100);
  store->put("p2p_overall/up_down_count", 4);
  stat->load();
  // 3999 ms count as 3 seconds, which gives 3 for the run and 100 + 3 = 103 overall. The item
  // count stays at the loaded 4.
  g_tick += 3999;
  stat->save();
  std::vector<std::string> expected;
  // The loops nest as the keys are written: channel, then quantity, then direction. That makes 18
  // writes, followed by 6 maxima and two groups of 8.
  for (const char* ch : {"same_nat_tcp", "diff_nat_tcp", "udp"})
    for (const char* what : {"times", "bytes", "speed_max"})
      for (const char* dir : {"send", "recv"}) expected.push_back(std::string("p2p_io_once/") + ch + "_" + dir + "_" + what + "=0");
  for (const char* k : {"same_nat_tcp_send", "same_nat_tcp_recv", "diff_nat_tcp_send", "diff_nat_tcp_recv", "udp_send", "udp_recv"})
    expected.push_back(std::string("p2p_io/") + k + "_speed_max=0");
  for (const char* k : {"on_line_time=3", "total_recv_bytes=0", "total_send_bytes=0", "upload_time=0", "download_time=0",
                        "upload_count=0", "pure_upload_count=0", "up_down_count=0"})
    expected.push_back(std::string("p2p_overall_once/") + k);
  for (const char* k : {"on_line_time=103", "total_recv_bytes=0", "total_send_bytes=0", "upload_time=0",
                        "download_time=0", "upload_count=0", "pure_upload_count=0", "up_down_count=4"})
    expected.push_back(std::string("p2p_overall/") + k);
  // Compares the whole sequence, so a missing, extra or moved key fails, and so does a zero left
  // unwritten.
  EXPECT_EQ(store->writes(), expected);
}

// ---- holders and utilities

TEST(NetRelayPluginUtility, TransferLayerHolderFollowsTheEngine) {
  // Null makes a holder without an engine layer, which answers with a placeholder id and zeros.
  netrelay::p2p_transfer_layer::create(nullptr);
  auto* h = netrelay::p2p_transfer_layer::instance();
  EXPECT_FALSE(h->is_ready());
  EXPECT_EQ(h->get_peer_id(), "aaaaaaaaaaaaaaaa");
  EXPECT_EQ(h->get_peer_ability() + h->get_internal_ip() + h->get_network_type(), 0u);
  com_ptr<engine_transfer_layer> layer = com_ptr<engine_transfer_layer>::attach(new engine_transfer_layer());
  // The second call installs the layer in the existing holder, so the pointer h stays valid.
  netrelay::p2p_transfer_layer::create(layer.get());
  EXPECT_TRUE(h->is_ready());
  EXPECT_EQ(h->get_peer_id(), "PEER0123456789AB");
  EXPECT_EQ(h->get_network_type(), 3u);
  // Empties the holder without destroying it, so h may still be asked.
  h->drop();
  EXPECT_FALSE(h->is_ready());
  netrelay::p2p_transfer_layer::destroy();
  // One reference is left, the test's own, so the holder gave its reference back.
  EXPECT_EQ(layer->ref_count(), 1u);
}

TEST(NetRelayPluginUtility, InstallationServerTextsSplitIntoHostAndPort) {
  // A bad port costs the port but not the host. 65535 is the largest accepted; 65536, a number too
  // long for the type, a stray letter and an empty port all become 0.
  const std::vector<std::pair<std::string, netrelay::relay_server>> rows = {
      {"cfg.example.net", {"cfg.example.net", 0}},   {"cfg.example.net:8080", {"cfg.example.net", 8080}},
      {"10.0.0.1:65535", {"10.0.0.1", 65535}},       {"10.0.0.1:", {"10.0.0.1", 0}},
      {"10.0.0.1:65536", {"10.0.0.1", 0}},           {"10.0.0.1:99999999999", {"10.0.0.1", 0}},
      {"10.0.0.1:8o", {"10.0.0.1", 0}},              {"", {"", 0}}};
  for (const auto& [text, expected] : rows) {
    const netrelay::relay_server s = netrelay::split_server(text);
    EXPECT_EQ(s.host, expected.host) << text;
    EXPECT_EQ(s.port, expected.port) << text;
  }
}

TEST(NetRelayPluginUtility, StringViewsModuleDescriptionsAndSystemVersion) {
  const tagSTRING empty = netrelay::tagSTRING_from_string(std::string());
  EXPECT_EQ(empty.length, 0);
  // An empty string still yields a usable pointer, so callees need not handle null text.
  EXPECT_NE(empty.text, nullptr);
  com_ptr<engine_transfer_layer> object = com_ptr<engine_transfer_layer>::attach(new engine_transfer_layer());
  const std::string d = netrelay::describe_interface(object.get(), 3);
  // rfind with position 0 tests for a prefix: the description starts with the module name and an
  // address.
  EXPECT_EQ(d.rfind("netrelay_plugin_tests:0x", 0), 0u) << d;
  EXPECT_NE(d.find('['), std::string::npos);
  netrelay::os_info os;
  ASSERT_TRUE(netrelay::get_os_version(os));
  EXPECT_EQ(os.type, 10);
  EXPECT_EQ(os.detail.rfind("M", 0), 0u);
  EXPECT_NE(os.detail.find('B'), std::string::npos);
}

}  // namespace
}  // namespace relay_test
