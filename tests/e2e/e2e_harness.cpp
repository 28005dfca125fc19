/*
 * Starts a driver program as a child process, sends it tab-separated commands and compares its
 * answer lines, the files on disk and the fake service's state with what should have happened. The
 * harness keeps one temp folder, one fake cloud and one staged install, which the drivers of both
 * entry points share, so state on disk outlives a killed driver. The session walks a single driver
 * through a fixed script in which later steps use files made by earlier ones. The soak repeats a
 * plan of transfers across killed and restarted drivers, then judges the result from the journal,
 * the service and the folders.
 */
#include "tests/e2e/e2e_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/hex_digest.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr uint64_t MIB = 1024 * 1024;

// Yields no value for a missing path or a folder, so comparing the result with the expected bytes
// is simply false and needs no separate existence check.
std::optional<std::string> read_local(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return nimbo_test::read_file(p);
}

// Fills whole 4-byte words only, so the last n % 4 bytes stay zero: a length of 9 MiB + 12345
// leaves one zero byte at the end. The content depends only on the generator's state, which the
// call advances.
std::string random_bytes(size_t n, std::mt19937& gen) {
  std::string s(n, '\0');
  for (size_t i = 0; i + 4 <= n; i += 4) {
    uint32_t v = gen();
    std::memcpy(&s[i], &v, 4);
  }
  return s;
}

// The tab goes in front of a field once there is text before it, so {"list", "1", "/e2e"} becomes
// three fields with two tabs and none at the end. Nothing is escaped.
std::string join_tabs(const std::vector<std::string>& fields) {
  std::string out;
  for (const auto& f : fields) out += (out.empty() ? "" : "\t") + f;
  return out;
}

// The driver as a child process, its stdin and stdout on pipes.
class driver_process {
 public:
  // After the spawn the parent closes the child's two pipe ends. Were it to keep the write end of
  // the driver's stdout, a dead driver would never show as end of file in read_line.
  driver_process(const std::vector<std::string>& args, bool verbose) : verbose_(verbose) {
    int in[2], out[2];
    // Close-on-exec keeps the raw descriptors out of the child. The copies made onto 0 and 1 below
    // do not carry the flag, so just those survive, and closing the parent's end really ends the
    // driver's stdin.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    // posix_spawn takes writable char pointers, so argv points into this copy, which has to stay
    // alive and unchanged until the call returns.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // argv[0] is used as a path, with no PATH search. The child inherits the environment as the
    // harness has set it, the harness's stderr, and the ignored SIGPIPE.
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + args[0]);
    }
  }
  // A driver still running when a test leaves early is killed and reaped here. After quit() or
  // kill9() has reaped it, pid_ is -1 and only the pipes are left to close.
  ~driver_process() {
    if (pid_ > 0) {
      kill9();
    }
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
  }

  void send(const std::vector<std::string>& fields) {
    std::string line = join_tabs(fields) + "\n";
    if (verbose_) std::cerr << "  > " << line;
    // A driver that died has closed its end; the answer's absence tells.
    if (::write(to_, line.data(), line.size()) < 0) return;
  }
  // The next answer line; none when the limit passes or the driver is gone.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    // The deadline is fixed once, so output arriving in small pieces cannot stretch the limit.
    auto end = clock_type::now() + limit;
    for (;;) {
      // Looked at before the clock, so a line already received is returned even when no time is
      // left. One read can bring several lines; what follows the newline stays in buffer_ for the
      // next call.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (verbose_) std::cerr << "  < " << line << "\n";
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      // A timeout and an interrupting signal both come back here; the loop works out the remaining
      // time again and decides.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      // Zero is end of file: the driver has exited or closed its stdout.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Sends a command and waits for its answer.
  std::string ask(const std::vector<std::string>& fields, std::chrono::milliseconds limit = 180s) {
    send(fields);
    return read_line(limit).value_or("<no answer>");
  }
  // SIGKILL gives the driver no chance to tidy up. Waiting for it means the old process is gone
  // before another one opens the same folders and journal.
  void kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
  }
  // Waits for the exit; the status as waitpid gives it.
  int wait() {
    // Blocks without a limit until the child exits. Clearing pid_ once it is reaped keeps a later
    // kill from hitting a process that has been given the same number.
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }
  // Closes stdin and waits for a normal exit; true for status 0.
  bool quit() {
    send({"quit"});
    ::close(to_);
    // Keeps the destructor from closing this number again, by which time it could belong to
    // another descriptor.
    to_ = -1;
    int status = wait();
    // Death by a signal is not a normal exit, so it gives false as well.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  bool verbose_;
};

