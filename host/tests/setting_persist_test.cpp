/*
 * Saves setting layers to a record file in a temporary folder and loads them back, checking which
 * entries survive a round trip, damage, unusable keys and a failed save. A layer maps (section,
 * key) pairs to values. The fixture owns the folder and the path, so a test starts with no file.
 * Its load() fills an empty layer, so whatever it returns came from the file alone.
 */
#include <gtest/gtest.h>

#include "host/record_file.h"
#include "host/setting_persist.h"
#include "host/tests/test_util.h"
#include "tests/support/temp_dir.h"

namespace {

using host_test::kFileKey;

class PersistedLayer : public ::testing::Test {
 protected:
  host::persisted_layer load() {
    host::persisted_layer layer;
    host::load_persisted_layer(path, kFileKey, layer);
    return layer;
  }
  nimbo_test::temp_dir dir;
  std::string path = (dir / host::SETTINGS_RECORD_FILE).string();
};

TEST_F(PersistedLayer, SaveThenLoadGivesTheSamePairs) {
  // With "_i" put between section and key, the first two pairs would both read a_ib_ic.
  const host::persisted_layer layer{
      {{"a", "b_ic"}, "first"},       // joined as text these two would collide
      {{"a_ib", "c"}, "second"},
      {{"sec*tion", "k*ey"}, "stars"},
      {{"env", "empty"}, ""},
      {{"task_setting_oru", "max_download_count"}, "5"},
      {{"utf8", "name"}, "\xe6\x96\x87\xe4\xbb\xb6 and \x01 bytes"},
  };
  ASSERT_TRUE(host::save_persisted_layer(path, kFileKey, layer));
  EXPECT_EQ(load(), layer);
}

TEST_F(PersistedLayer, MissingDamagedOrCutFiles) {
  EXPECT_TRUE(load().empty());

  ASSERT_TRUE(host::save_persisted_layer(path, kFileKey, {{{"s", "k"}, "v"}, {{"t", "k"}, "w"}}));
  std::string bytes = nimbo_test::read_file(path);
  // One flipped bit leaves the length as it was, so only a check of the content can notice it.
  bytes.back() ^= 0x20;
  nimbo_test::write_file(path, bytes);
  EXPECT_TRUE(load().empty());  // a damaged file is ignored as a whole

  nimbo_test::write_file(path, "");
  EXPECT_TRUE(load().empty());
}

TEST_F(PersistedLayer, OnceSectionsAreSavedButNotLoaded) {
  ASSERT_TRUE(host::save_persisted_layer(path, kFileKey, {{{"run_once", "k"}, "v"}, {{"s", "k"}, "v"}}));
  EXPECT_EQ(load(), (host::persisted_layer{{{"s", "k"}, "v"}}));
}

TEST_F(PersistedLayer, AKeyTheFileCannotHoldCostsNoOtherEntry) {
  // An empty key ends a reading and a bracketed one reads as a header: either,
  // once written, would lose or shift every entry after it.
  const host::persisted_layer good{{{"b", "k"}, "v"}, {{"c", "x"}, "y"}};
  for (const std::string bad_key : {"", "[z]", "[]"}) {
    host::persisted_layer layer = good;
    // This bad key is alone in its section, while the next one shares section b with a good entry.
    layer[{"a", bad_key}] = "1";
    layer[{"b", bad_key}] = "2";
    ASSERT_TRUE(host::save_persisted_layer(path, kFileKey, layer));
    EXPECT_EQ(load(), good) << "key \"" << bad_key << "\"";
    // A load alone could hide a file that reads only in part; the status shows it is whole.
    EXPECT_EQ(host::parse_record_file(nimbo_test::read_file(path), kFileKey).status, host::record_read_status::ok);
  }
}

TEST_F(PersistedLayer, LoadKeepsEntriesAlreadyThereUnlessTheFileHasThem) {
  ASSERT_TRUE(host::save_persisted_layer(path, kFileKey, {{{"s", "k"}, "file"}}));
  host::persisted_layer layer{{{"s", "k"}, "old"}, {{"s", "other"}, "kept"}};
  host::load_persisted_layer(path, kFileKey, layer);
  EXPECT_EQ(layer, (host::persisted_layer{{{"s", "k"}, "file"}, {{"s", "other"}, "kept"}}));
}

TEST_F(PersistedLayer, AFailedSaveKeepsTheOldFile) {
  ASSERT_TRUE(host::save_persisted_layer(path, kFileKey, {{{"s", "k"}, "v"}}));
  host::persisted_layer big;
  // 3000 values of 100 bytes plus 10890 digits of keys make 310890 bytes, over the 307220-byte
  // limit of a record file.
  for (int i = 0; i < 3000; ++i) big[{"s", std::to_string(i)}] = std::string(100, 'v');
  EXPECT_FALSE(host::save_persisted_layer(path, kFileKey, big));
  EXPECT_EQ(load(), (host::persisted_layer{{{"s", "k"}, "v"}}));
}

}  // namespace
