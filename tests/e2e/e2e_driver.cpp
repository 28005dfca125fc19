// The client side of the end-to-end tests: one process that loads kdm.so
// from an install folder (and through it kframe.so and NimboLogic.so), as the
// client does, and runs the commands its controller writes to stdin, one per
// line, answering each with one line on stdout. The controller kills it with
// SIGKILL in the middle of transfers, so everything that has to outlive it
// goes to the journal: one line per finished transfer, appended and synced
// before the next event is looked at.
//
//   nimbo_e2e_driver <install folder> <users folder> <ca file> <journal>
//
// Commands (fields separated by tabs):
//   signin-code <code>           sign in as the client does after the browser
//   signin-token <token> <uid>   sign in with a stored token
//   limits <down> <up>           transfer speed limits, bytes per second
//   list|mkdir|delete <id> <path>
//   copy|move <id> <from> <to>
//   upload <id> <local> <cloud>
//   download <id> <cloud> <local> <size>
//   plan <file>                  restart what the sign-in restored, start the
//                                plan's transfers not yet in the journal, and
//                                wait for every one of them
//   quit
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logic/logic_interfaces.h"
#include "logic/store/file_record.h"
#include "logic/tests/logic_test_support.h"
#include "logic/upload_record.h"
#include "platform/text.h"
#include "tests/support/client_host.h"

namespace {

using namespace std::chrono_literals;

std::u16string wide(const std::string& s) { return platform::utf8_to_utf16(s); }
std::string narrow(const std::u16string& s) { return platform::utf16_to_utf8(s); }

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) out.push_back(field);
  return out;
}

// Appends one line and syncs it: a line the controller reads after a kill
// was written before the process died.
void append_synced(const std::string& file, const std::string& line) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::perror("journal");
  ::fsync(fd);
  ::close(fd);
}

struct transfer {
  std::string kind;  // "upload" or "download"
  int64_t id = 0;
  std::string a, b;  // upload: local, cloud; download: cloud, local
  int64_t size = 0;
};

// The recording sink, plus what the restore lists and a journal line for
// every transfer outcome.
class driver_sink : public logic_test::recording_sink {
 public:
  explicit driver_sink(std::string journal) : journal_(std::move(journal)) {}

  HRESULT OnRestoreList(const void* uploads, const void* downloads) override {
    {
      std::lock_guard g(mu_);
      if (uploads)
        for (const auto& r : *static_cast<const std::vector<logic::upload_record>*>(uploads))
          restored_.push_back({"upload", r.m_task_id, narrow(r.m_local_path), narrow(r.m_cloud_path), r.m_size});
      if (downloads)
        for (const auto& r : *static_cast<const std::vector<logic::update_task_row>*>(downloads))
          restored_.push_back({"download", r.task_id, narrow(r.cloud_path), narrow(r.local_path), r.file_size});
    }
    return recording_sink::OnRestoreList(uploads, downloads);
  }
  HRESULT OnUploadResult(int64_t id, int32_t error, BSTR path, const TaskDetail* detail) override {
    finished(id, "upload", error);
    return recording_sink::OnUploadResult(id, error, path, detail);
  }
  HRESULT OnDownloadResult(int64_t id, int32_t error, BSTR local_path) override {
    finished(id, "download", error);
    return recording_sink::OnDownloadResult(id, error, local_path);
  }

  std::vector<transfer> restored() {
    std::lock_guard g(mu_);
    return restored_;
  }
  // Outcomes of transfers by id, in order of arrival.
  std::map<int64_t, std::vector<int32_t>> outcomes() {
    std::lock_guard g(mu_);
    return outcomes_;
  }

 private:
  void finished(int64_t id, const char* kind, int32_t error) {
    append_synced(journal_, std::to_string(id) + " " + kind + " " + std::to_string(error));
    std::lock_guard g(mu_);
    outcomes_[id].push_back(error);
  }

  std::string journal_;
  std::mutex mu_;
  std::vector<transfer> restored_;
  std::map<int64_t, std::vector<int32_t>> outcomes_;
};

