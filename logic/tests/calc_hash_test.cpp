// The file hashing service over the real frame plug-in and its real hashing
// thread: digests against OpenSSL's, the failures (open, a file shorter than
// its range), replacing and cancelling jobs, and shutdown with jobs left.
//
// A "gate" is a job on a huge sparse file: it keeps the hashing thread busy
// for minutes, so the jobs added behind it stay queued, and cutting the file
// short ends it on the spot.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/asyn_frame/base_com_factory.h"
#include "framework/com_utility/singleton.h"
#include "logic/asyn_calc_hash.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/frame_runner.h"
#include "tests/support/memory_setting.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/wait.h"

namespace {

using logic::asyn_calc_hash;
using logic::hash_range;
using nimbo_test::wait_until;
using service = framework::singleton_ex<asyn_calc_hash>;
namespace fs = std::filesystem;

const char* const KFRAME = NIMBO_BIN_DIR "/kframe.so";
constexpr uint64_t MiB = 1048576;
constexpr uint64_t kGateSize = 64ull << 30;

// Writes down every call, in order, and whether any came off the frame thread.
class recorder : public logic::asyn_hash_listener {
 public:
  void on_hash_done(int32_t result, const std::string& md5, const std::string& sha1,
                    const std::string& parts) override {
    add("done " + std::to_string(result) + " " + md5 + " " + sha1 + " " + parts);
  }
  void on_hash_cancelled() override { add("cancelled"); }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  size_t size() { return lines().size(); }
  bool off_frame() {
    std::lock_guard<std::mutex> g(mu_);
    return off_frame_;
  }

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> g(mu_);
    if (!framework::asyn_io_frame::instance()->is_frame_thread()) off_frame_ = true;
    lines_.push_back(std::move(line));
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
  bool off_frame_ = false;
};

std::string evp_hex(const EVP_MD* md, const uint8_t* data, size_t n) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data, n, digest, &len, md, nullptr);
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// What the service should report for data[offset, offset + length).
std::string expected_done(const std::string& data, uint64_t offset, uint64_t length, uint64_t part_size) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data()) + offset;
  std::string parts;
  for (uint64_t at = 0; part_size != 0 && at < length; at += part_size) {
    if (!parts.empty()) parts += ',';
    parts += evp_hex(EVP_md5(), p + at, std::min(part_size, length - at));
  }
  return "done 0 " + evp_hex(EVP_md5(), p, length) + " " + evp_hex(EVP_sha1(), p, length) + " " + parts;
}

std::string pseudo_random(size_t n) {
  std::string s(n, '\0');
  uint32_t seed = 12345;
  for (auto& c : s) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  return s;
}

std::u16string wide(const fs::path& p) { return platform::utf8_to_utf16(p.string()); }

class CalcHash : public ::testing::Test {
 protected:
  CalcHash() {
    EXPECT_EQ(rf.host().RegisterObject(ISetting::iid, &settings), S_OK);
    EXPECT_TRUE(framework::BaseComFactory::Create(&rf.host()));
    runner = new nimbo_test::frame_runner();
    on_frame([] { service::acquire(); });
  }
  ~CalcHash() override {
    on_frame([] {
      while (service::instance()) service::release();
    });
    delete runner;
    rf.stop();
    framework::asyn_io_frame::destroy_instance();
    delete framework::BaseComFactory::s_Instance;
  }

  void on_frame(const std::function<void()>& f) { runner->run(f); }
  static asyn_calc_hash* hasher() { return service::instance(); }

  fs::path make_file(const std::string& name, const std::string& bytes) {
    fs::path p = tmp / name;
    nimbo_test::write_file(p, bytes);
    return p;
  }
  fs::path make_gate() {
    fs::path p = tmp / "gate";
    nimbo_test::write_file(p, "");
    fs::resize_file(p, kGateSize);
    return p;
  }

  nimbo_test::temp_dir tmp;
  nimbo_test::memory_setting settings;
  nimbo_test::running_frame rf{KFRAME};
  nimbo_test::frame_runner* runner = nullptr;
};

