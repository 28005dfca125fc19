// The downloads known in this run: ids kept unique as records are added,
// lookups by id and by temporary path, and removals.
#include <gtest/gtest.h>

#include <string>

#include "framework/com_utility/singleton.h"
#include "logic/download_record_cache.h"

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

}  // namespace