// The SHA-1 stands for the content, so the final check can cover every batch without holding the
// bytes in memory.
struct planned {
  int64_t id = 0;
  bool upload = false;
  std::string cloud_path;
  fs::path local_path;
  std::string sha1;
  uint64_t size = 0;
};

}  // namespace

std::string soak_summary::line() const {
  return std::to_string(kills) + " kills, " + std::to_string(transfers) + " transfers, " +
         std::to_string(bytes_verified) + " bytes verified, " + std::to_string(lost) + " lost, " +
         std::to_string(duplicated) + " duplicated, " + std::to_string(temporary_files) + " temporary files left";
}

struct harness::impl {
  // The user folders are redirected before any driver starts, because a driver gets its
  // environment when it is spawned.
  impl(fs::path bin, bool verbose_) : bin_dir(std::move(bin)), verbose(verbose_), install(root / "install") {
    ::signal(SIGPIPE, SIG_IGN);  // a killed driver's stdin
    nimbo_test::use_private_user_folders(root.path());
    nimbo_test::stage_client_install(bin_dir, install,
                                     {cloud.https_host(), cloud.https_host(), cloud.storage_host()});
    cloud.set_app(nimbo_test::TEST_APP_KEY, nimbo_test::TEST_APP_SECRET, nimbo_test::TEST_REDIRECT_URI);
    fs::create_directories(root / "users");
  }

  // Each driver gets the same install and users folders; only the journal is the caller's choice.
  std::unique_ptr<driver_process> start_driver(const fs::path& journal) {
    return std::make_unique<driver_process>(
        std::vector<std::string>{(bin_dir / "nimbo_e2e_driver").string(), install.string(), (root / "users").string(),
                                 cloud.ca_file().string(), journal.string()},
        verbose);
  }

  fs::path bin_dir;
  bool verbose;
  // Declared before install and cloud, whose initialisers use it; members are built in declaration
  // order and destroyed in reverse, so the cloud goes before its folder's owner.
  nimbo_test::temp_dir root;
  fs::path install;
  nimbo_test::fake_cloud cloud{{root / "cloud"}};
};

harness::harness(fs::path bin_dir, bool verbose) : impl_(std::make_unique<impl>(std::move(bin_dir), verbose)) {}
// Defined here, where impl is a complete type, as the unique_ptr needs for deleting it.
harness::~harness() = default;