TEST_F(CalcHash, DigestsAndPartListsMatchOpenSSL) {
  const std::string data = pseudo_random(10 * MiB);
  struct row {
    const char* name;
    uint64_t file_size;  // the file holds data's first file_size bytes
    uint64_t offset, length, part_size;
    bool posted;  // added from this thread rather than the frame thread
  };
  const row rows[] = {
      {"empty file", 0, 0, 0, logic::HASH_PART_SIZE, false},
      {"8 MiB: two parts, no empty third", 8 * MiB, 0, 8 * MiB, logic::HASH_PART_SIZE, true},
      {"10 MiB: parts of 4, 4 and 2 MiB", 10 * MiB, 0, 10 * MiB, logic::HASH_PART_SIZE, false},
      {"part boundary inside a block", 4 * MiB, 0, 4 * MiB, 1500000, true},
      {"range inside the file", 10 * MiB, 1000, 5 * MiB + 7, logic::HASH_PART_SIZE, false},
      {"no part size, no list", 3 * MiB, 0, 3 * MiB, 0, true},
  };
  std::vector<std::unique_ptr<recorder>> listeners;
  for (const row& r : rows) {
    const fs::path p = make_file(r.name, data.substr(0, r.file_size));
    listeners.push_back(std::make_unique<recorder>());
    recorder* l = listeners.back().get();
    auto add = [&] { hasher()->add_job(l, {r.offset, r.length}, wide(p), static_cast<uint32_t>(r.part_size)); };
    if (r.posted) add();
    else on_frame(add);
  }
  // Hashing no file at all is an empty range's digests.
  recorder no_path;
  on_frame([&] { hasher()->add_job(&no_path, {0, 0}, u"", logic::HASH_PART_SIZE); });

  for (size_t i = 0; i < std::size(rows); ++i) {
    const row& r = rows[i];
    ASSERT_TRUE(wait_until([&] { return listeners[i]->size() == 1; }, std::chrono::seconds(60))) << r.name;
    EXPECT_EQ(listeners[i]->lines(),
              std::vector<std::string>{expected_done(data, r.offset, r.length, r.part_size)})
        << r.name;
    EXPECT_FALSE(listeners[i]->off_frame()) << r.name;
  }
  ASSERT_TRUE(wait_until([&] { return no_path.size() == 1; }));
  EXPECT_EQ(no_path.lines(), std::vector<std::string>{expected_done("", 0, 0, logic::HASH_PART_SIZE)});
}

