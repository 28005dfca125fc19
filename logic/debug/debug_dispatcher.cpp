/*
 * Runs the network check as a numbered sequence. start() prepares files, probes and the report,
 * then each timer tick calls run_step(), which starts the step in m_step unless m_in_progress
 * shows one still waiting. The probes answer through the on_... callbacks, which call next_step()
 * to move on, and pass their records through append_record() to the writer. The last step waits
 * for the writer to catch up, hands over the report and calls stop(), the same cleanup that a
 * client's early stop uses.
 */
#include "logic/debug/debug_dispatcher.h"

#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/assert.h"
#include "framework/path_util.h"
#include "framework/setting.h"
#include "logic/debug/diagnosis_files.h"
#include "logic/dispatcher/task_dispatcher.h"
#include "logic/multi_http_manager.h"
#include "logic/nimbo_logic.h"
#include "logic/protocol/handler_pools.h"
#include "platform/install_config.h"
#include "platform/text.h"

namespace logic {

namespace {

task_dispatcher* scheduler() { return framework::singleton_ex<task_dispatcher>::instance(); }

// The host of the test downloads: the installation's diagnosis host, else
// its API host.
std::string diagnosis_host() {
  std::optional<std::string> host =
      platform::current_install_config().value(platform::INSTALL_SECTION, platform::INSTALL_DIAGNOSIS_HOST);
  return host && !host->empty() ? *host : install_value(platform::INSTALL_API_HOST);
}

// The client id held by the task dispatcher comes first; the installation's key serves when there
// is no dispatcher or its id is empty.
std::u16string app_key() {
  task_dispatcher* d = scheduler();
  std::u16string key = d ? d->get_client_id() : std::u16string();
  return key.empty() ? platform::utf8_to_utf16(install_value(platform::INSTALL_APP_KEY)) : key;
}

}  // namespace

debug_dispatcher::debug_dispatcher() = default;

// The writer holds a pointer to m_doc, which is declared after it and so destroyed before it.
// Releasing the writer here ends that use in time. A second call after shutdown finds nothing left
// to do.
debug_dispatcher::~debug_dispatcher() { release_handlers(); }

void debug_dispatcher::init() {
  IAsynFrame* frame = framework::asyn_io_frame::instance()->frame();
  // Removes a timer left by an earlier init(), so that two do not tick under the same id.
  frame->KillTimer(timer_sink(), TIMER_ID);
  m_timer = SUCCEEDED(framework::asyn_io_frame::instance()->set_timer(this, TIMER_ID, TIMER_MS, true));
}

void debug_dispatcher::release_handlers() {
  // The timer goes first, so no tick can start a step on a probe being released. stop() comes next
  // because it detaches the probes through the pointers that are reset below.
  if (m_timer) framework::asyn_io_frame::instance()->frame()->KillAllTimers(timer_sink());
  m_timer = false;
  stop();
  m_writer.reset();
  m_info.reset();
  m_put.reset();
  m_download.reset();
  m_page.reset();
  m_multipart.reset();
  m_delete_simple.reset();
  m_delete_complex.reset();
}

// Probes are made for each check, so that each sees the hosts of the
// installation and settings as they are then.
void debug_dispatcher::make_probes() {
  std::string api_host;
  uint16_t api_port = 80;
  get_api_server(api_host, api_port);
  m_info = std::make_unique<cmd_nimbo_info_detect_handler>(this, "[get_info]", "GET", true, api_host,
                                                           "/2/account/info", api_port);
  m_put = std::make_unique<cmd_nimbo_files_post_detect_handler>(this, install_value(platform::INSTALL_UPLOAD_HOST),
                                                                "/2/files_put", 80);
  m_download = std::make_unique<http_download_detect_handler>(this);
  m_page = std::make_unique<cmd_net_access_handler>(this, "[login]", "GET", true,
                                                    install_value(platform::INSTALL_OAUTH_HOST), "/oauth2/authorize",
                                                    443);
  m_multipart = std::make_unique<big_upload_task_detect>(this, this, m_upload_file_complex, CLOUD_TEST_FILE_2);
  // The delete handlers are kept between checks, since one may still be busy with the previous
  // check's file; steps 2 and 5 look at m_busy for that reason.
  if (!m_delete_simple) m_delete_simple.reset(new_delete_handler());
  if (!m_delete_complex) m_delete_complex.reset(new_delete_handler());
  if (!m_writer) m_writer = std::make_unique<detect_writer>(&m_doc, this);
}

void debug_dispatcher::start() {
  if (m_running) return;
  std::u16string folder = diagnosis_folder();
  m_download_file_1 = framework::join_path(folder, DOWNLOAD_TEST_FILE_1);
  m_download_file_2 = framework::join_path(folder, DOWNLOAD_TEST_FILE_2);
  m_upload_file_simple = framework::join_path(folder, UPLOAD_TEST_FILE_1);
  m_upload_file_complex = framework::join_path(folder, UPLOAD_TEST_FILE_2);
  // Needs the paths set above, because the multipart probe takes its local path when it is made.
  make_probes();
  // Clears what an interrupted check may have left under the same names before new files are
  // written.
  delete_test_files();
  make_test_files();
  // The value identifies this opening of the report; on_records_written() compares it, so a late
  // notice from an earlier check is ignored.
  m_opening = m_doc.open(folder);
  m_writer->begin(m_opening, framework::setting_string("ping_program", "debug_setting", "ping"));
  m_uploaded_simple = m_uploaded_complex = false;
  m_step = 1;
  m_in_progress = false;
  m_running = true;
}

void debug_dispatcher::stop() {
  if (!m_running) return;
  // No result of what is cut off here reaches us.
  if (m_info) {
    // Each listener is cleared before its abort, so a result raised by the abort cannot move the
    // check on.
    m_info->m_notify = nullptr;
    m_info->abort();
  }
  if (m_put) {
    m_put->m_notify = nullptr;
    m_put->abort();
  }
  if (m_download) {
    m_download->m_events = nullptr;
    if (multi_http_manager* engine = multi_http_manager::instance()) engine->cancel_request(m_download.get());
  }
  if (m_page) {
    m_page->m_notify = nullptr;
    m_page->abort();
  }
  if (m_multipart) m_multipart->stop();
  m_step = 0;
  m_in_progress = false;
  // From here append_record() drops records. The writer is then abandoned before the document it
  // writes to is closed.
  m_running = false;
  if (m_writer) m_writer->abandon();
  m_doc.close();
  delete_test_files();
  remove_cloud_test_files();
}

void debug_dispatcher::remove_cloud_test_files() {
  // The flags are set when an upload step starts, not when it succeeds, so a cut-off upload is
  // deleted too. A check stopped at step 3 deletes only CLOUD_TEST_FILE_1.
  if (m_uploaded_simple && m_delete_simple) {
    m_delete_simple->m_notify = this;
    m_delete_simple->send(CLOUD_TEST_FILE_1);
  }
  if (m_uploaded_complex && m_delete_complex) {
    m_delete_complex->m_notify = this;
    m_delete_complex->send(CLOUD_TEST_FILE_2);
  }
  m_uploaded_simple = m_uploaded_complex = false;
}

void debug_dispatcher::delete_test_files() {
  for (const std::u16string* path : {&m_download_file_1, &m_download_file_2, &m_upload_file_simple,
                                     &m_upload_file_complex})
    if (!path->empty()) framework::delete_path(*path);
}

void debug_dispatcher::make_test_files() {
  write_test_file(m_upload_file_simple);
  write_test_file(m_upload_file_complex);
}

void debug_dispatcher::on_timer(uint32_t id) {
  if (id != TIMER_ID) framework::raise_assert("0", "release_assert", __FILE__, __LINE__);
  // The timer runs from init() on, so ticks between checks end here.
  if (m_running) run_step();
}

void debug_dispatcher::append_record(const detect_content_mgr& record) {
  if (m_running && m_writer) m_writer->add(record);
}

void debug_dispatcher::send_download(const char* method, const std::u16string& local_path) {
  m_download->m_events = this;
  // The method goes into the query as it stands, so it must need no escaping.
  m_download->send_url("http://" + diagnosis_host() + "/perf/check_download.php?method=" + method, local_path);
}

void debug_dispatcher::run_step() {
  switch (m_step) {
    case 1:
      // If an answer comes 2300 ms after the tick that started a step, the ticks at 1000 and 2000
      // ms return here and the one at 3000 ms starts the next step.
      if (m_in_progress) return;
      m_in_progress = true;
      m_info->m_notify = this;
      m_info->send();
      return;
    case 2: {
      // The previous check's delete of this name must not land after the upload.
      if (m_in_progress || m_delete_simple->m_busy) return;
      m_in_progress = true;
      m_uploaded_simple = true;
      framework::path_info info;
      if (!framework::get_path_info(m_upload_file_simple, info)) {
        // With no readable file nothing is sent; a failure is recorded and the result handler is
        // called directly, so the check still goes on to step 3.
        m_put->record_failure_without_request(ERROR_LOCAL_FILE_UNREADABLE);
        on_put_file_result(failed_file_result<file_result>(CLOUD_TEST_FILE_1, ERROR_LOCAL_FILE_UNREADABLE));
        return;
      }
      m_put->m_notify = this;
      m_put->send(CLOUD_TEST_FILE_1, m_upload_file_simple, info.size);
      return;
    }
    case 3:
      if (m_in_progress) return;
      m_in_progress = true;
      send_download("direct", m_download_file_1);
      return;
    case 4:
      if (m_in_progress) return;
      m_in_progress = true;
      send_download("cdn", m_download_file_2);
      return;
    case 5:
      if (m_in_progress || m_delete_complex->m_busy) return;
      // Set before run(), which can end at once, for example when the test file is missing.
      // next_step() then clears the flag inside the call, and setting it afterwards would block
      // step 6.
      m_in_progress = true;
      m_uploaded_complex = true;
      m_multipart->run();
      return;
    case 6:
      if (m_in_progress) return;
      m_in_progress = true;
      m_page->m_notify = this;
      m_page->send(app_key(), install_value(platform::INSTALL_REDIRECT_URI));
      return;
    case 7:
      // The report is read once the writer has written every record.
      if (m_in_progress) return;
      m_in_progress = true;
      m_writer->mark();
      return;
    default:
      return;
  }
}

void debug_dispatcher::next_step(int32_t from, int32_t to) {
  // A result counts only for the step that waits for it: next_step(2, 3) does nothing once m_step
  // is 4 or the check has stopped.
  if (!m_running || m_step != from) return;
  m_step = to;
  m_in_progress = false;
}

void debug_dispatcher::on_info_result(int32_t, const account_info&) { next_step(1, 2); }

void debug_dispatcher::on_net_access_result(int32_t) { next_step(6, 7); }

void debug_dispatcher::on_put_file_result(const file_result&) { next_step(2, 3); }

void debug_dispatcher::on_download_finished(int32_t, const std::u16string& path) {
  // One handler serves both downloads, so the path must match as well as the step; a late end of
  // the first file cannot finish step 4.
  if (m_step == 3 && path == m_download_file_1)
    next_step(3, 4);
  else if (m_step == 4 && path == m_download_file_2)
    next_step(4, 5);
}

void debug_dispatcher::on_multipart_probe_end(bool) { next_step(5, 6); }

void debug_dispatcher::on_records_written(uint32_t opening) {
  if (!m_running || m_step != 7 || opening != m_opening) return;
  // The report must be read before stop(), which closes the document.
  report_done();
  stop();
}

void debug_dispatcher::report_done() {
  std::u16string text = platform::utf8_to_utf16(m_doc.read_all());
  task_dispatcher* d = scheduler();
  // Without a dispatcher or its logic object there is nobody to tell, and the text is dropped.
  if (CNimboLogic* logic = d ? d->logic() : nullptr) logic->raise_net_check_report(text);
}

}  // namespace logic
