// The file hashing service's throughput over a 1 GiB sparse file (MD5, SHA-1
// and the MD5 list of 4 MiB parts, from add_job to the result on the frame
// thread) beside OpenSSL's EVP digests over the same file read the same way:
// 1 MiB positional reads through the framework's file layer.
//
// Three OpenSSL figures: the best schedule (one reader feeding a thread per
// digest through a ring of 16 blocks, the reference the service is held
// to), the same three digests in one pass on one thread, and MD5 with SHA-1
// alone on one thread (no part list).
// Counters: MiB/s of each (medians) and service / OpenSSL ratios.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/asyn_frame/base_com_factory.h"
#include "framework/com_utility/singleton.h"
#include "framework/hash.h"
#include "framework/path_util.h"
#include "logic/asyn_calc_hash.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/frame_runner.h"
#include "tests/support/memory_setting.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

using nimbo_bench::clock_type;
using nimbo_bench::median;
using nimbo_bench::seconds_since;
using service = framework::singleton_ex<logic::asyn_calc_hash>;

// Compares the hashing service with three OpenSSL passes over one sparse file, checking that the
// digests agree before a round counts. hash_env keeps the frame, the service and the file alive
// for all rounds. through_service hands a job to the frame thread and blocks on a waiter,
// through_best_schedule spreads the digests over threads behind a ring buffer, and through_openssl
// does everything on the calling thread. Each returns seconds, with 0 meaning failure, and
// BM_Hash1GiB turns these into rates and ratios.
constexpr uint64_t kFileSize = 1ull << 30;
constexpr uint32_t kBlock = 1 << 20;
constexpr double kMiB = 1048576.0;

struct digests {
  std::string md5, sha1, parts;
  // Compares all three strings, so a difference in the part list alone also fails a round.
  bool operator==(const digests&) const = default;
};

struct waiter : logic::asyn_hash_listener {
  void on_hash_done(int32_t r, const std::string& m, const std::string& s, const std::string& p) override {
    // Taken first, so the time needed to wake the waiting thread is not charged to the service.
    at = clock_type::now();
    result = r;
    out = {m, s, p};
    // Set after the other fields: once the waiting thread sees true, it may read the time, result
    // and digests without a lock.
    done.store(true);
    done.notify_one();
  }
  void on_hash_cancelled() override {}
  clock_type::time_point at;
  int32_t result = -1;
  digests out;
  std::atomic<bool> done{false};
};

// The frame, the frame client and the service.
class hash_env {
 public:
  hash_env() {
    path_ = tmp_ / "sparse";
    nimbo_test::write_file(path_, "");
    // Sets the length without writing data; the gap reads back as zeros.
    std::filesystem::resize_file(path_, kFileSize);
    frame_ = std::make_unique<nimbo_test::running_frame>(NIMBO_BIN_DIR "/kframe.so");
    frame_->host().RegisterObject(ISetting::iid, &settings_);
    framework::BaseComFactory::Create(&frame_->host());
    runner_ = std::make_unique<nimbo_test::frame_runner>();
    runner_->run([] { service::acquire(); });
  }
  ~hash_env() {
    // Released on the frame thread, where it was acquired, so this must come before the runner is
    // reset and the frame stopped.
    runner_->run([] { service::release(); });
    runner_.reset();
    frame_->stop();
    framework::asyn_io_frame::destroy_instance();
    delete framework::BaseComFactory::s_Instance;
  }

  std::u16string path() const { return platform::utf8_to_utf16(path_.string()); }

  // Seconds from the add to the result; 0 when the job failed.
  double through_service(digests& out) {
    waiter w;
    // Started before the hand-over to the frame thread, so that hop is part of the service's time.
    const auto start = clock_type::now();
    runner_->run([&] { service::instance()->add_job(&w, {0, kFileSize}, path(), logic::HASH_PART_SIZE); });
    // Returns at once if done is already true, so a result that arrives before this line is not
    // missed.
    w.done.wait(false);
    if (w.result != logic::HASH_OK) {
      std::fprintf(stderr, "service: result %d\n", w.result);
      return 0;
    }
    out = w.out;
    return std::chrono::duration<double>(w.at - start).count();
  }

