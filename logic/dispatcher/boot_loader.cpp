/*
 * Reads the unfinished uploads and downloads once and hands them to the rest of the program.
 * wake() starts the thread and signals it, run() fills a heap object and posts it, and
 * on_message() enters the records before it tells the client. The object belongs to whoever holds
 * the message last: on_message(), on_message_release() or, when the post fails, run() itself.
 */
#include "logic/dispatcher/boot_loader.h"

#include "framework/path_util.h"
#include "logic/dispatcher/task_dispatcher.h"
#include "logic/download_record_cache.h"
#include "logic/file_cache.h"
#include "logic/nimbo_logic.h"
#include "logic/store/sync_database.h"
#include "platform/text.h"

namespace logic {

namespace {
constexpr int32_t MSG_RESTORED = 0;
}  // namespace

boot_loader::boot_loader() : m_sender(new framework::asyn_message_sender(this)) {}

boot_loader::~boot_loader() {
  // The thread ends first (it may be posting its result); detaching then
  // drops a result still queued (on_message_release frees it).
  m_running = false;
  stop_and_wait();
  delete m_sender;
  m_sender = nullptr;
}

void boot_loader::wake() {
  if (m_loaded) return;
  // The exchange lets one caller start the thread while it runs. The event may be set before the
  // thread waits on it, as it stays set until then.
  if (!m_running.exchange(true)) start();
  m_wake.set();
}

void boot_loader::run() {
  platform::event* events[] = {&stop_event(), &m_wake};
  // Index 1 is m_wake; a stop or a failed wait ends the thread with nothing read.
  if (platform::wait_for_events(events, false, platform::INFINITE_WAIT) != platform::WAIT_OBJECT_0 + 1) return;
  m_wake.reset();
  auto* found = new restored;
  if (SyncDatabase* db = SyncDatabase::instance()) {
    db->use_task_store([&](file_record& s) {
      s.load_commit_tasks(&found->uploads);
      s.load_update_tasks(&found->downloads);
      return true;
    });
  }
  // After a failed post m_loaded stays false, so a later wake() reads again.
  if (FAILED(m_sender->post(MSG_RESTORED, found, 0))) delete found;
  m_running = false;
}

void boot_loader::on_message(int32_t type, void* payload, int32_t) {
  if (type != MSG_RESTORED) return;
  auto* found = static_cast<restored*>(payload);
  // Renumbering changes the entry in the list itself, so the client is given the ids under which
  // the records are kept.
  for (upload_record& r : found->uploads) add_upload_record(r);
  if (download_record_cache* cache = download_record_cache::instance()) {
    for (const update_task_row& row : found->downloads) {
      // A row whose file name the cache would refuse later is left out now.
      download_record d;
      if (!make_download_record(row.task_id, row.cloud_path, row.local_path, row.file_size, d)) continue;
      d.md5 = platform::utf16_to_utf8(row.md5);
      d.sha1 = platform::utf16_to_utf8(row.sha1);
      cache->add(d);
    }
  }
  CNimboLogic* logic = m_dispatcher ? m_dispatcher->logic() : nullptr;
  if (logic) logic->raise_restore_list(&found->uploads, &found->downloads);
  m_loaded = true;
  if (logic) logic->raise_startup_done(0);
  delete found;
}

void boot_loader::on_message_release(int32_t type, void* payload, int32_t) {
  if (type == MSG_RESTORED) delete static_cast<restored*>(payload);
}

std::optional<upload_record> boot_loader::find_upload_record(int64_t task_id) const {
  auto it = m_records.find(task_id);
  if (it == m_records.end()) return std::nullopt;
  return it->second;
}

std::optional<upload_record> boot_loader::find_upload_record_by_path(const std::u16string& local_path) const {
  // The map is ordered by id, so among several records of one path the lowest id is found.
  for (const auto& [id, r] : m_records)
    if (framework::compare_no_case(r.m_local_path, local_path) == 0) return r;
  return std::nullopt;
}

void boot_loader::add_upload_record(upload_record& record) {
  // With ids 3 and 7 held, a second 3 becomes 8; the last key of the map is the largest.
  if (!m_records.empty() && m_records.count(record.m_task_id)) record.m_task_id = m_records.rbegin()->first + 1;
  // A record whose init answer does not parse is not entered here, whereas put_upload_record()
  // stores it regardless.
  if (record.parse_init_result()) m_records[record.m_task_id] = record;
}

void boot_loader::put_upload_record(upload_record record) {
  record.parse_init_result();
  m_records[record.m_task_id] = std::move(record);
}

bool boot_loader::remove_upload_record(int64_t task_id) { return m_records.erase(task_id) > 0; }

}  // namespace logic