std::vector<std::string> harness::run_session() {
  impl& h = *impl_;
  std::vector<std::string> diffs;
  // Mismatches are gathered rather than stopping the script, so one run can report several.
  auto expect = [&](const std::string& what, const std::string& got, const std::string& want) {
    if (got != want) diffs.push_back(what + ": got \"" + got + "\", expected \"" + want + "\"");
  };
  auto expect_true = [&](const std::string& what, bool ok) {
    if (!ok) diffs.push_back(what);
  };
  // The fixed seed gives the same file contents on every run.
  std::mt19937 gen(7);
  const fs::path local = h.root / "session";
  fs::create_directories(local / "src");
  fs::create_directories(local / "dl");
  const std::string small = random_bytes(200 * 1000, gen);
  const std::string large = random_bytes(9 * MIB + 12345, gen);  // three parts
  const std::string remote = random_bytes(7 * MIB, gen);
  nimbo_test::write_file(local / "src" / "small.bin", small);
  nimbo_test::write_file(local / "src" / "large.bin", large);
  h.cloud.put_file("/e2e/docs/note.txt", "a note");
  h.cloud.put_file("/e2e/remote/data.bin", remote);
  const std::string same_on_service = "the same on the service";
  auto d = h.start_driver(local / "journal");
  auto count_requests = [&](const std::string& method, const std::string& prefix) {
    size_t n = 0;
    for (const auto& r : h.cloud.requests()) n += r.method == method && r.path.rfind(prefix, 0) == 0;
    return n;
  };
  const std::string error_body = R"({"error_code":500,"error_detail_code":50000,"error":"injected"})";

  // Sign-in as the client does after the browser: the restore runs once.
  // Listing entries carry the path relative to the root, backslash-separated.
  expect("sign-in", d->ask({"signin-code", h.cloud.issue_code()}),
         "signed-in 10001 logins 1 restores 1 startups 1 restored 0");
  // The answer holds the command's id, a result code of 0, the folder, the number of entries and
  // then the entries after tabs: here 2, for docs and remote.
  expect("listing", d->ask({"list", "1", "/e2e"}), "list 1 0 /e2e 2\te2e\\docs\te2e\\remote");

  // A listing answered 5xx once: a failure, not an empty folder; the next
  // one is whole.
  h.cloud.fail_next(1, 503, error_body, "/2/metadata");
  std::string failed = d->ask({"list", "2", "/e2e/docs"});
  // The failure code itself is not pinned; an answer that starts with "list 2 0 " is what counts
  // as wrong.
  expect_true("a 503 listing reported success: " + failed, failed.rfind("list 2 0 ", 0) != 0);
  expect("listing after a 503", d->ask({"list", "3", "/e2e/docs"}), "list 3 0 /e2e/docs 1\te2e\\docs\\note.txt");

  // Uploads: a small one, and a large one whose first part is answered 500.
  expect("small upload", d->ask({"upload", "4", (local / "src" / "small.bin").string(), "/e2e/up/small.bin"}),
         "upload 4 0 /e2e/up/small.bin");
  expect_true("small upload differs", h.cloud.read_file("/e2e/up/small.bin") == small);
  // Drops the small upload's requests, so the PUT count below covers the large file alone: three
  // parts and one repeat make 4.
  h.cloud.clear_requests();
  h.cloud.fail_next(1, 500, error_body, "/storage/");
  expect("large upload", d->ask({"upload", "5", (local / "src" / "large.bin").string(), "/e2e/up/large.bin"}),
         "upload 5 0 /e2e/up/large.bin");
  expect_true("large upload differs", h.cloud.read_file("/e2e/up/large.bin") == large);
  expect("part uploads (three and the one answered 500)", std::to_string(count_requests("PUT", "/storage/")), "4");

  // A download whose connection is cut part-way.
  h.cloud.clear_requests();
  h.cloud.cut_after(2 * MIB);
  const fs::path target = local / "dl" / "data.bin";
  expect("cut download",
         d->ask({"download", "6", "/e2e/remote/data.bin", target.string(), std::to_string(remote.size())}),
         "download 6 0 " + target.string());
  expect_true("cut download differs", read_local(target) == remote);
  // The first request is cut after 2 of 7 MiB, so finishing takes at least one more; further ones
  // are allowed.
  expect_true("cut download not asked again", count_requests("GET", "/2/files/basic/e2e/remote/data.bin") >= 2);

  // The token expires: the refused call is renewed once and goes through.
  const int swaps = h.cloud.token_requests();
  h.cloud.expire_tokens();
  expect("create after expiry", d->ask({"mkdir", "7", "/e2e/made"}), "create 7 0 /e2e/made");
  expect("token swaps", std::to_string(h.cloud.token_requests() - swaps), "1");

  // File operations.
  expect("copy", d->ask({"copy", "8", "/e2e/up/small.bin", "/e2e/made/small.bin"}),
         "copy 8 0 /e2e/up/small.bin /e2e/made/small.bin");
  expect("move", d->ask({"move", "9", "/e2e/made/small.bin", "/e2e/made/moved.bin"}),
         "move 9 0 /e2e/made/small.bin /e2e/made/moved.bin");
  expect("delete", d->ask({"delete", "10", "/e2e/up/small.bin"}), "delete 10 0 /e2e/up/small.bin");
  expect("listing after the operations", d->ask({"list", "11", "/e2e/made"}),
         "list 11 0 /e2e/made 1\te2e\\made\\moved.bin");
  // The copy was made from small.bin, then renamed, and its source deleted; it must still hold the
  // full content.
  expect_true("moved file differs", h.cloud.read_file("/e2e/made/moved.bin") == small);
  expect_true("deleted file still there", !h.cloud.read_file("/e2e/up/small.bin"));

  // A stalled service: every answer waits, the work still completes.
  h.cloud.put_file("/e2e/docs/stall.txt", same_on_service);
  h.cloud.set_delay(1500ms);
  const auto stall_start = clock_type::now();
  const fs::path stalled = local / "dl" / "stall.txt";
  expect("stalled download",
         d->ask({"download", "12", "/e2e/docs/stall.txt", stalled.string(), std::to_string(same_on_service.size())}),
         "download 12 0 " + stalled.string());
  h.cloud.set_delay(0ms);
  // Guards the step itself: a download quicker than one delay would mean the stall was never
  // applied.
  expect_true("the stall did not happen", clock_type::now() - stall_start >= 1500ms);
  expect_true("stalled download differs", read_local(stalled) == same_on_service);

  // A second sign-in in the same process: its own login result, no second
  // restore.
  expect("second sign-in", d->ask({"signin-code", h.cloud.issue_code()}),
         "signed-in 10001 logins 2 restores 1 startups 1 restored 0");
  expect("listing after the second sign-in", d->ask({"list", "13", "/e2e/made"}),
         "list 13 0 /e2e/made 1\te2e\\made\\moved.bin");
  // The driver has to be gone before the folder is scanned, or a file it was still working with
  // could be reported.
  expect_true("driver exit", d->quit());

  for (const auto& e : fs::recursive_directory_iterator(local / "dl")) {
    std::string ext = e.path().extension().string();
    if (ext == ".nimbo_tmp" || ext == ".cfg") diffs.push_back("left behind: " + e.path().string());
  }
  h.cloud.clear_faults();
  return diffs;
}

