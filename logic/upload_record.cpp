/*
 * Turns the stored answer to a multipart init request back into the part list, or resets the
 * upload's multipart state when the answer cannot be used.
 */
#include "logic/upload_record.h"

#include <string>

#include "logic/protocol/api_command.h"
#include "platform/text.h"

namespace logic {

bool upload_record::parse_init_result() {
  try {
    const std::string text = platform::utf16_to_utf8(m_init_answer);
    Json::Value root;
    if (read_json(text.data(), text.size(), root) && json_is_empty(json_member(root, "error_code"))) {
      const Json::Value& signs = json_member(root, "part_sign");
      if (signs.isObject() || signs.isNull()) {
        // A null part_sign is accepted as a list of no parts.
        const Json::ArrayIndex n = signs.isObject() ? signs.size() : 0;
        // Members are looked up by the names "1" to "n", so a gap in the numbering fails the whole
        // answer.
        for (Json::ArrayIndex i = 1; i <= n; ++i) {
          const Json::Value& sign = json_member(signs, std::to_string(i).c_str());
          if (!sign.isObject()) throw api_json_error();
          part_sign_entry e;
          e.part_number = json_as_int(json_member(sign, "part_number"));
          e.uri = platform::utf8_to_utf16(json_as_string(json_member(sign, "uri")));
          m_parts.emplace(e.part_number, std::move(e));
        }
        return true;
      }
    }
  } catch (const api_json_error&) {
  }
  m_upload_key.clear();
  m_upload_id.clear();
  m_init_answer.clear();
  return false;
}

}  // namespace logic
