// The scheduler with real tasks, handlers and engine against the fake
// service, in this process and with no tick armed at all: whatever ends
// here was started by a walk on queueing or after a transfer stopped, in
// queue order and within the handler pool.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/com_utility/singleton.h"
#include "logic/dispatcher/task_base.h"
#include "logic/dispatcher/task_dispatcher.h"
#include "logic/dispatcher/token_keeper.h"
#include "logic/download_record_cache.h"
#include "logic/nimbo_logic.h"
#include "logic/protocol/handler_pools.h"
#include "logic/tests/engine_fixture.h"
#include "logic/tests/logic_test_support.h"
#include "platform/install_config.h"

namespace {

namespace fs = std::filesystem;
using dispatcher_singleton = framework::singleton_ex<logic::task_dispatcher>;
using nimbo_test::wait_until;

constexpr auto LONG_WAIT = std::chrono::seconds(30);
constexpr char PUT_PREFIX[] = "/2/files_put";

// Builds the real scheduler around the fake service for each test. Settings and the install file
// come first, then the handler pools, the dispatcher and the logic object on the frame thread; the
// destructor detaches and releases them again.
class WalksWithoutTick : public engine_test::CommandTest {
 protected:
  WalksWithoutTick() {
    fs::create_directories(tmp / "install");
    nimbo_test::write_file(tmp / "install" / "nimbo_install.ini",
                           "[install]\napi_host=" + cloud.http_host() + "\nupload_host=" + cloud.http_host() + "\n");
    platform::set_install_folder((tmp / "install").string());
    settings.set_int("init_setting", "enable_https", 0);
    // The tests depend on these two limits: with one upload at a time the order of the puts is
    // fixed, and with two downloads the third has to wait.
    settings.set_int("task_setting_oru", "max_posting_file_cnt", 1);
    settings.set_int("task_setting_oru", "max_download_count", 2);
    logic::download_record_cache::acquire();
    on_frame([&] {
      logic::create_handler_pools();
      dispatcher_singleton::acquire();
      d = dispatcher_singleton::instance();
      logic = new logic::CNimboLogic();
      d->set_logic(logic);
    });
    EXPECT_EQ(logic->Advise(&sink), S_OK);
  }
  ~WalksWithoutTick() override {
    // The sink is detached before anything else goes, and the dispatcher forgets the logic object
    // before that is released, so neither is left with a pointer to something destroyed.
    logic->Unadvise(&sink);
    on_frame([&] {
      d->set_logic(nullptr);
      dispatcher_singleton::release();
      logic::destroy_handler_pools();
    });
    logic->Release();
    logic::download_record_cache::release();
    platform::set_install_folder("");
  }