  // Seconds of one reader feeding three EVP threads (MD5, SHA-1, part MD5s)
  // through a ring of blocks.
  double through_best_schedule(digests& out) const {
    constexpr uint64_t kRing = 16;
    const auto start = clock_type::now();
    platform::file_handle h = framework::open_file(framework::OPEN_FLAG_OPEN_EXISTING | framework::OPEN_FLAG_READ,
                                                   path(), nullptr, nullptr);
    if (h == platform::INVALID_FILE_HANDLE) return 0;
    std::vector<std::unique_ptr<uint8_t[]>> ring;
    for (uint64_t i = 0; i < kRing; ++i) ring.emplace_back(new uint8_t[kBlock]);
    std::mutex mu;
    // ready tells the lanes that a block was published or the input ended; taken tells the reader
    // that a lane moved on.
    std::condition_variable ready, taken;
    // Number of blocks filled so far. Block n lives in slot n % 16. This count, end and finished
    // are shared between threads and guarded by mu.
    uint64_t published = 0;
    bool end = false;
    uint64_t finished[3] = {};
    // Call with mu held. A slot may be refilled only after the slowest of the three lanes has
    // passed it.
    auto slowest = [&] { return std::min({finished[0], finished[1], finished[2]}); };
    // Finalizing uses up the context, so a caller that goes on hashing must initialize it again.
    auto finish = [](EVP_MD_CTX* ctx) {
      unsigned char d[EVP_MAX_MD_SIZE];
      unsigned int n = 0;
      EVP_DigestFinal_ex(ctx, d, &n);
      return framework::bytes_to_hex(d, n);
    };
    // Blocks never straddle a 4 MiB part; every block but the last is whole.
    auto lane = [&](int index, const EVP_MD* md, bool parts, std::string& result) {
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      EVP_DigestInit_ex(ctx, md, nullptr);
      uint64_t in_part = 0, bytes = 0;
      for (uint64_t next = 0;; ++next) {
        {
          std::unique_lock<std::mutex> g(mu);
          ready.wait(g, [&] { return next < published || end; });
          // Tests published rather than end, so a lane still works through the blocks already
          // published before it leaves.
          if (next >= published) break;
        }
        const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(kFileSize - next * kBlock, kBlock));
        // Hashed outside the lock, so lanes run in parallel. The reader cannot overwrite this
        // slot, since finished has not yet moved past it.
        EVP_DigestUpdate(ctx, ring[next % kRing].get(), size);
        bytes += size;
        in_part += size;
        // With 1 MiB blocks a 4 MiB part closes after every fourth block, giving 256 digests
        // joined by commas. The second test closes a shorter last part; when both hold at once,
        // still only one digest is added.
        if (parts && (in_part == logic::HASH_PART_SIZE || bytes == kFileSize)) {
          if (!result.empty()) result += ',';
          result += finish(ctx);
          EVP_DigestInit_ex(ctx, md, nullptr);
          in_part = 0;
        }
        {
          std::lock_guard<std::mutex> g(mu);
          // A count, not an index: after block 0 the lane has finished 1.
          finished[index] = next + 1;
        }
        // One wake-up is enough because only the reader waits on taken.
        taken.notify_one();
      }
      // The part lane has already built its list; the other two finalize once, over the whole
      // input.
      if (!parts) result = finish(ctx);
      EVP_MD_CTX_free(ctx);
    };
    // Each lane writes its own string in out, so these need no lock; they are complete once the
    // threads are joined.
    std::thread md5([&] { lane(0, EVP_md5(), false, out.md5); });
    std::thread sha1([&] { lane(1, EVP_sha1(), false, out.sha1); });
    std::thread part([&] { lane(2, EVP_md5(), true, out.parts); });
    bool ok = true;
    for (uint64_t done = 0, n = 0; done < kFileSize; ++n) {
      {
        std::unique_lock<std::mutex> g(mu);
        // Waits while the ring is full. For n = 16 with a lane still on block 0, 16 - 0 is not
        // below 16, so slot 0 stays untouched until that lane is done. The subtraction cannot
        // wrap, as no lane gets ahead of the n published blocks.
        taken.wait(g, [&] { return n - slowest() < kRing; });
      }
      const auto want = static_cast<uint32_t>(std::min<uint64_t>(kFileSize - done, kBlock));
      // Fills the slot without the lock, which is fine because lanes do not touch a block before
      // it is published. A short read counts as failure.
      if (framework::read_file_at(h, static_cast<int64_t>(done), ring[n % kRing].get(), want) !=
          static_cast<int32_t>(want)) {
        ok = false;
        break;
      }
      {
        std::lock_guard<std::mutex> g(mu);
        ++published;
      }
      ready.notify_all();
      done += want;
    }
    {
      std::lock_guard<std::mutex> g(mu);
      // Set after a failed read as well; otherwise the lanes would wait forever and the joins
      // below would hang.
      end = true;
    }
    ready.notify_all();
    md5.join();
    sha1.join();
    part.join();
    platform::close_file(h);
    return ok ? seconds_since(start) : 0;
  }

  // Seconds of the OpenSSL pass on one thread; with_parts adds the part MD5
  // list.
  double through_openssl(bool with_parts, digests& out) const {
    const auto start = clock_type::now();
    platform::file_handle h = framework::open_file(framework::OPEN_FLAG_OPEN_EXISTING | framework::OPEN_FLAG_READ,
                                                   path(), nullptr, nullptr);
    if (h == platform::INVALID_FILE_HANDLE) return 0;
    std::unique_ptr<uint8_t[]> block(new uint8_t[kBlock]);
    EVP_MD_CTX* md5 = EVP_MD_CTX_new();
    EVP_MD_CTX* sha1 = EVP_MD_CTX_new();
    EVP_MD_CTX* part = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
    EVP_DigestInit_ex(sha1, EVP_sha1(), nullptr);
    // Set up even when no part list is wanted; it then receives no data and is just freed.
    EVP_DigestInit_ex(part, EVP_md5(), nullptr);
    uint64_t in_part = 0;
    std::string parts;
    auto finish = [&](EVP_MD_CTX* ctx) {
      unsigned char d[EVP_MAX_MD_SIZE];
      unsigned int n = 0;
      EVP_DigestFinal_ex(ctx, d, &n);
      return framework::bytes_to_hex(d, n);
    };
    bool ok = true;
    for (uint64_t done = 0; done < kFileSize;) {
      const auto want = static_cast<uint32_t>(std::min<uint64_t>(kFileSize - done, kBlock));
      if (framework::read_file_at(h, static_cast<int64_t>(done), block.get(), want) != static_cast<int32_t>(want)) {
        ok = false;
        break;
      }
      EVP_DigestUpdate(md5, block.get(), want);
      EVP_DigestUpdate(sha1, block.get(), want);
      done += want;
      // Blocks never straddle a 4 MiB part.
      if (!with_parts) continue;
      EVP_DigestUpdate(part, block.get(), want);
      in_part += want;
      if (in_part == logic::HASH_PART_SIZE || done == kFileSize) {
        if (!parts.empty()) parts += ',';
        parts += finish(part);
        EVP_DigestInit_ex(part, EVP_md5(), nullptr);
        in_part = 0;
      }
    }
    // Without with_parts the list stays empty, so the caller compares only MD5 and SHA-1 for that
    // pass.
    out = {finish(md5), finish(sha1), parts};
    EVP_MD_CTX_free(md5);
    EVP_MD_CTX_free(sha1);
    EVP_MD_CTX_free(part);
    platform::close_file(h);
    return ok ? seconds_since(start) : 0;
  }

 private:
  nimbo_test::temp_dir tmp_;
  std::filesystem::path path_;
  // Declared before frame_ so that it is destroyed after it: the frame's host was given this
  // object's address.
  nimbo_test::memory_setting settings_;
  std::unique_ptr<nimbo_test::running_frame> frame_;
  std::unique_ptr<nimbo_test::frame_runner> runner_;
};

