// The network check: on the client's request it runs seven steps against
// the service, one exchange each and at most one step per tick of its own
// 1000 ms timer, whatever the previous one answered:
//   1 account information   2 simple upload of a test file
//   3 direct test download   4 test download through the CDN
//   5 multipart upload of a test file   6 the sign-in page
//   7 the report's text to the client (OnNetCheckReport), then the end.
// Each exchange leaves one record in the report file "net_detect_pc" (the
// writer thread pings and writes them). The check ends at step 7 or at the
// client's stop; either way the report, the local test files and the two
// test files it uploaded into the user's cloud root are deleted.
//
// A process singleton, made at the logic's start; nothing runs until the
// first check. Frame thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/asyn_frame/timeout_handler.h"
#include "framework/com_utility/singleton.h"
#include "logic/debug/big_upload_task_detect.h"
#include "logic/debug/detect_doc.h"
#include "logic/debug/detect_probes.h"
#include "logic/debug/detect_writer.h"
#include "logic/protocol/cmd_nimbo_fileops.h"

namespace logic {

// Names of the check's test files, local and in the cloud root.
inline constexpr char16_t DOWNLOAD_TEST_FILE_1[] = u"云帆下载测试1.txt";
inline constexpr char16_t DOWNLOAD_TEST_FILE_2[] = u"云帆下载测试2.txt";
inline constexpr char16_t UPLOAD_TEST_FILE_1[] = u"云帆上传测试1.txt";
inline constexpr char16_t UPLOAD_TEST_FILE_2[] = u"云帆上传测试2.txt";
inline constexpr char16_t CLOUD_TEST_FILE_1[] = u"/云帆上传测试1";
inline constexpr char16_t CLOUD_TEST_FILE_2[] = u"/云帆上传测试2";

class debug_dispatcher : public framework::singleton_ex<debug_dispatcher>,
                         public framework::timeout_handler,
                         public detect_record_sink,
                         public cmd_nimbo_info_result,
                         public cmd_net_access_result,
                         public put_file_result_notify,
                         public download_event_handler,
                         public big_upload_task_detect::owner,
                         public detect_writer::listener,
                         public cmd_delete_result {
 public:
  static constexpr uint32_t TIMER_ID = 0;
  static constexpr uint32_t TIMER_MS = 1000;

  debug_dispatcher();
  ~debug_dispatcher() override;

  // At the logic's start: the timer.
  void init();
  // At the logic's shutdown: the timer, the probes, the writer.
  void release_handlers();

  void start();
  void stop();
  bool is_running() const { return m_running; }
  int32_t step() const { return m_step; }

  void on_timer(uint32_t id) override;
  void append_record(const detect_content_mgr& record) override;

  void on_info_result(int32_t code, const account_info& info) override;
  void on_net_access_result(int32_t code) override;
  void on_put_file_result(const file_result& result) override;
  void on_put_file_read_error(const std::u16string&, uint32_t) override {}
  void on_put_file_progress(uint64_t) override {}
  void on_download_progress(int64_t) override {}
  void on_download_size(int64_t) override {}
  void on_download_file_info(int64_t, const std::string&, const std::string&) override {}
  void on_download_finished(int32_t code, const std::u16string& path) override;
  void on_multipart_probe_end(bool succeeded) override;
  void on_records_written(uint32_t opening) override;
  void on_delete_result(const std::u16string&, int32_t) override {}

 private:
  void make_probes();
  void run_step();
  void next_step(int32_t from, int32_t to);
  void report_done();
  void delete_test_files();
  void make_test_files();
  void send_download(const char* method, const std::u16string& local_path);
  void remove_cloud_test_files();

  std::unique_ptr<cmd_nimbo_info_detect_handler> m_info;
  std::unique_ptr<cmd_nimbo_files_post_detect_handler> m_put;
  std::unique_ptr<http_download_detect_handler> m_download;
  std::unique_ptr<cmd_net_access_handler> m_page;
  std::unique_ptr<big_upload_task_detect> m_multipart;
  // The deletes of the uploaded test files outlive their check.
  std::unique_ptr<cmd_nimbo_delete_handler> m_delete_simple;
  std::unique_ptr<cmd_nimbo_delete_handler> m_delete_complex;
  std::unique_ptr<detect_writer> m_writer;
  detect_doc m_doc;

  int32_t m_step = 0;
  bool m_in_progress = false;
  bool m_running = false;
  bool m_timer = false;
  uint32_t m_opening = 0;
  bool m_uploaded_simple = false;
  bool m_uploaded_complex = false;
  std::u16string m_download_file_1;
  std::u16string m_download_file_2;
  std::u16string m_upload_file_simple;
  std::u16string m_upload_file_complex;
};

}  // namespace logic