  std::u16string local_file(const std::string& name, const std::string& bytes) {
    fs::path p = tmp / "local" / name;
    fs::create_directories(p.parent_path());
    nimbo_test::write_file(p, bytes);
    return platform::utf8_to_utf16(p.string());
  }
  // Counts events that start with the prefix. Callers end it with a space, so that a longer kind
  // name with the same beginning is not counted.
  size_t results_starting(const std::string& prefix) {
    size_t n = 0;
    for (const auto& e : sink.events()) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  // Gives the last path segment of each put in the order of cloud.requests(), so a put to a path
  // ending in /walk/f0 is listed as /f0.
  std::vector<std::string> put_paths() {
    std::vector<std::string> paths;
    for (const auto& r : cloud.requests())
      if (r.path.rfind(PUT_PREFIX, 0) == 0) paths.push_back(r.path.substr(r.path.rfind('/')));
    return paths;
  }

  logic::task_dispatcher* d = nullptr;
  logic::CNimboLogic* logic = nullptr;
  logic_test::recording_sink sink;
};

TEST_F(WalksWithoutTick, UploadsFollowEachOtherThroughOneHandlerInQueueOrder) {
  constexpr int COUNT = 6;
  std::vector<std::u16string> files;
  // Each file has its own length and letter, from 5000 times a to 5005 times f, so contents that
  // got mixed up would be noticed.
  for (int i = 0; i < COUNT; ++i) files.push_back(local_file("f" + std::to_string(i), std::string(5000 + i, 'a' + i)));
  // Queueing and checking share one call on the frame thread, so nothing else handled on that
  // thread can start the second task in between.
  on_frame([&] {
    for (int i = 0; i < COUNT; ++i)
      d->add_upload_task(i + 1, files[i], u"/walk/f" + platform::utf8_to_utf16(std::to_string(i)));
    // One handler: the first is under way, the others wait their turn.
    EXPECT_TRUE(d->queue(logic::UPLOAD_QUEUE).first()->task->m_started);
    EXPECT_FALSE(d->queue(logic::UPLOAD_QUEUE).find(2)->task->m_started);
  });
  ASSERT_TRUE(wait_until([&] { return results_starting("upload ") == COUNT; }, LONG_WAIT)) << sink.events().size();
  for (int i = 0; i < COUNT; ++i)
    EXPECT_TRUE(cloud.read_file("/walk/f" + std::to_string(i)) == std::string(5000 + i, 'a' + i)) << i;
  // Six puts in queue order, none repeated: each upload was started by the end of the one before
  // it.
  EXPECT_EQ(put_paths(), (std::vector<std::string>{"/f0", "/f1", "/f2", "/f3", "/f4", "/f5"}));
}

TEST_F(WalksWithoutTick, ListingsAndDownloadsStartWhenCalledAndRefillTheirSlots) {
  cloud.put_file("/dl/a", std::string(3000, 'x'));
  cloud.put_file("/dl/b", std::string(3000, 'y'));
  cloud.put_file("/dl/c", std::string(3000, 'z'));
  on_frame([&] {
    d->add_metadata_task(1, u"/dl", false, u"");
    // The listing has started although a tick never comes, so adding the task must itself walk the
    // queue.
    EXPECT_TRUE(d->queue(logic::LISTING_QUEUE).first()->task->m_started);
    int64_t id = 10;
    for (const char* name : {"a", "b", "c"}) {
      std::string local = (tmp / "down" / name).string();
      fs::create_directories(tmp / "down");
      d->add_download_task(id++, platform::utf8_to_utf16(std::string("/dl/") + name), platform::utf8_to_utf16(local),
                           3000);
    }
    // Two slots: the third waits for one of them.
    EXPECT_TRUE(d->queue(logic::DOWNLOAD_QUEUE).find(10)->task->m_started);
    EXPECT_TRUE(d->queue(logic::DOWNLOAD_QUEUE).find(11)->task->m_started);
    EXPECT_FALSE(d->queue(logic::DOWNLOAD_QUEUE).find(12)->task->m_started);
  });
  ASSERT_TRUE(wait_until([&] { return results_starting("download ") == 3; }, LONG_WAIT));
  // Downloads and the listing may end in either order, so each kind gets its own wait.
  ASSERT_TRUE(wait_until([&] { return results_starting("list ") == 1; }, LONG_WAIT));
  for (const auto& e : sink.events()) {
    if (e.rfind("download ", 0) == 0 || e.rfind("list ", 0) == 0) {
      // The result code follows the id, as in "download 10 0 ...", so a 0 between spaces stands
      // for success.
      EXPECT_NE(e.find(" 0 "), std::string::npos) << e;
    }
  }
  // This is the download that had to wait, so its contents show that a freed slot was filled
  // again.
  EXPECT_EQ(nimbo_test::read_file(tmp / "down" / "c"), std::string(3000, 'z'));
}

// Tasks held back while a token is renewed start when the renewal ends, not
// at a tick.
TEST_F(WalksWithoutTick, ARenewedTokenStartsWhatTheRenewalHeldBack) {
  // The long interval keeps the keeper's own retry out of the test, leaving on_refresh_result as
  // the event that can release the listing.
  settings.set_int("sync_setting", "refresh_token_retry_intreval", 3600000);
  cloud.put_file("/held/a", "a");
  logic::token_keeper* keeper = nullptr;
  on_frame([&] {
    keeper = new logic::token_keeper();
    keeper->set_dispatcher(d);
    d->set_token_keeper(keeper);
    keeper->schedule_retry();  // a renewal under way, its retry far off
    d->add_metadata_task(1, u"/held", false, u"");
    EXPECT_FALSE(d->queue(logic::LISTING_QUEUE).first()->task->m_started);
    keeper->on_refresh_result(0, platform::utf8_to_utf16(token), u"3600");
  });
  EXPECT_TRUE(wait_until([&] { return results_starting("list ") == 1; }, LONG_WAIT));
  // The dispatcher lets go of the keeper before it is deleted, and both happen on the frame
  // thread, where the dispatcher is used.
  on_frame([&] {
    d->set_token_keeper(nullptr);
    delete keeper;
  });
}

}  // namespace
