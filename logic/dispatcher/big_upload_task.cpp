/*
 * Drives one multipart upload as a state machine: start() runs the step that m_state names, and
 * the step's answer arrives in a callback that picks the next state. The callback then either
 * posts a message that calls start() again or sets m_next_run_tick for a later try. m_retry_count
 * is one counter shared by the steps and reloaded as they succeed. The finish methods delete the
 * task, so a caller must return without touching a member after them. The record is kept both in
 * the database and in boot_loader, which is how a later task finds an earlier upload.
 */
#include "logic/dispatcher/big_upload_task.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "framework/path_util.h"
#include "framework/setting.h"
#include "logic/dispatcher/boot_loader.h"
#include "logic/dispatcher/task_dispatcher.h"
#include "logic/dispatcher/upload_task.h"
#include "logic/nimbo_logic.h"
#include "logic/protocol/handler_pools.h"
#include "logic/store/file_record.h"
#include "logic/store/sync_database.h"
#include "platform/install_config.h"
#include "platform/text.h"

namespace logic {

namespace {

constexpr int32_t MSG_CONTINUE = 0;

int32_t setting(const char* key, int32_t def) { return framework::setting_int(key, "task_setting_oru", def); }

// A negative setting counts as no delay; cast directly it would become a huge unsigned wait.
uint32_t delay_of(int32_t ms) { return ms > 0 ? static_cast<uint32_t>(ms) : 0u; }

// Hex digests as the service and the hashing write them, in either case.
bool same_digest(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// m_record is built from m_path because cloud_path has already been moved into the base class.
big_upload_task::big_upload_task(task_dispatcher* d, int64_t id, std::u16string cloud_path, std::u16string local_path,
                                 bool unrecorded)
    : cmd_task(id, std::move(cloud_path)),
      m_dispatcher(d),
      m_storage_host(platform::utf8_to_utf16(install_value(platform::INSTALL_STORAGE_HOST))),
      m_record(id, std::move(local_path), m_path),
      m_retry_count_setting(setting("big_upload_retry_count", 3)),
      m_retry_delay(setting("big_upload_retry_delay_timeout", 5000)),
      m_merge_retry_count(setting("upload_merge_retry_count", 6)),
      m_merge_retry_delay(setting("upload_merge_retry_delay_timeout", 30000)),
      m_check_retry_count(setting("upload_check_retry_count", 3)),
      m_unrecorded(unrecorded) {
  m_retry_count = static_cast<uint32_t>(m_retry_count_setting);
  // A stored record of this upload carries its init answer (and its own id).
  if (boot_loader* loader = boot_loader::instance()) {
    // A record found by path brings its own task id, and add_upload_record may renumber m_record
    // too. So m_record.m_task_id can differ from m_task_id: the stored rows go by the first, calls
    // to the dispatcher by the second.
    std::optional<upload_record> stored = unrecorded ? loader->find_upload_record_by_path(m_record.m_local_path)
                                                     : loader->find_upload_record(id);
    if (stored)
      m_record = *stored;
    else
      loader->add_upload_record(m_record);
  }
  m_sender = new framework::asyn_message_sender(this);
}

big_upload_task::~big_upload_task() {
  // Handlers and the hashing are detached first, so none of them calls into a freed task; deleting
  // the sender then drops a continue message still queued.
  stop();
  delete m_sender;
  m_sender = nullptr;
  m_dispatcher->upload_forgotten(this);
}

// When a send step answers TASK_NOT_NOW, no handler was idle and m_state is unchanged, so calling
// start() again repeats the same step. After TASK_FINISHED the task no longer exists.
int32_t big_upload_task::start() {
  switch (m_state) {
    case PREPARE:
      return prepare();
    case INIT:
      return send_init();
    case PARTS:
      return send_next_part();
    case COMPLETE:
      return m_looking_up ? send_lookup() : send_complete();
    default:
      return TASK_STARTED;
  }
}

void big_upload_task::on_message(int32_t type, void*, int32_t) {
  if (type == MSG_CONTINUE) start();
}

// The next step runs from its own message, after the callback that asked for it has returned.
void big_upload_task::continue_soon() { m_sender->post(MSG_CONTINUE, nullptr, 0); }

// With m_active already cleared by the callback, clearing m_started marks the task as merely
// waiting, and stop() then has nothing to undo. A delay of 0 makes it due at once.
void big_upload_task::wait_then(int32_t state, int32_t delay_ms) {
  m_state = state;
  m_started = false;
  m_next_run_tick = m_dispatcher->now() + delay_of(delay_ms);
}

template <class H>
void big_upload_task::report(H* handler, int32_t code) {
  if (handler) handler->report_result(code);
}

int32_t big_upload_task::prepare() {
  framework::path_info info;
  if (!framework::get_path_info(m_record.m_local_path, info) || info.is_directory) {
    m_dispatcher->on_upload_refused(m_task_id, ERROR_LOCAL_FILE_UNREADABLE, m_path);
    drop_record();
    delete this;
    return TASK_FINISHED;
  }
  m_record.m_size = static_cast<int64_t>(info.size);
  // The complete step may wait about one second per MiB in all.
  if (m_merge_retry_delay > 0) {
    // 3145728 bytes are 3 MiB, which earn 3000 ms. For 1 GiB and a delay of 30000 ms: 341.3 * 3000
    // / 30000 + 1 = 35.1, so 35 retries instead of 6. For 100 MiB the result is 4.3 and the
    // setting of 6 stands. The upper bound keeps the cast within int32_t.
    const double n = static_cast<double>(info.size) / 3145728.0 * 3000.0 / m_merge_retry_delay + 1.0;
    if (n > static_cast<double>(m_merge_retry_count) && n < 2147483647.0) m_merge_retry_count = static_cast<int32_t>(n);
  }
  // A prepare repeated after a stop keeps the list instead of appending to it. Part n sits at
  // index n - 1, which the callbacks rely on. A 10 MiB file gives parts of 4, 4 and 2 MiB at
  // offsets 0, 4 and 8 MiB.
  if (m_parts.empty()) {
    int32_t number = 1;
    for (uint64_t offset = 0; offset < info.size; offset += MULTIPART_PART_SIZE)
      m_parts.push_back(part{number++, offset, std::min<uint64_t>(MULTIPART_PART_SIZE, info.size - offset), false, false,
                              std::string(), 0});
  }
  // m_started stays false while hashing, so this flag alone lets stop() get as far as cancelling
  // the job.
  m_active = true;
  asyn_calc_hash::instance()->add_job(this, hash_range{0, info.size}, m_record.m_local_path, HASH_PART_SIZE);
  return TASK_STARTED;
}

void big_upload_task::on_hash_done(int32_t result, const std::string& md5, const std::string& sha1,
                                   const std::string& part_md5_list) {
  m_active = false;
  if (result != HASH_OK) {
    finish_failure(result);
    return;
  }
  m_md5_list = platform::utf8_to_utf16(part_md5_list);
  m_state = INIT;
  const std::u16string file_md5 = platform::utf8_to_utf16(md5);
  // Only an unchanged file reuses the stored upload.
  if (!m_record.m_upload_id.empty() && !m_record.m_upload_key.empty() && m_record.m_md5 == file_md5) {
    m_record.m_sha1 = platform::utf8_to_utf16(sha1);
    m_state = COMPLETE;
    m_stored_addresses = true;
    // No init is sent on this path, so parts the service asks for later go to the stored
    // addresses. A part without a stored entry keeps an empty url.
    for (part& p : m_parts) {
      auto it = m_record.m_parts.find(p.number);
      if (it != m_record.m_parts.end()) p.url = platform::utf16_to_utf8(it->second.uri);
    }
  } else {
    m_record.m_md5 = file_md5;
    m_record.m_sha1 = platform::utf8_to_utf16(sha1);
  }
  continue_soon();
}

void big_upload_task::on_hash_cancelled() { m_active = false; }

int32_t big_upload_task::send_init() {
  if (m_active || m_init_handler) return TASK_IN_FLIGHT;
  cmd_nimbo_bigupload_init_handler* h = get_idle_bigupload_init_handler();
  if (!h) return TASK_NOT_NOW;
  m_init_handler = h;
  // The listener is set before the send, so that an answer finds the task.
  h->m_notify = this;
  m_active = true;
  m_started = true;
  h->send(m_path, m_storage_host, static_cast<uint32_t>(m_parts.size()), m_record.m_size, m_record.m_sha1);
  return TASK_STARTED;
}

void big_upload_task::on_bigupload_init_result(const bigupload_init_result& r) {
  m_active = false;
  cmd_nimbo_bigupload_init_handler* h = m_init_handler;
  // The member is cleared before anything that may finish the task: the destructor calls stop(),
  // which would otherwise abort the handler whose result is being delivered.
  m_init_handler = nullptr;
  const int32_t code = r.error_detail_code;
  if (code == 0) {
    m_retry_count = static_cast<uint32_t>(m_retry_count_setting);
    report(h, 0);
    // An instant answer ends the upload without a part being sent.
    if (r.instant) {
      m_state = DONE;
      finish_success(r);
      return;
    }
    // Part numbers come from the service and are used as indexes, so those outside the list are
    // skipped.
    for (const auto& [number, entry] : r.parts)
      if (number >= 1 && static_cast<size_t>(number) <= m_parts.size())
        m_parts[static_cast<size_t>(number) - 1].url = platform::utf16_to_utf8(entry.uri);
    m_record.m_init_answer = r.raw_answer;
    // m_record still has its previous id and key at this save; the new ones are saved once part 1
    // is stored.
    save_record();
    m_record.m_upload_id = r.upload_id;
    m_record.m_upload_key = r.upload_key;
    m_stored_addresses = false;
    m_state = PARTS;
    if (m_fresh_init) {
      m_fresh_init = false;
      // Parts counted as stored were so under the old addresses: the service
      // names those it holds of this upload.
      if (std::any_of(m_parts.begin(), m_parts.end(), [](const part& p) { return p.done; })) m_state = COMPLETE;
    }
    continue_soon();
  } else if (code == 2 || code == 50001) {
    // With a setting of 3, three failures wait and try again and the fourth ends the upload.
    if (m_retry_count == 0) {
      report(h, code);
      finish_failure(code);
      return;
    }
    --m_retry_count;
    wait_then(INIT, m_retry_delay);
  } else if (is_invalid_token_code(code)) {
    wait_then(INIT, 0);  // the token is being renewed
  } else if (code == 40308) {
    // This wait, like the one for a token, takes nothing from m_retry_count.
    wait_then(INIT, m_retry_delay);
  } else {
    report(h, code);
    finish_failure(code);
  }
}

int32_t big_upload_task::send_next_part() {
  if (m_part_handler) return TASK_IN_FLIGHT;
  for (part& p : m_parts) {
    // Takes the lowest part neither stored nor under way, so a part that failed is picked again
    // before later ones.
    if (p.done || p.in_flight) continue;
    cmd_nimbo_upload_part_handler* h = get_idle_upload_part_handler();
    if (!h) return TASK_NOT_NOW;
    m_part_handler = h;
    h->m_notify = this;
    // Counts the bytes of this attempt for the dispatcher's transfer total; a part sent again is
    // counted again there, while m_uploaded counts it once.
    m_part_bytes[p.number] = 0;
    // Paired with upload_stopped, which the result, the read error and stop() each call for a part
    // under way.
    m_dispatcher->upload_started(this);
    m_active = true;
    m_started = true;
    p.in_flight = true;
    h->send(p.offset, p.length, m_path, m_record.m_upload_id, m_storage_host, p.url, p.number, m_record.m_local_path);
    return TASK_STARTED;
  }
  // From here the shared counter holds the retries of the complete step, which prepare() may have
  // raised for a large file.
  m_retry_count = static_cast<uint32_t>(m_merge_retry_count);
  m_state = COMPLETE;
  continue_soon();
  return TASK_STARTED;
}

void big_upload_task::on_upload_part_result(const upload_part_result& r) {
  m_active = false;
  m_dispatcher->upload_stopped(this);
  cmd_nimbo_upload_part_handler* h = m_part_handler;
  m_part_handler = nullptr;
  part* p = nullptr;
  if (r.part_number >= 1 && static_cast<size_t>(r.part_number) <= m_parts.size())
    p = &m_parts[static_cast<size_t>(r.part_number) - 1];
  if (p) p->in_flight = false;
  if (r.error_detail_code != 0 && r.unreachable && m_stored_addresses) {
    // The stored addresses are of a service that has moved (a new port, a
    // new host): a fresh init gives this run's addresses. The stored upload
    // is dropped, so a restart in between begins anew too.
    m_stored_addresses = false;
    m_fresh_init = true;
    m_record.m_upload_id.clear();
    m_record.m_upload_key.clear();
    if (p) {
      // The failed attempt's bytes leave the progress, since the part is sent from its start
      // again; the minimum keeps the unsigned value from wrapping below zero.
      m_uploaded -= std::min(m_uploaded, p->sent);
      p->sent = 0;
    }
    m_retry_count = static_cast<uint32_t>(m_retry_count_setting);
    wait_then(INIT, 0);
    // The message starts the new init directly, without waiting for the tick set above.
    continue_soon();
    return;
  }
  if (r.error_detail_code != 0) {
    if (m_retry_count == 0) {
      report(h, r.error_detail_code);
      finish_failure(r.error_code);
      return;
    }
    --m_retry_count;
    // The part is neither done nor in flight now, so send_next_part() chooses it again.
    wait_then(PARTS, m_retry_delay);
    if (p) {
      m_uploaded -= std::min(m_uploaded, p->sent);
      p->sent = 0;
    }
    return;
  }
  m_retry_count = static_cast<uint32_t>(m_retry_count_setting);
  report(h, 0);
  if (p) p->done = true;
  // Once a part is stored the upload can be resumed: its id and key are kept.
  if (r.part_number == 1) save_record();
  continue_soon();
}

void big_upload_task::on_upload_part_read_error(const std::u16string&, int32_t) {
  // The handler is detached before finish_failure() deletes the task, so it cannot call back into
  // it.
  if (m_part_handler) m_part_handler->m_notify = nullptr;
  m_part_handler = nullptr;
  m_active = false;
  m_dispatcher->upload_stopped(this);
  finish_failure(ERROR_LOCAL_FILE_UNREADABLE);
}

void big_upload_task::on_upload_part_progress(const std::u16string&, uint32_t bytes_sent, int32_t part_number) {
  if (part_number < 1 || static_cast<size_t>(part_number) > m_parts.size()) return;
  part& p = m_parts[static_cast<size_t>(part_number) - 1];
  const uint64_t bytes = bytes_sent;
  // bytes_sent is the part's running total, so the new value replaces the old one: with 5000
  // uploaded, 1000 of them from this part, a report of 3000 gives 7000.
  m_uploaded = m_uploaded - std::min(m_uploaded, p.sent) + bytes;
  p.sent = bytes;
  if (m_dispatcher->logic())
    m_dispatcher->logic()->raise_progress(m_task_id, 0, m_path, static_cast<int64_t>(m_uploaded), m_record.m_size);
  uint64_t& counted = m_part_bytes[part_number];
  // A total below the last one means the part began anew, so all of it is growth: 1000 then 3000
  // adds 2000, while 3000 then 500 adds 500.
  const uint64_t growth = bytes >= counted ? bytes - counted : bytes;
  m_dispatcher->add_upload_bytes(static_cast<int64_t>(growth));
  counted = bytes;
}

int32_t big_upload_task::send_complete() {
  if (m_active || m_complete_handler) return TASK_IN_FLIGHT;
  cmd_nimbo_upload_complete_handler* h = get_idle_upload_complete_handler();
  if (!h) return TASK_NOT_NOW;
  m_complete_handler = h;
  h->m_notify = this;
  m_active = true;
  m_started = true;
  h->send(m_record.m_upload_id, m_path, m_storage_host, m_record.m_upload_key, m_record.m_sha1, m_md5_list);
  return TASK_STARTED;
}

void big_upload_task::on_upload_complete_result(const upload_complete_result& r) {
  m_active = false;
  cmd_nimbo_upload_complete_handler* h = m_complete_handler;
  m_complete_handler = nullptr;
  const int32_t code = r.error_detail_code;
  // Deletes the task, so each use below returns at once.
  auto fail = [&] {
    report(h, code);
    finish_failure(r.error_code);
  };
  // The flag stays set through later retries, because a 40402 may come several answers after the
  // one that was lost.
  if (code == 2) m_complete_unanswered = true;
  switch (code) {
    case 0:
      report(h, 0);
      m_state = DONE;
      finish_success(r);
      return;
    case 2:
    case 40309:
    case 50001:
    case 50403:
      // A count of 0 fails here; otherwise one retry is spent and the same complete is sent again
      // after the merge delay.
      if (m_retry_count == 0) return fail();
      --m_retry_count;
      return wait_then(COMPLETE, m_merge_retry_delay);
    case 40101:
    case 40102:
      return wait_then(COMPLETE, 0);
    case 40308:
      return wait_then(COMPLETE, m_retry_delay);
    case DETAIL_PARTS_MISSING: {
      // Rounds of resending have their own budget: with 3, the fourth answer that parts are
      // missing fails the upload.
      if (m_check_retry_count <= 0) return fail();
      --m_check_retry_count;
      wait_then(COMPLETE, 0);
      if (!r.parts_to_resend.empty()) {
        // The service's list replaces what this task believed. For parts of 4, 4 and 2 MiB with
        // part 2 listed, parts 1 and 3 become done, progress restarts at 6 MiB and only part 2 is
        // sent. An empty list leaves the state at COMPLETE, so the complete is simply asked again.
        m_uploaded = 0;
        for (part& p : m_parts) {
          const bool listed =
              std::find(r.parts_to_resend.begin(), r.parts_to_resend.end(), p.number) != r.parts_to_resend.end();
          p.in_flight = false;
          p.done = !listed;
          p.sent = listed ? 0 : p.length;
          if (!listed) m_uploaded += p.length;
        }
        m_state = PARTS;
      }
      continue_soon();
      return;
    }
    case 40402:
      if (m_complete_unanswered) {
        // An earlier complete may have joined the file and closed the
        // upload before its answer was lost.
        report(h, code);
        m_refused_code = r.error_code;
        // start() now chooses the lookup although the state remains COMPLETE; retries of the
        // lookup use what is left of m_retry_count.
        m_looking_up = true;
        m_started = false;
        continue_soon();
        return;
      }
      report(h, code);
      return drop_upload_and_fail(r.error_code);
    case 998:
    case 40001:
    case 40002:
    case 40302:
    case 40404:
    case 40616:
    case 50002:
      report(h, code);
      return drop_upload_and_fail(r.error_code);
    case 40602:
    case 50701:
      if (SyncDatabase* db = SyncDatabase::instance()) db->save_commit_task(m_record);
      return fail();
    default:
      if (r.retry != "no" && m_retry_count > 0) {
        --m_retry_count;
        return wait_then(COMPLETE, m_merge_retry_delay);
      }
      return fail();
  }
}

void big_upload_task::drop_upload_and_fail(int32_t code) {
  // The stored upload is of no further use: a later try starts afresh.
  m_record.m_upload_id.clear();
  m_record.m_upload_key.clear();
  m_record.m_md5.clear();
  m_record.m_sha1.clear();
  save_record();
  finish_failure(code);
}

int32_t big_upload_task::send_lookup() {
  if (m_active || m_lookup_handler) return TASK_IN_FLIGHT;
  cmd_nimbo_metadata_handler* h = get_idle_metadata_handler();
  if (!h) return TASK_NOT_NOW;
  m_lookup_handler = h;
  h->m_notify = this;
  m_active = true;
  m_started = true;
  h->send(m_path, std::u16string());
  return TASK_STARTED;
}

void big_upload_task::on_metadata_result(int32_t code, const std::vector<file_entry>&, const file_entry& root) {
  m_active = false;
  m_lookup_handler = nullptr;
  // Size and SHA-1 must both match, since another file may lie at the same path. An empty digest
  // is ruled out first because same_digest() finds two empty strings equal.
  if (code == 0 && !root.is_dir && !root.is_deleted && root.bytes == m_record.m_size &&
      !root.sha1.empty() && same_digest(root.sha1, platform::utf16_to_utf8(m_record.m_sha1))) {
    file_result r;
    r.path = m_path;
    r.bytes = root.bytes;
    r.rev = root.rev;
    r.revision = root.revision;
    r.md5 = root.md5;
    r.sha1 = root.sha1;
    r.modified = root.modified;
    m_looking_up = false;
    m_state = DONE;
    finish_success(r);
    return;
  }
  // m_looking_up is still set, so the next start() repeats the lookup, not the complete.
  if (is_invalid_token_code(code)) return wait_then(COMPLETE, 0);  // the token is being renewed
  if (code == 2 && m_retry_count > 0) {
    --m_retry_count;
    return wait_then(COMPLETE, m_retry_delay);
  }
  m_looking_up = false;
  // The failure carries the code of the refused complete, not that of the lookup.
  drop_upload_and_fail(m_refused_code);
}

void big_upload_task::save_record() {
  if (SyncDatabase* db = SyncDatabase::instance()) db->save_commit_task(m_record);
  if (boot_loader* loader = boot_loader::instance()) loader->put_upload_record(m_record);
}

void big_upload_task::drop_record() {
  if (boot_loader* loader = boot_loader::instance()) loader->remove_upload_record(m_record.m_task_id);
  if (SyncDatabase* db = SyncDatabase::instance())
    db->use_task_store([&](file_record& s) { return s.delete_commit_task(m_record.m_task_id); });
}

void big_upload_task::finish_success(const file_result& r) {
  // The record goes before the dispatcher is told, so no stored upload remains when success is
  // announced.
  drop_record();
  m_dispatcher->record_history(m_task_id, m_path, m_record.m_local_path, 0, m_record.m_size);
  m_dispatcher->on_upload_done(m_task_id, 0, m_path, r.bytes, r.rev, r.revision, r.md5, r.sha1, r.thumb_exists,
                               r.modified);
  delete this;
}

void big_upload_task::finish_failure(int32_t code) {
  // The row and the stored record stay: the upload is offered again at the
  // next sign-in.
  m_dispatcher->on_upload_done(m_task_id, code, m_path, 0, 0, 0, "", "", false, "");
  delete this;
}

// Breaks off the request that the current state can have under way. m_state and the parts' done
// flags stay, so a later start() resumes at the same step.
void big_upload_task::stop() {
  if (!m_active && !m_started) return;
  switch (m_state) {
    case PREPARE:
      if (asyn_calc_hash* hashing = asyn_calc_hash::instance()) hashing->cancel(this);
      break;
    case INIT:
      if (m_init_handler) {
        m_init_handler->m_notify = nullptr;
        m_init_handler->abort();
      }
      break;
    case PARTS:
      // The check keeps upload_stopped paired with a part that is really under way for this task.
      if (m_part_handler && m_part_handler->m_notify == this) {
        m_dispatcher->upload_stopped(this);
        // Detached before the abort, so that whatever the abort reports does not reach the task.
        m_part_handler->m_notify = nullptr;
        m_part_handler->abort();
      }
      break;
    case COMPLETE:
      if (m_complete_handler) {
        m_complete_handler->m_notify = nullptr;
        m_complete_handler->abort();
      }
      if (m_lookup_handler) {
        m_lookup_handler->m_notify = nullptr;
        m_lookup_handler->abort();
      }
      break;
    default:
      break;
  }
  m_init_handler = nullptr;
  m_part_handler = nullptr;
  m_complete_handler = nullptr;
  m_lookup_handler = nullptr;
  // A part left in flight would be passed over by send_next_part() and the complete sent without
  // it.
  for (part& p : m_parts) p.in_flight = false;
  m_started = false;
  m_active = false;
  m_check_retry_count = setting("upload_check_retry_count", 3);
}

void big_upload_task::discard() {
  // Stopping first keeps a late answer from saving the record again after it is dropped.
  stop();
  drop_record();
}

}  // namespace logic