void BM_Hash1GiB(benchmark::State& state) {
  hash_env env;
  std::vector<double> ours, best, same_work, md5_sha1, ratio_best;
  int round = 0;
  for (auto _ : state) {
    digests a, b, c, d;
    double t_ours = 0, t_best = 0;
    // Only these two alternate, as their ratio is taken round by round. The single-thread passes
    // follow in fixed order.
    nimbo_bench::in_turn(
        round++, [&] { t_ours = env.through_service(a); }, [&] { t_best = env.through_best_schedule(d); });
    const double t_same = env.through_openssl(true, b);
    const double t_two = env.through_openssl(false, c);
    if (t_ours <= 0 || t_best <= 0 || t_same <= 0 || t_two <= 0 || !(a == b) || !(a == d) || a.md5 != c.md5 ||
        a.sha1 != c.sha1) {
      state.SkipWithError("a pass failed or the digests differ");
      break;
    }
    // The reported time is the service's alone; the OpenSSL passes show up only in the counters.
    state.SetIterationTime(t_ours);
    // 1073741824 / 1048576 = 1024 MiB, so half a second gives 2048 MiB/s.
    ours.push_back(kFileSize / kMiB / t_ours);
    best.push_back(kFileSize / kMiB / t_best);
    same_work.push_back(kFileSize / kMiB / t_same);
    md5_sha1.push_back(kFileSize / kMiB / t_two);
    // Above 1 means the service was faster: 2.0 s for the schedule against 2.5 s for the service
    // gives 0.8.
    ratio_best.push_back(t_best / t_ours);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  state.counters["service_MiBps"] = median(ours);
  state.counters["best_schedule_MiBps"] = median(best);
  state.counters["openssl_same_work_MiBps"] = median(same_work);
  state.counters["openssl_md5_sha1_MiBps"] = median(md5_sha1);
  // Each round's service time against the best schedule's beside it.
  state.counters["ratio_best_schedule"] = median(ratio_best);
  // A ratio of two medians, not a median of ratios. If the first round fails the lists are empty,
  // median gives 0, and the guard avoids dividing by it.
  state.counters["ratio_same_work"] = median(same_work) > 0 ? median(ours) / median(same_work) : 0;
  state.counters["ratio_md5_sha1"] = median(md5_sha1) > 0 ? median(ours) / median(md5_sha1) : 0;
}
// With five rounds the median is the third smallest value, so one or two outliers do not set the
// figure.
BENCHMARK(BM_Hash1GiB)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