// Every way the range outruns the file ends the job with 2 and no texts,
// instead of reading the end of the file again and again.
TEST_F(CalcHash, AFileShorterThanItsRangeEndsWithReadFailure) {
  const std::string data = pseudo_random(20 * MiB);
  struct row {
    const char* name;
    uint64_t file_size, offset, length;
  };
  const row rows[] = {
      {"ends at a block boundary", MiB, 0, 2 * MiB},
      {"ends inside a block", 3 * MiB / 2, 0, 3 * MiB},
      {"ends after the digest threads took many blocks", 20 * MiB, 0, 30 * MiB},
      {"one byte short", 100, 0, 101},
      {"range starts past the end", 100, 200, 10},
  };
  for (const row& r : rows) {
    const fs::path p = make_file(r.name, data.substr(0, r.file_size));
    recorder l;
    on_frame([&] { hasher()->add_job(&l, {r.offset, r.length}, wide(p), logic::HASH_PART_SIZE); });
    ASSERT_TRUE(wait_until([&] { return l.size() == 1; }, std::chrono::seconds(30))) << r.name;
    EXPECT_EQ(l.lines(), std::vector<std::string>{"done 2   "}) << r.name;
  }

  // Cut short while it is being read.
  const fs::path gate = make_gate();
  recorder shrinking;
  on_frame([&] { hasher()->add_job(&shrinking, {0, kGateSize}, wide(gate), logic::HASH_PART_SIZE); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  fs::resize_file(gate, 5 * MiB);
  ASSERT_TRUE(wait_until([&] { return shrinking.size() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(shrinking.lines(), std::vector<std::string>{"done 2   "});
}

TEST_F(CalcHash, AFileThatCannotBeOpenedEndsWithOpenFailure) {
  const fs::path locked = make_file("locked", "held by a handle that shares nothing");
  const platform::file_handle holder =
      platform::create_file(locked.string(), platform::GENERIC_READ, 0, platform::OPEN_EXISTING, 0);
  ASSERT_NE(holder, platform::INVALID_FILE_HANDLE);
  fs::create_directory(tmp / "folder");
  struct row {
    const char* name;
    std::u16string path;
    uint64_t length;
  };
  const row rows[] = {
      {"missing", wide(tmp / "missing"), 10},
      {"missing, empty range", wide(tmp / "missing"), 0},
      {"a folder", wide(tmp / "folder"), 10},
      {"in use without read sharing", wide(locked), 10},
      {"no path for a non-empty range", u"", 10},
  };
  for (const row& r : rows) {
    recorder l;
    on_frame([&] { hasher()->add_job(&l, {0, r.length}, r.path, logic::HASH_PART_SIZE); });
    ASSERT_TRUE(wait_until([&] { return l.size() == 1; })) << r.name;
    EXPECT_EQ(l.lines(), std::vector<std::string>{"done 1   "}) << r.name;
  }
  platform::close_file(holder);
}

// With the hashing thread held on a long read, the frame thread goes on
// adding, replacing and cancelling; a cancelled listener, deleted at once as
// its owner would be, hears nothing more once the long read ends.
TEST_F(CalcHash, JobsQueuedBehindALongReadAreReplacedAndCancelledWithoutWaiting) {
  const std::string data = pseudo_random(2 * MiB);
  const fs::path first = make_file("first", data.substr(0, 1000));
  const fs::path second = make_file("second", data);
  const fs::path gate = make_gate();
  auto* gate_owner = new recorder;
  recorder replaced, cancelled, posted;

  on_frame([&] { hasher()->add_job(gate_owner, {0, kGateSize}, wide(gate), logic::HASH_PART_SIZE); });
  on_frame([&] {
    hasher()->add_job(&replaced, {0, 1000}, wide(first), logic::HASH_PART_SIZE);
    hasher()->add_job(&replaced, {0, 2 * MiB}, wide(second), logic::HASH_PART_SIZE);
    hasher()->add_job(&cancelled, {0, 1000}, wide(first), logic::HASH_PART_SIZE);
    hasher()->cancel(&cancelled);
    hasher()->cancel(&cancelled);  // nothing left to cancel: no second call
  });
  hasher()->add_job(&posted, {0, 1000}, wide(first), 0);
  hasher()->cancel(gate_owner);
  ASSERT_TRUE(wait_until([&] { return gate_owner->size() == 1; }));
  EXPECT_EQ(gate_owner->lines(), std::vector<std::string>{"cancelled"});
  delete gate_owner;
  on_frame([] {});
  EXPECT_EQ(replaced.size() + posted.size(), 0u) << "queued jobs ran while the long read went on";

  fs::resize_file(gate, 0);
  ASSERT_TRUE(wait_until([&] { return replaced.size() == 1 && posted.size() == 1; }, std::chrono::seconds(30)));
  on_frame([] {});
  EXPECT_EQ(replaced.lines(), std::vector<std::string>{expected_done(data, 0, 2 * MiB, logic::HASH_PART_SIZE)});
  EXPECT_EQ(cancelled.lines(), std::vector<std::string>{"cancelled"});
  EXPECT_EQ(posted.lines(), std::vector<std::string>{expected_done(data, 0, 1000, 0)});
  EXPECT_FALSE(replaced.off_frame() || cancelled.off_frame() || posted.off_frame());
}

// The service goes with one result posted but not delivered and one job in
// the middle of its read: nobody is called and nothing is left behind.
TEST_F(CalcHash, ShutdownDropsFinishedAndRunningJobsUnreported) {
  const fs::path small = make_file("small", "abc");
  const fs::path gate = make_gate();
  recorder finished, running;
  on_frame([&] {
    hasher()->add_job(&finished, {0, 3}, wide(small), 0);
    hasher()->add_job(&running, {0, kGateSize}, wide(gate), 0);
    // Long enough for the small job to be posted and the gate to be reading;
    // the frame thread is busy here, so neither is delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    service::release();
  });
  EXPECT_EQ(service::instance(), nullptr);
  on_frame([] {});
  EXPECT_TRUE(finished.lines().empty());
  EXPECT_TRUE(running.lines().empty());
}

}  // namespace
