// Update workers for the dialog's tests: threads that run what the test
// scripts for them, with the stop flags the real workers have.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "updater/download_dialog.h"

namespace updater_test {

using namespace updater;

// Workers whose threads run what the test scripts for them.
class scripted_workers : public update_workers {
 public:
  using download_script = std::function<void(const ProgressCallback&, const std::atomic<bool>& stop)>;
  using install_script =
      std::function<void(const UnzipProgress&, const std::function<void(bool)>&, const std::atomic<bool>& stop)>;

  download_script on_download;
  install_script on_install;
  std::vector<std::string> log;

  void start_download(const std::string& source, const std::string&, ProgressCallback report) override {
    log.push_back("download " + source);
    stop_download_ = false;
    download_ = std::thread([this, report] { on_download(report, stop_download_); });
  }
  void start_install(const std::string&, const UpdateJob& job, UnzipProgress unpack,
                     std::function<void(bool)> done) override {
    log.push_back("install " + job.version);
    stop_install_ = false;
    install_ = std::thread([this, unpack, done] { on_install(unpack, done, stop_install_); });
  }
  void stop_download() override {
    stop_download_ = true;
    if (download_.joinable()) download_.join();
  }
  void stop_install() override {
    stop_install_ = true;
    if (install_.joinable()) {
      install_.join();
      log.push_back("install stopped");
    }
  }
  void join() override {
    if (download_.joinable()) download_.join();
    if (install_.joinable()) install_.join();
  }
  ~scripted_workers() override { join(); }

 private:
  std::atomic<bool> stop_download_{false}, stop_install_{false};
  std::thread download_, install_;
};

}  // namespace updater_test