// Batches go on until enough kills have landed, each batch first being run to completion or to its
// run cap. With at most 6 kills per batch, 20 kills take at least four batches; zero kills still
// run one.
soak_summary harness::run_soak(int kills, unsigned seed) {
  impl& h = *impl_;
  soak_summary s;
  std::mt19937 gen(seed);
  const fs::path base = h.root / "soak";
  const fs::path src = base / "src", dl = base / "dl", journal = base / "journal";
  fs::create_directories(src);
  fs::create_directories(dl);
  const std::string token = h.cloud.issue_token();
  // Downloads are slowed by the service, uploads by the client's own limit,
  // so that a kill lands in the middle of a transfer.
  constexpr uint64_t RATE = 6 * MIB;
  h.cloud.set_throttle(RATE);

  std::vector<planned> all;
  // Ids run on across batches, which keeps file names and journal entries distinct and lets the
  // final check treat ids outside 1000 to next_id - 1 as unplanned.
  int64_t next_id = 1000;
  int batch = 0;
  constexpr int KILLS_PER_BATCH = 6;
  constexpr int RUNS_PER_BATCH = 30;
  // Gives 1 MiB up to one byte short of 12 MiB. The same generator also draws the kill delays, so
  // the contents of later batches depend on how many runs earlier ones took, even with an equal
  // seed.
  auto size_of = [&] { return MIB + gen() % (11 * MIB); };

  while (true) {
    // A batch: two uploads and two downloads of 1 to 12 MiB.
    std::vector<planned> plan;
    for (int i = 0; i < 4; ++i) {
      planned p;
      p.id = next_id++;
      p.upload = i < 2;
      p.size = size_of();
      std::string bytes = random_bytes(p.size, gen);
      p.sha1 = nimbo_test::sha1_hex(bytes);
      std::string name = "b" + std::to_string(batch) + "_" + std::to_string(p.id) + ".bin";
      if (p.upload) {
        p.local_path = src / name;
        p.cloud_path = "/soak/up/" + name;
        nimbo_test::write_file(p.local_path, bytes);
      } else {
        p.local_path = dl / name;
        p.cloud_path = "/soak/from/" + name;
        h.cloud.put_file(p.cloud_path, bytes);
      }
      plan.push_back(p);
    }
    const fs::path plan_file = base / ("plan" + std::to_string(batch));
    {
      // The enclosing block closes the stream, so the plan is fully written before a driver reads
      // it. Restarted drivers get this same file, with the same ids.
      std::ofstream out(plan_file);
      for (const auto& p : plan)
        out << (p.upload ? join_tabs({"upload", std::to_string(p.id), p.local_path.string(), p.cloud_path})
                         : join_tabs({"download", std::to_string(p.id), p.cloud_path, p.local_path.string(),
                                      std::to_string(p.size)}))
            << "\n";
    }
    all.insert(all.end(), plan.begin(), plan.end());

    int batch_kills = 0;
    // Failed sign-ins, kills and hangs use up runs too. Whatever is unfinished when the cap is
    // reached shows up as lost at the end.
    for (int run = 0; run < RUNS_PER_BATCH; ++run) {
      auto d = h.start_driver(journal);
      std::string in = d->ask({"signin-token", token, "10001"}, 60s);
      if (in.rfind("signed-in ", 0) != 0) {
        s.notes.push_back("sign-in failed: " + in);
        d->kill9();
        continue;
      }
      // The answer is read here and dropped; left in the pipe, it would be taken for the plan's
      // answer below.
      d->ask({"limits", "0", std::to_string(RATE)});
      d->send({"plan", plan_file.string()});
      const bool kill_now = s.kills < kills && batch_kills < KILLS_PER_BATCH;
      // A kill comes 100 to 2499 ms after the plan is sent. If the plan finishes sooner, the run
      // ends normally and no kill is counted.
      auto limit = kill_now ? std::chrono::milliseconds(100 + gen() % 2400) : std::chrono::milliseconds(300s);
      auto answer = d->read_line(limit);
      if (!answer && kill_now) {
        d->kill9();
        ++s.kills;
        ++batch_kills;
        if (h.verbose) std::cerr << "kill " << s.kills << " after " << limit.count() << " ms\n";
        continue;
      }
      if (!answer) {
        s.notes.push_back("driver hung in batch " + std::to_string(batch));
        d->kill9();
        continue;
      }
      if (!d->quit()) s.notes.push_back("driver exit failed in batch " + std::to_string(batch));
      if (answer->rfind("plan-done", 0) != 0) s.notes.push_back("plan: " + *answer);
      // Any other answer leads to a new driver with the same plan.
      if (answer->find(" failed 0") != std::string::npos) break;
    }
    ++batch;
    if (s.kills >= kills) break;
  }
  h.cloud.clear_faults();

  // The journal: per run, the ids that reported success.
  std::set<int64_t> succeeded;
  {
    std::ifstream in(journal);
    std::string line;
    // Counts successes since the last "run" line. A transfer done again after a restart is
    // therefore no duplicate.
    std::map<int64_t, int> in_run;
    while (std::getline(in, line)) {
      if (line == "run") {
        in_run.clear();
        continue;
      }
      std::istringstream words(line);
      int64_t id = 0;
      std::string kind;
      int code = -1;
      // Skips failures and lines that do not parse, such as "1003 download" with its code missing.
      if (!(words >> id >> kind >> code) || code != 0) continue;
      succeeded.insert(id);
      // Testing for exactly 2 counts an id once per run, even if it is reported a third time.
      if (++in_run[id] == 2) {
        ++s.duplicated;
        s.notes.push_back("reported done twice in one run: " + std::to_string(id));
      }
    }
  }

  std::set<std::string> planned_cloud, planned_local;
  for (const auto& p : all) {
    ++s.transfers;
    std::optional<std::string> bytes = p.upload ? h.cloud.read_file(p.cloud_path) : read_local(p.local_path);
    // A missing file has no bytes and so is not identical; its note then reads "content differs".
    const bool identical = bytes && nimbo_test::sha1_hex(*bytes) == p.sha1;
    if (identical && succeeded.count(p.id)) {
      s.bytes_verified += p.size;
    } else {
      ++s.lost;
      s.notes.push_back("lost " + std::to_string(p.id) + (identical ? " (never reported done)" : " (content differs)"));
    }
    (p.upload ? planned_cloud : planned_local).insert(p.upload ? p.cloud_path : p.local_path.string());
  }
  for (int64_t id : succeeded)
    if (id < 1000 || id >= next_id) {
      ++s.duplicated;
      s.notes.push_back("an unplanned transfer reported done: " + std::to_string(id));
    }
  // extension() gives just the last suffix, so "b0_1002.bin.cfg" counts as temporary while
  // "b0_1002.bin" does not.
  auto is_temporary = [](const fs::path& p) { return p.extension() == ".nimbo_tmp" || p.extension() == ".cfg"; };
  for (const fs::path& folder : {dl, src})
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      if (is_temporary(e.path())) {
        ++s.temporary_files;
        s.notes.push_back("left behind: " + e.path().string());
      } else if (folder == dl && !planned_local.count(e.path().string())) {
        ++s.duplicated;
        s.notes.push_back("extra file on disk: " + e.path().string());
      }
    }
  // The folder may be absent if no upload ever arrived; iterating over it would then throw.
  if (auto up = h.cloud.local_path("/soak/up"); up && fs::exists(*up))
    for (const auto& e : fs::recursive_directory_iterator(*up)) {
      if (!e.is_regular_file()) continue;
      // Rebuilds the service path with forward slashes, for example "/soak/up/b0_1000.bin", so
      // that it compares equal to the planned one.
      std::string cloud_path = "/soak/up/" + fs::relative(e.path(), *up).generic_string();
      if (!planned_cloud.count(cloud_path)) {
        ++s.duplicated;
        s.notes.push_back("extra file on the service: " + cloud_path);
      }
    }
  return s;
}

}  // namespace e2e
