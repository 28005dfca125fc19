// Synchronous listings through the reply-wait table with short limits: the
// request goes to the fake host's logic, the answer comes back through the
// client's own sink from a "frame" thread, as the logic delivers it. Covers
// the time-out, an answer, the 304 answer served from the tree cache, a
// cache hit without a request, a refused request, and the shutdown's
// signal-all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "client/app/host_binding.h"
#include "client/app/logic_events.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/reply_table.h"
#include "client/app/tests/app_test_support.h"
#include "client/tree/comp_tree_ex.h"
#include "tests/support/wait.h"

namespace {

using namespace client;
using client_test::staged_fake_host;
using strings = std::vector<std::string>;

ListingEntry entry(const std::u16string& path, int32_t is_dir = 0) {
  ListingEntry e{};
  std::copy_n(path.begin(), std::min<size_t>(path.size(), 259), e.path);
  e.is_dir = is_dir;
  return e;
}

strings paths(const std::vector<FileEntry>& list) {
  strings out;
  for (const FileEntry& f : list) out.push_back(client_test::narrow(f.path));
  return out;
}

class ClientReplyTable : public ::testing::Test {
 protected:
  void SetUp() override {
    AcquireHostBinding();
    host->clear_calls();
    // A listed folder with two children.
    comp_tree_node* docs = tree.add_path(u"docs");
    docs->hash = u"h1";
    tree.add_path(u"docs\\a.txt")->item.is_folder = 0;
    tree.add_path(u"docs\\sub");
  }
  void TearDown() override {
    reply_table_clear();
    ReleaseHostBinding();
  }

  // Once the logic has been asked for listing `id`, answers it from a thread
  // of its own with `error` and `children` of `folder`.
  std::thread answer(int64_t id, int32_t error, std::u16string folder, std::vector<ListingEntry> children) {
    return std::thread([=, this] {
      const std::string asked = "ListFolder " + std::to_string(id) + " ";
      const bool seen = nimbo_test::wait_until([&] {
        const strings calls = host->calls();
        return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(asked, 0) == 0; });
      });
      ASSERT_TRUE(seen);
      com_ptr<INimboLogicEvents> sink = com_ptr<INimboLogicEvents>::attach(host->sink());
      ASSERT_TRUE(sink);
      const ListingEntry self = entry(folder, 1);
      BSTR f = bstr_from(folder);
      sink->OnListFolderResult(id, error, f, error == 0 ? &children : nullptr, &self);
      SysFreeString(f);
    });
  }

  staged_fake_host host;
  comp_tree_ex tree;
  int64_t next_id = 0x7000000000000001;
};

TEST_F(ClientReplyTable, ACachedFolderAnswersWithoutARequestUnlessTheCacheIsSkipped) {
  std::vector<FileEntry> out;
  EXPECT_EQ(list_folder_cached(u"docs", out, {}, next_id, &tree), 1);
  EXPECT_EQ(paths(out), (strings{"docs\\a.txt", "docs\\sub"}));
  EXPECT_EQ(host->calls(), strings{});

  // Skipping the cache asks with the cached hash; the logic's answer wins.
  std::thread t = answer(next_id, 0, u"docs", {entry(u"docs\\new.txt")});
  EXPECT_EQ(list_folder_cached(u"docs", out, {.limit_ms = 5000, .priority = 1, .skip_cache = true}, next_id, &tree), 1);
  t.join();
  EXPECT_EQ(paths(out), strings{"docs\\new.txt"});
  EXPECT_EQ(host->calls(), strings{"ListFolder 8070450532247928833 docs 0 1 h1"});
  EXPECT_FALSE(reply_table_has(next_id));
}

TEST_F(ClientReplyTable, AnUnchangedListingIsServedFromTheTreeCache) {
  std::vector<FileEntry> out = {FileEntry{}};
  std::thread t = answer(next_id, LISTING_NOT_MODIFIED, u"docs", {});
  EXPECT_EQ(list_folder_cached(u"docs", out, {.limit_ms = 5000, .skip_cache = true}, next_id, &tree), 1);
  t.join();
  EXPECT_EQ(paths(out), (strings{"docs\\a.txt", "docs\\sub"}));
}

TEST_F(ClientReplyTable, ATimeOutAnswersNothingAndALateResultFindsNoEntry) {
  std::vector<FileEntry> out = {FileEntry{}};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(list_folder_cached(u"music", out, {.limit_ms = 50}, next_id, &tree), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  EXPECT_EQ(out.size(), 1u);  // untouched
  EXPECT_EQ(host->calls(), strings{"ListFolder 8070450532247928833 music 0 0 "});
  EXPECT_FALSE(reply_table_has(next_id));
  answer(next_id, 0, u"music", {entry(u"music\\x")}).join();
  EXPECT_FALSE(reply_table_has(next_id));
}

TEST_F(ClientReplyTable, AFailedListingAnswersNothingButDoesNotWaitForTheLimit) {
  std::vector<FileEntry> out;
  std::thread t = answer(next_id, 40403, u"gone", {});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(list_folder_cached(u"gone", out, {.limit_ms = 20000}, next_id, &tree), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  t.join();
}

TEST_F(ClientReplyTable, ARefusedRequestAnswersNothingAndANonWaitingCallerKeepsItsEntry) {
  std::vector<FileEntry> out;
  EXPECT_EQ(list_folder_cached(u"", out, {.limit_ms = 50}, next_id, &tree), 0);
  EXPECT_TRUE(reply_table_has(next_id));  // never queued: it stays until the clear
  EXPECT_EQ(list_folder_cached(u"music", out, {.wait = false}, next_id + 1, &tree), 0);
  EXPECT_TRUE(reply_table_has(next_id + 1));
  // Registering again keeps the entry and what it gathered.
  answer(next_id + 1, 0, u"music", {entry(u"music\\x")}).join();
  reply_table_register(next_id + 1);
  EXPECT_EQ(paths(reply_table_wait(next_id + 1, 1000).value_or(std::vector<FileEntry>{})), strings{"music\\x"});
}

TEST_F(ClientReplyTable, SignalAllWakesEveryWaiterWithWhatItHas) {
  reply_table_register(1);
  reply_table_register(2);
  auto waiter = [](int64_t id) {
    return std::async(std::launch::async, [id] {
      uint32_t result = 99;
      auto list = reply_table_wait(id, 20000, &result);
      return std::make_pair(result, list.has_value());
    });
  };
  auto first = waiter(1), second = waiter(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  reply_table_signal_all();
  EXPECT_EQ(first.get(), std::make_pair(REPLY_WAIT_SIGNALLED, true));
  EXPECT_EQ(second.get(), std::make_pair(REPLY_WAIT_SIGNALLED, true));
  uint32_t result = 99;
  EXPECT_FALSE(reply_table_wait(3, 10, &result).has_value());
  EXPECT_EQ(result, 99u);  // an absent id leaves the result alone
}

}  // namespace
