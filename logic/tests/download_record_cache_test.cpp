// The downloads known in this run: ids kept unique as records are added,
// lookups by id and by temporary path, and removals; and the database
// object reading it on the client's thread while the frame thread changes it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "framework/com_utility/singleton.h"
#include "logic/download_record_cache.h"
#include "logic/nimbo_db.h"
#include "logic/tests/logic_test_support.h"
#include "tests/support/test_host.h"

namespace {

using logic::download_record;
using logic::download_record_cache;

download_record record(const std::string& id, const std::u16string& name) {
  download_record r;
  r.id_text = id;
  r.local_folder = u"/home/u/Downloads";
  r.temp_file_name = name + u".nimbo_tmp";
  r.cfg_file_name = name + u".cfg";
  r.cloud_path = u"/cloud/" + name;
  return r;
}

// The id text and cloud path stored under `id`, or "-" when none.
std::string by_id(const download_record_cache& cache, int64_t id) {
  download_record out;
  if (!cache.find_by_id(id, out)) return "-";
  return out.id_text + " " + std::string(out.cloud_path.begin(), out.cloud_path.end());
}

TEST(DownloadRecordCache, IdsStayUniqueAndLookupsFindTheFirst) {
  framework::singleton_ref<download_record_cache> cache;

  download_record second = record("7", u"b.txt");
  cache->add(record("7", u"a.txt"));
  cache->add(second);
  EXPECT_EQ(second.id_text, "7");  // the caller's record is not renumbered
  EXPECT_EQ(by_id(*cache.get(), 7), "7 /cloud/a.txt");
  EXPECT_EQ(by_id(*cache.get(), 8), "8 /cloud/b.txt");

  // Texts that are not numbers are keyed by their leading digits (0 without):
  // a later record with that key is renumbered, the odd text itself stays.
  cache->add(record("abc", u"c.txt"));
  cache->add(record("12x", u"d.txt"));
  cache->add(record("0", u"e.txt"));
  cache->add(record("12", u"f.txt"));
  EXPECT_EQ(by_id(*cache.get(), 0), "-");
  EXPECT_EQ(by_id(*cache.get(), 13), "13 /cloud/e.txt");
  EXPECT_EQ(by_id(*cache.get(), 14), "14 /cloud/f.txt");
  EXPECT_EQ(by_id(*cache.get(), 12), "-");

  // The temporary path is compared without regard to case.
  download_record found;
  ASSERT_TRUE(cache->find_by_path(u"/HOME/u/downloads/B.TXT.nimbo_tmp", found));
  EXPECT_EQ(found.id_text, "8");
  download_record untouched = record("99", u"z");
  EXPECT_FALSE(cache->find_by_path(u"/home/u/Downloads/b.txt", untouched));
  EXPECT_EQ(untouched.id_text, "99");
  EXPECT_FALSE(cache->find_by_id(42, untouched));
  EXPECT_EQ(untouched.id_text, "99");

  // Removing what is not there changes nothing: every record stays and the
  // next duplicate still counts from the largest key.
  cache->remove_by_id(42);
  cache->remove_by_path(u"/elsewhere/a.txt.nimbo_tmp");
  for (int64_t id : {7, 8, 13, 14}) EXPECT_NE(by_id(*cache.get(), id), "-") << id;

  // Removing the largest frees its key.
  cache->remove_by_id(14);
  cache->remove_by_path(u"/home/u/downloads/A.txt.nimbo_tmp");
  EXPECT_EQ(by_id(*cache.get(), 14), "-");
  EXPECT_EQ(by_id(*cache.get(), 7), "-");
  EXPECT_FALSE(cache->find_by_path(u"/home/u/Downloads/a.txt.nimbo_tmp", found));
  cache->add(record("8", u"g.txt"));
  EXPECT_EQ(by_id(*cache.get(), 14), "14 /cloud/g.txt");
  cache->add(record("7", u"h.txt"));  // 7 is free again
  EXPECT_EQ(by_id(*cache.get(), 7), "7 /cloud/h.txt");
}

// The client asks the database object about a download the cache knows
// while download tasks on the frame thread add and remove theirs. The known
// record is found every time (answer 0, nothing written; without a user
// database any other id answers 1).
TEST(DownloadRecordCache, TheClientsThreadReadsWhileTheFrameThreadChangesIt) {
  nimbo_test::running_frame rf{NIMBO_BIN_DIR "/kframe.so"};
  framework::singleton_ref<download_record_cache> cache;
  cache->add(record("5", u"kept.bin"));

  std::atomic<bool> client_started{false}, frame_done{false};
  constexpr int ROUNDS = 5000;
  std::thread changer([&] {
    logic_test::run_on_frame(rf.frame(), [&] {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!client_started && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
      for (int i = 0; i < ROUNDS; ++i) {
        const std::u16string name = u"f" + std::u16string(1, char16_t(u'a' + i % 8)) + u".bin";
        cache->add(record(std::to_string(100 + i % 8), name));
        if (i % 2) cache->remove_by_path(u"/home/u/Downloads/" + name + u".nimbo_tmp");
        else cache->remove_by_id(100 + (i + 4) % 8);
      }
      frame_done = true;
    });
  });

  auto* db = new logic::CNimboDB();
  int reads = 0, misses = 0;
  client_started = true;
  while (!frame_done || reads < 100) {
    ++reads;
    if (db->AddDownloadRecord(5, u"/home/u/Downloads/kept.bin", u"/cloud/kept.bin", 10) != 0) ++misses;
    db->AddDownloadRecord(100 + reads % 8, u"/home/u/Downloads/x.bin", u"/cloud/x.bin", 10);
  }
  changer.join();
  db->Release();
  EXPECT_EQ(misses, 0) << "of " << reads;
  EXPECT_EQ(by_id(*cache.get(), 5), "5 /cloud/kept.bin");
}

}  // namespace
