/*
 * Runs whole settings stores over folders whose settings file cannot be read, or only in part, and
 * checks the log, the values and the files left behind. A store writes its changes when it is
 * destroyed, so the files are inspected after run_store returns. A bad file keeps its place until
 * a save needs the name, and then moves to a .bad name beside it.
 */
#include "host/setting_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "host/host_digest.h"
#include "host/record_file.h"
#include "host/setting_persist.h"
#include "host/tests/test_util.h"
#include "tests/support/deadline.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using host_test::kFileKey;

// Builds a store over `folder`, hands it to `use`, lets it go (which saves
// what changed) and answers what the host logged meanwhile.
std::string run_store(const fs::path& folder, const std::function<void(host::setting_store&)>& use) {
  ::testing::internal::CaptureStderr();
  {
    // Limits a store that would block, for example on a pipe without a writer. Declared before the
    // store, it covers the store's destructor too.
    nimbo_test::deadline limit("a settings store over " + folder.string());
    host::setting_store store(folder.string() + "/", kFileKey);
    use(store);
  }
  return ::testing::internal::GetCapturedStderr();
}

// Drops the last three bytes of the payload and puts a matching digest in front, so that only the
// record structure shows the damage. The file is 4 bytes, a 16-byte MD5 and the payload from
// offset 20: 60 bytes become 57. It needs at least 23 bytes, or the count wraps.
std::string cut_short(const std::string& file) {
  const std::string payload = file.substr(20, file.size() - 20 - 3);
  const auto md5 = host::record_md5(payload);
  return file.substr(0, 4) + std::string(md5.begin(), md5.end()) + payload;
}

TEST(SettingsFile, OneThatCannotBeReadIsLoggedAndKeptAsideOnce) {
  const host::record_sections old_settings{{"a", {{"k", "1"}}}, {"b", {{"k", "2"}}}};
  const std::string good = *host::build_record_file(old_settings, kFileKey);
  std::string damaged = good;
  damaged.back() ^= 0x10;

  struct row {
    const char* name;
    // Puts the unreadable thing at the given path: plain bytes, a pipe or a link.
    std::function<void(const fs::path&)> make;
    const char* says;
    std::optional<std::string> loaded;  // a/k as read from the file
  };
  // The inner lambda keeps its own copy of the bytes, because the argument is gone when the outer
  // one returns.
  auto bytes = [](std::string b) { return [b](const fs::path& p) { nimbo_test::write_file(p, b); }; };
  const row rows[] = {
      {"damaged", bytes(damaged), "damaged or was written under another installation key; no settings", {}},
      {"under another key", bytes(*host::build_record_file(old_settings, "another-16-chars")), "another installation key",
       {}},
      {"cut short", bytes(cut_short(good)), "only the 1 settings before the damage are loaded", "1"},
      {"over the limit", bytes(std::string(host::RECORD_FILE_LIMIT + 1, 'x')), "larger than 307220 bytes", {}},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a pipe", {}},
      {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "a device", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    nimbo_test::temp_dir dir;
    const fs::path file = dir / host::SETTINGS_RECORD_FILE;
    const fs::path bad = dir / "nimbo_config.dat.bad";
    r.make(file);
    // symlink_status does not follow links, so the link to a device counts as a link. The bytes
    // are read for regular files only: a pipe could block and /dev/zero has no end.
    const fs::file_type type = fs::symlink_status(file).type();
    const std::string old_bytes = type == fs::file_type::regular ? nimbo_test::read_file(file) : "";
    auto same_as_old = [&](const fs::path& p) {
      EXPECT_EQ(fs::symlink_status(p).type(), type);
      if (type == fs::file_type::regular) {
        EXPECT_EQ(nimbo_test::read_file(p), old_bytes);
      }
    };

    // Nothing changed, nothing saved: the file stays where it is.
    std::string log = run_store(dir.path(), [&](host::setting_store& s) {
      EXPECT_EQ(s.get({"a", "k"}), r.loaded);
      // b/k lies at the end of the payload, where the cut falls, so no row may load it.
      EXPECT_EQ(s.get({"b", "k"}), std::nullopt);
    });
    EXPECT_NE(log.find(file.string()), std::string::npos) << log;
    EXPECT_NE(log.find(r.says), std::string::npos) << log;
    EXPECT_NE(log.find(bad.string()), std::string::npos) << log;
    same_as_old(file);
    EXPECT_FALSE(fs::exists(fs::symlink_status(bad)));

    // The first save moves it aside.
    log = run_store(dir.path(), [](host::setting_store& s) { s.set({"s", "k"}, "new"); });
    // The first store changed nothing on disk, so the second one meets the same file and reports
    // it again.
    EXPECT_NE(log.find(r.says), std::string::npos) << log;
    same_as_old(bad);
    host::record_read_result saved = host::parse_record_file(nimbo_test::read_file(file), kFileKey);
    EXPECT_EQ(saved.status, host::record_read_status::ok);
    // Only the last entry is compared, because the store of the cut-short row starts with a/k
    // already loaded.
    EXPECT_EQ(saved.entries.back(), (host::record_entry{"s", "k", "new"}));

    // Later saves leave the kept file alone.
    log = run_store(dir.path(), [](host::setting_store& s) {
      EXPECT_EQ(s.get({"s", "k"}), "new");
      s.set({"s", "k"}, "newer");
    });
    // This store opens the sound file saved before it, so there is nothing to report.
    EXPECT_EQ(log, "");
    same_as_old(bad);
    EXPECT_EQ(host::parse_record_file(nimbo_test::read_file(file), kFileKey).entries.back(),
              (host::record_entry{"s", "k", "newer"}));
  }
}

TEST(SettingsFile, AnOlderKeptFileIsReplacedByTheNextUnreadableOne) {
  nimbo_test::temp_dir dir;
  const fs::path file = dir / host::SETTINGS_RECORD_FILE;
  nimbo_test::write_file(dir / "nimbo_config.dat.bad", "older");
  nimbo_test::write_file(file, "not a record file");
  // The changed value forces a save, and the save is what moves the unreadable file over the older
  // kept one.
  run_store(dir.path(), [](host::setting_store& s) { s.set({"s", "k"}, "v"); });
  EXPECT_EQ(nimbo_test::read_file(dir / "nimbo_config.dat.bad"), "not a record file");
  EXPECT_EQ(host::parse_record_file(nimbo_test::read_file(file), kFileKey).status, host::record_read_status::ok);
}

}  // namespace
