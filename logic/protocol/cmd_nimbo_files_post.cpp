/*
 * Uploads one whole local file with a single PUT and checks that the service stored what was sent.
 * send builds the URL from the cloud path and records the size; progress and read errors pass to
 * m_notify while the transfer runs, and one of the deliver methods ends it. deliver_result turns
 * an apparent success into a failure if size or SHA-1 differ. The upload_command_handler methods
 * here are shared by upload-type handlers.
 */
#include "logic/protocol/cmd_nimbo_files_post.h"

#include <strings.h>

#include "platform/text.h"

namespace logic {

namespace {
std::string utf8(const std::u16string& s) { return platform::utf16_to_utf8(s); }
}  // namespace

// The two error codes are left alone; answered_file_result sets them afterwards and also replaces
// the path read here with the one asked for. A throw leaves the members read so far in r.
void read_file_members(const Json::Value& root, file_result& r) {
  r.path = platform::utf8_to_utf16(json_as_string(json_member(root, "path")));
  r.bytes = json_as_int64(json_member(root, "bytes"));
  r.rev = json_as_int64(json_member(root, "rev"));
  r.revision = json_as_int64(json_member(root, "revision"));
  r.md5 = json_as_string(json_member(root, "md5"));
  r.sha1 = json_as_string(json_member(root, "sha1"));
  r.modified = json_as_string(json_member(root, "modified"));
  r.thumb_exists = json_as_bool(json_member(root, "thumb_exists"));
}

cmd_nimbo_files_post::cmd_nimbo_files_post() : api_command("cmd_nimbo_files_post") {}

api_command* cmd_nimbo_files_post::create_response() { return new cmd_nimbo_files_post_resp(); }

// The remote path is no parameter: send puts it into the URL.
void cmd_nimbo_files_post::add_params() {
  add_param("overwrite", utf8(m_overwrite));
  add_param("access_token", utf8(m_access_token));
}

void cmd_nimbo_files_post::reset() {
  api_command::reset();
  // Goes back to "true" instead of empty because send does not set it, and add_params sends it
  // unconditionally.
  m_overwrite = u"true";
  m_remote_path.clear();
  m_access_token.clear();
}

// A virtual call in a constructor runs this class's own reset, which is the one wanted here.
cmd_nimbo_files_post_resp::cmd_nimbo_files_post_resp() : api_command("cmd_nimbo_files_post_resp") { reset(); }

void cmd_nimbo_files_post_resp::reset() {
  api_command::reset();
  m_result_code = API_NOT_PARSED;
  m_result = file_result();
}

void cmd_nimbo_files_post_resp::parse(const char* text, size_t length) {
  parse_answer(text, length, [this](const Json::Value& root) { read_file_members(root, m_result); });
}

// No time-out timer: a stalled transfer ends through the engine's low-speed
// abort.
cmd_nimbo_files_post_handler::cmd_nimbo_files_post_handler(const std::string& host, const std::string& base_path,
                                                           uint16_t port)
    : upload_command_handler(host, base_path, port, 0, 0) {
  m_request.m_method = "PUT";
  m_digest_upload = true;
}

void cmd_nimbo_files_post_handler::send(const std::u16string& remote_path, const std::u16string& local_path,
                                        uint64_t size) {
  if (!begin_send(m_command)) return;
  // m_request.m_path is rewritten by each upload, so the original is saved at the first one. With
  // a base of "/up", sending "/a" and then "/b" gives "/up/basic/a" and "/up/basic/b"; without the
  // saved base the second would be "/up/basic/a/basic/b".
  if (m_base_path.empty()) m_base_path = m_request.m_path;
  m_remote_path = remote_path;
  m_request.m_path = m_base_path + "/basic" + encode_url_path(remote_path);
  // When the encoded path is empty, the URL still ends in a slash: "/up/basic/".
  if (m_request.m_path == m_base_path + "/basic") m_request.m_path += "/";
  m_command.m_access_token = current_access_token();
  m_command.m_remote_path = remote_path;
  m_command.m_upload_size = size;
  m_command.m_upload_file_path = local_path;
  // Kept for deliver_result, which compares it with the size the service reports.
  m_sent_size = size;
  finish_send(m_command);
}

void cmd_nimbo_files_post_handler::on_progress(uint64_t bytes_done) {
  if (m_notify) m_notify->on_put_file_progress(bytes_done);
}

// m_notify stays set, since the final result still has to arrive through it.
void cmd_nimbo_files_post_handler::on_read_error(uint32_t win_error) {
  if (m_notify) m_notify->on_put_file_read_error(m_remote_path, win_error);
}

void upload_command_handler::on_network_error(int32_t code, int32_t extra) {
  // Both byte counts are set to zero before the base class handles the failure, so they are in
  // place when it goes on.
  on_request_sent(0);
  on_transfer_done(0);
  cmd_command_handler::on_network_error(code, extra);
}

// Fills the first three slots: the operation, then a key and its value. Later slots are left as
// they are.
void upload_command_handler::name_upload(transfer_stat_record::custom_block& custom, const char* type) {
  custom[0] = "upload";
  custom[1] = "upload_type";
  custom[2] = type;
}

void cmd_nimbo_files_post_handler::fill_stat_operation(transfer_stat_record::custom_block& custom, int32_t) {
  name_upload(custom, "simple");
}

void cmd_nimbo_files_post_handler::deliver_failure(int32_t code) {
  notify_once(m_notify, &put_file_result_notify::on_put_file_result, failed_file_result<file_result>(m_remote_path, code));
}

void cmd_nimbo_files_post_handler::deliver_result(api_command& response) {
  auto& answer = static_cast<cmd_nimbo_files_post_resp&>(response);
  file_result result = answered_file_result(answer.m_result, m_remote_path, answer);
  // The checks apply just to an answer without errors; one that failed keeps its own codes.
  if (result.error_code == 0 && result.error_detail_code == 0) {
    // The service stored something else than what was sent.
    int32_t wrong = 0;
    // The sign is tested first because the cast would wrap -1 to a huge size. With 1000 bytes
    // sent, an answer of 999 gives -3; 1000 with another SHA-1 gives -4. The digest is compared
    // only if both sides have one, ignoring the case of hex letters.
    if (result.bytes < 0 || static_cast<uint64_t>(result.bytes) != m_sent_size)
      wrong = UPLOAD_SIZE_MISMATCH;
    else if (!result.sha1.empty() && !m_upload_sha1.empty() && strcasecmp(result.sha1.c_str(), m_upload_sha1.c_str()) != 0)
      wrong = UPLOAD_DIGEST_MISMATCH;
    // Replaces the whole result, so the task gets the path and the code in both code fields, but
    // none of the stored file's details.
    if (wrong != 0) result = failed_file_result<file_result>(m_remote_path, wrong);
  }
  notify_once(m_notify, &put_file_result_notify::on_put_file_result, result);
}

}  // namespace logic