class driver {
 public:
  driver(std::string users, std::string journal) : users_(std::move(users)), journal_(journal), sink_(journal) {}

  // 0 once the logic runs; else the exit status, with the reason on stderr.
  int open(const std::string& install, const std::string& ca) {
    if (std::string failed = host_.load(install); !failed.empty()) {
      std::fprintf(stderr, "%s\n", failed.c_str());
      return 3;
    }
    host_.set_string("init_setting", "ca_file", ca);
    host_.set_int("init_setting", "enable_https", 1);
    if (std::string failed = host_.start(&sink_); !failed.empty()) {
      std::fprintf(stderr, "%s\n", failed.c_str());
      return 4;
    }
    logic_ = host_.logic();
    return 0;
  }

  void close() { host_.close(); }

  // One command; returns its answer line.
  std::string run(const std::vector<std::string>& f) {
    const std::string& op = f[0];
    auto id = [&] { return std::stoll(f.at(1)); };
    if (op == "signin-code") return sign_in_with_code(f.at(1));
    if (op == "signin-token") return sign_in(f.at(1), f.at(2), "3600");
    if (op == "limits") {
      logic_->SetSpeedLimits(std::stoi(f.at(1)), std::stoi(f.at(2)));
      logic_->ResumeAll(0);  // setting limits pauses what runs
      return "ok";
    }
    if (op == "list") {
      std::string line =
          call("list " + f.at(1) + " ", [&] { logic_->ListFolder(id(), wide(f.at(2)).c_str(), 0, 0, nullptr, nullptr); });
      return line + names();
    }
    if (op == "mkdir") return call("create " + f.at(1) + " ", [&] { logic_->CreateFolder(id(), wide(f.at(2)).c_str()); });
    if (op == "delete") return call("delete " + f.at(1) + " ", [&] { logic_->Delete(id(), wide(f.at(2)).c_str()); });
    if (op == "copy")
      return call("copy " + f.at(1) + " ", [&] { logic_->Copy(id(), wide(f.at(2)).c_str(), wide(f.at(3)).c_str()); });
    if (op == "move")
      return call("move " + f.at(1) + " ", [&] { logic_->Move(id(), wide(f.at(2)).c_str(), wide(f.at(3)).c_str()); });
    if (op == "upload")
      return call("upload " + f.at(1) + " ",
                  [&] { logic_->Upload(id(), wide(f.at(2)).c_str(), wide(f.at(3)).c_str()); });
    if (op == "download")
      return call("download " + f.at(1) + " ", [&] {
        logic_->Download(id(), wide(f.at(2)).c_str(), wide(f.at(3)).c_str(), std::stoll(f.at(4)));
      });
    if (op == "plan") return run_plan(f.at(1));
    return "error unknown command " + op;
  }

