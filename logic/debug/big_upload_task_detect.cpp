/*
 * Drives one multipart upload as a chain of states held in m_state. A step sets m_active and
 * starts a hash or a request; its callback clears the flag, chooses the next state and posts a
 * message, and run() then starts that state's step. Parts go up one at a time through a single
 * handler. Success and failure both end in finish(), while stop() detaches the handlers and
 * reports nothing. The upload id, key and MD5 can outlive a failed run, so a later run() on the
 * same object may skip straight to completion.
 */
#include "logic/debug/big_upload_task_detect.h"

#include <algorithm>

#include "framework/path_util.h"
#include "logic/protocol/handler_pools.h"
#include "platform/install_config.h"
#include "platform/text.h"

namespace logic {

namespace {

constexpr int32_t MSG_CONTINUE = 0;
// Rounds of parts the service may ask again for before the probe gives up.
constexpr int32_t MOST_RESEND_ROUNDS = 3;

// Codes after which the kept upload id and key are dropped, so the next run asks for a new upload.
// After another failure they stay, and a run that finds the same MD5 goes directly to COMPLETE.
bool forgets_upload(int32_t code) {
  switch (code) {
    case 998:
    case 40001:
    case 40002:
    case 40101:
    case 40102:
    case 40302:
    case 40308:
    case 40402:
    case 40404:
    case 40602:
    case 40616:
    case 50002:
    case 50701:
      return true;
    default:
      return false;
  }
}

}  // namespace

big_upload_task_detect::big_upload_task_detect(owner* o, detect_record_sink* sink, std::u16string local_path,
                                               std::u16string cloud_path)
    : m_owner(o),
      m_local_path(std::move(local_path)),
      m_cloud_path(std::move(cloud_path)),
      m_storage_host(platform::utf8_to_utf16(install_value(platform::INSTALL_STORAGE_HOST))) {
  std::string host;
  uint16_t port = 80;
  get_api_server(host, port);
  m_init = std::make_unique<cmd_bigupload_init_detect_handler>(sink, "[upload_init]", "POST", true, host,
                                                               "/2/multipart/init", port);
  m_complete = std::make_unique<cmd_upload_complete_detect_handler>(sink, "[upload_complete]", "POST", true, host,
                                                                    "/2/multipart/complete", port);
  m_part = std::make_unique<cmd_upload_part_detect_handler>(sink, platform::utf16_to_utf8(m_storage_host), "/", 80);
  m_sender = new framework::asyn_message_sender(this);
}

big_upload_task_detect::~big_upload_task_detect() {
  // Detaches the hash job and the handlers first, so that none of them calls back into an object
  // being destroyed.
  stop();
  delete m_sender;
  m_sender = nullptr;
}

void big_upload_task_detect::run() {
  if (m_active) return;
  m_started = true;
  switch (m_state) {
    case PREPARE:
      return prepare();
    case INIT:
      return send_init();
    case PARTS:
      return send_next_part();
    case COMPLETE:
      return send_complete();
    default:
      return;
  }
}

void big_upload_task_detect::on_message(int32_t type, void*, int32_t) {
  // A message posted before finish() or stop() can still arrive; m_started is false by then, so it
  // starts nothing.
  if (type == MSG_CONTINUE && m_started) run();
}

// The next step starts from a message, so a handler is not reset and sent again inside its own
// result callback.
void big_upload_task_detect::continue_soon() { m_sender->post(MSG_CONTINUE, nullptr, 0); }

void big_upload_task_detect::prepare() {
  framework::path_info info;
  if (!framework::get_path_info(m_local_path, info) || info.is_directory) return finish(false);
  m_size = static_cast<int64_t>(info.size);
  m_blocks.clear();
  int32_t number = 1;
  // With part size P, a file of 2P + 5 bytes gives offsets 0, P and 2P with lengths P, P and 5.
  // Numbers start at 1, so block n sits at index n - 1.
  for (uint64_t offset = 0; offset < info.size; offset += MULTIPART_PART_SIZE)
    m_blocks.push_back(block{number++, offset, std::min<uint64_t>(MULTIPART_PART_SIZE, info.size - offset), {}});
  m_active = true;
  asyn_calc_hash::instance()->add_job(this, hash_range{0, info.size}, m_local_path, HASH_PART_SIZE);
}

void big_upload_task_detect::on_hash_done(int32_t result, const std::string& md5, const std::string& sha1,
                                          const std::string& part_md5_list) {
  m_active = false;
  if (result != HASH_OK) return finish(false);
  std::u16string file_md5 = platform::utf8_to_utf16(md5);
  m_sha1 = platform::utf8_to_utf16(sha1);
  m_md5_list = platform::utf8_to_utf16(part_md5_list);
  // An unchanged file goes on with the upload that is still open.
  m_state = !m_upload_id.empty() && !m_upload_key.empty() && m_md5 == file_md5 ? COMPLETE : INIT;
  // Stored only now, because the choice of state above compares against the MD5 of the previous
  // run.
  m_md5 = file_md5;
  continue_soon();
}

void big_upload_task_detect::on_hash_cancelled() { m_active = false; }

void big_upload_task_detect::send_init() {
  // An empty file has no blocks to send, so it fails here, after its hash.
  if (m_size == 0) return finish(false);
  m_init->m_content.reset();
  m_init->m_notify = this;
  m_active = true;
  m_init->send(m_cloud_path, m_storage_host, static_cast<uint32_t>(m_blocks.size()), m_size, m_sha1);
}

void big_upload_task_detect::on_bigupload_init_result(const bigupload_init_result& r) {
  m_active = false;
  if (r.error_detail_code != 0) return finish(false);
  if (r.instant) return finish(true);
  // The answer must hold as many parts as there are blocks, each numbered within 1 to that count;
  // number 3 fills m_blocks[2].
  if (r.parts.size() != m_blocks.size()) return finish(false);
  for (const auto& [number, entry] : r.parts) {
    if (number < 1 || static_cast<size_t>(number) > m_blocks.size()) return finish(false);
    m_blocks[static_cast<size_t>(number) - 1].address = platform::utf16_to_utf8(entry.uri);
  }
  m_upload_id = r.upload_id;
  m_upload_key = r.upload_key;
  m_state = PARTS;
  m_resend_rounds = 0;
  continue_soon();
}

void big_upload_task_detect::send_next_part() {
  auto next = std::find_if(m_blocks.begin(), m_blocks.end(), [](const block& b) { return !b.done && !b.sent; });
  // This is checked before the search result is used: when all blocks are done, next is the end
  // iterator.
  if (std::all_of(m_blocks.begin(), m_blocks.end(), [](const block& b) { return b.done; })) {
    m_state = COMPLETE;
    continue_soon();
    return;
  }
  if (next == m_blocks.end()) return;
  next->sent = true;
  m_part->m_content.reset();
  m_part->m_notify = this;
  m_active = true;
  m_part->send(next->offset, next->length, m_cloud_path, m_upload_id, m_storage_host, next->address, next->number,
               m_local_path);
}

void big_upload_task_detect::on_upload_part_result(const upload_part_result& r) {
  m_active = false;
  if (r.error_detail_code != 0) return finish(false);
  // The number comes from the result, so it is range-checked before it is used as an index.
  if (r.part_number >= 1 && static_cast<size_t>(r.part_number) <= m_blocks.size())
    m_blocks[static_cast<size_t>(r.part_number) - 1].done = true;
  continue_soon();
}

void big_upload_task_detect::on_upload_part_read_error(const std::u16string&, int32_t) {
  // Detached before finish(), so a later result for this part cannot reach a run that has already
  // ended.
  m_part->m_notify = nullptr;
  m_active = false;
  finish(false);
}

void big_upload_task_detect::send_complete() {
  m_complete->m_content.reset();
  m_complete->m_notify = this;
  m_active = true;
  m_complete->send(m_upload_id, m_cloud_path, m_storage_host, m_upload_key, m_sha1, m_md5_list);
}

void big_upload_task_detect::on_upload_complete_result(const upload_complete_result& r) {
  m_active = false;
  const int32_t code = r.error_detail_code;
  if (code == 0) {
    forget_upload();
    return finish(true);
  }
  // The round limit keeps a service that asks for parts again and again from holding the probe in
  // a loop; the fourth such answer ends it as failed.
  if (code == DETAIL_PARTS_MISSING && !r.parts_to_resend.empty() && m_resend_rounds < MOST_RESEND_ROUNDS) {
    ++m_resend_rounds;
    // If only part 2 of four is listed, blocks 1, 3 and 4 count as done, and send_next_part()
    // sends block 2 and then returns to COMPLETE.
    for (block& b : m_blocks) {
      bool listed = std::find(r.parts_to_resend.begin(), r.parts_to_resend.end(), b.number) != r.parts_to_resend.end();
      b.done = !listed;
      b.sent = false;
    }
    m_state = PARTS;
    continue_soon();
    return;
  }
  if (forgets_upload(code)) forget_upload();
  finish(false);
}

void big_upload_task_detect::forget_upload() {
  m_md5.clear();
  m_sha1.clear();
  m_upload_id.clear();
  m_upload_key.clear();
}

void big_upload_task_detect::finish(bool succeeded) {
  // Reset before the owner is told, so the owner finds the probe idle and could run it again from
  // the callback.
  m_state = PREPARE;
  m_active = false;
  m_started = false;
  if (m_owner) m_owner->on_multipart_probe_end(succeeded);
}

void big_upload_task_detect::stop() {
  if (m_active || m_started) {
    switch (m_state) {
      case PREPARE:
        if (asyn_calc_hash* hashing = asyn_calc_hash::instance()) hashing->cancel(this);
        break;
      case INIT:
        m_init->m_notify = nullptr;
        m_init->abort();
        break;
      case PARTS:
        // PARTS is entered before the first part is sent, so the handler is aborted only if this
        // object is set as its listener.
        if (m_part->m_notify == this) {
          m_part->m_notify = nullptr;
          m_part->abort();
        }
        break;
      case COMPLETE:
        m_complete->m_notify = nullptr;
        m_complete->abort();
        break;
      default:
        break;
    }
  }
  m_state = PREPARE;
  m_active = false;
  m_started = false;
}

}  // namespace logic