 private:
  // Starts something and waits for the first new event that starts with
  // `prefix`. The last listing's entries are read after it, on this thread,
  // while no other call runs.
  template <class Start>
  std::string call(const std::string& prefix, Start start, std::chrono::seconds limit = 120s) {
    size_t seen = sink_.events().size();
    start();
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto events = sink_.events();
      for (size_t i = seen; i < events.size(); ++i)
        if (events[i].rfind(prefix, 0) == 0) return events[i];
      std::this_thread::sleep_for(5ms);
    }
    return "timeout " + prefix;
  }
  std::string names() {
    std::string out;
    for (const auto& e : sink_.last_entries) out += "\t" + logic_test::text(e.path);
    return out;
  }
  size_t count_events(const std::string& prefix) {
    size_t n = 0;
    for (const auto& e : sink_.events()) n += e.rfind(prefix, 0) == 0;
    return n;
  }

  std::string sign_in_with_code(const std::string& code) {
    std::string line = call("login ", [&] { logic_->LoginWithCode(wide(code).c_str()); }, 30s);
    // "login <error> <token> <uid> <expire>"
    std::istringstream in(line);
    std::string word, error, token, uid, expire;
    in >> word >> error >> token >> uid >> expire;
    if (word != "login" || error != "0") return "error " + line;
    return sign_in(token, uid, expire);
  }

  // Opens the user's folder and signs in. The loader restores once per
  // process: a later sign-in gets no second restore, so it waits for none.
  std::string sign_in(const std::string& token, const std::string& uid, const std::string& expire) {
    if (logic_->SetUserFolder(wide(users_).c_str(), wide(uid).c_str()) != 0) return "error user folder";
    const bool first = count_events("startup ") == 0;
    logic_->Login(wide(token).c_str(), std::stoll(uid), wide(expire).c_str());
    if (first) {
      auto end = std::chrono::steady_clock::now() + 30s;
      while (count_events("startup ") == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    } else {
      std::this_thread::sleep_for(1s);  // time for an event that must not come
    }
    return "signed-in " + uid + " logins " + std::to_string(count_events("login ")) + " restores " +
           std::to_string(count_events("restore")) + " startups " + std::to_string(count_events("startup ")) +
           " restored " + std::to_string(sink_.restored().size());
  }

  // Reads the plan; lines as the upload and download commands.
  static std::vector<transfer> read_plan(const std::string& file) {
    std::vector<transfer> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      auto f = split_tabs(line);
      if (f.size() >= 4 && f[0] == "upload") out.push_back({"upload", std::stoll(f[1]), f[2], f[3], 0});
      if (f.size() >= 5 && f[0] == "download")
        out.push_back({"download", std::stoll(f[1]), f[2], f[3], std::stoll(f[4])});
    }
    return out;
  }
  // Ids the journal already has a success for.
  std::set<int64_t> journal_done() {
    std::set<int64_t> done;
    std::ifstream in(journal_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      int64_t id = 0;
      std::string kind;
      int32_t code = -1;
      if (words >> id >> kind >> code && code == 0) done.insert(id);
    }
    return done;
  }

  void start(const transfer& t, bool restored) {
    if (t.kind == "upload")
      logic_->Upload(t.id, wide(t.a).c_str(), wide(t.b).c_str());
    else if (restored)
      logic_->ResumeDownload(t.id, wide(t.a).c_str(), wide(t.b).c_str());
    else
      logic_->Download(t.id, wide(t.a).c_str(), wide(t.b).c_str(), t.size);
  }

  std::string run_plan(const std::string& file) {
    append_synced(journal_, "run");
    const std::set<int64_t> done = journal_done();
    std::set<int64_t> started;
    int restarted = 0;
    for (const transfer& t : sink_.restored()) {
      if (!started.insert(t.id).second) continue;
      start(t, true);
      ++restarted;
    }
    for (const transfer& t : read_plan(file)) {
      if (done.count(t.id) || started.count(t.id)) continue;
      started.insert(t.id);
      start(t, false);
    }
    // Every started transfer reports once; a failure is left to the next run.
    auto end = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < end) {
      auto outcomes = sink_.outcomes();
      size_t reported = 0, failed = 0;
      for (int64_t id : started) {
        auto it = outcomes.find(id);
        if (it == outcomes.end()) continue;
        ++reported;
        failed += it->second.back() != 0;
      }
      if (reported == started.size())
        return "plan-done restarted " + std::to_string(restarted) + " started " + std::to_string(started.size()) +
               " failed " + std::to_string(failed);
      std::this_thread::sleep_for(10ms);
    }
    return "timeout plan";
  }

  std::string users_;
  std::string journal_;
  driver_sink sink_;
  nimbo_test::client_host host_;
  INimboLogic2* logic_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: nimbo_e2e_driver <install> <users> <ca file> <journal>\n");
    return 2;
  }
  driver d(argv[2], argv[4]);
  if (int rc = d.open(argv[1], argv[3]); rc != 0) return rc;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto f = split_tabs(line);
    if (f.empty()) continue;
    if (f[0] == "quit") break;
    std::string answer;
    try {
      answer = d.run(f);
    } catch (const std::exception& e) {
      answer = std::string("error ") + e.what();
    }
    std::cout << answer << std::endl;
  }
  d.close();
  return 0;
}
