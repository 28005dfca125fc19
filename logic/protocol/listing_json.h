// How a listing answer is read: the entry rules once, over any JSON value
// type, and a fast reader of whole answers that applies them to simdjson's
// document instead of a jsoncpp tree.
//
// The jsoncpp readers of api_command define what an answer means. The fast
// reader gives the same result for every answer it takes, and takes only
// strict JSON of the shapes it knows: anything else (no strict JSON, a name
// twice in one object, "contents" as an object, a body with a zero byte) is
// left to the jsoncpp path, which then reads it as it always has.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logic/protocol/api_command.h"
#include "logic/protocol/cmd_nimbo_metadata.h"
#include "logic/protocol/file_entry.h"

namespace platform {
class event;
}

namespace logic {

enum class entry_member { path, is_dir, share_status, share_copy_ref, is_deleted, modified, bytes, rev, revision, md5, sha1 };

const char* member_name(entry_member m);

inline uint8_t share_state_of(const std::string& status) {
  if (status == "public") return 1;
  if (status == "forbidden") return 2;
  return 0;
}

// A text "is_dir" by its word: "", "0", "false" and "no" (in any case) are a
// file, as a service that quotes its booleans means them; any other text is
// a folder.
bool folder_word(std::string_view text);

// "is_dir": a boolean or number by its truth, a text by folder_word, null
// (missing) a file. An array or object is no answer to it: api_json_error.
bool json_as_folder_flag(const Json::Value& value);

// "contents" of a folder: missing, null, an array or an object (read by the
// tree); any other type throws api_json_error.
void check_contents_type(const Json::Value& value);

// A name with a zero character would be cut short wherever it is shown or
// stored: such a child is left out of the listing, and logged.
bool name_is_whole(const file_entry& entry);
void log_left_out(const file_entry& folder, const file_entry& child);

// Reads one listing entry through `member` (a member's value, null when
// missing) and the readers json_as_string, json_as_folder_flag, json_as_bool
// and json_as_int64 of its value type, in this order; file members only for
// files. Throws api_json_error at the first member its reader refuses (a
// negative size too); what was read before stays.
template <class Member>
void read_entry(const Member& member, file_entry& entry, share_link_maker& links) {
  entry.path = listing_path(json_as_string(member(entry_member::path)));
  entry.is_dir = json_as_folder_flag(member(entry_member::is_dir));
  entry.share_state = share_state_of(json_as_string(member(entry_member::share_status)));
  std::string ref = json_as_string(member(entry_member::share_copy_ref));
  entry.share_link = ref.empty() ? std::string() : links.link(ref);
  entry.is_deleted = json_as_bool(member(entry_member::is_deleted));
  entry.modified = modified_to_local(json_as_string(member(entry_member::modified)));
  if (!entry.is_dir) {
    entry.bytes = json_as_int64(member(entry_member::bytes));
    if (entry.bytes < 0) throw api_json_error();
    entry.rev = json_as_int64(member(entry_member::rev));
    entry.revision = json_as_int64(member(entry_member::revision));
    entry.md5 = json_as_string(member(entry_member::md5));
    entry.sha1 = json_as_string(member(entry_member::sha1));
  }
}

// A listing answer as read by the jsoncpp rules.
struct listing_read {
  int32_t error_code = 0;
  int32_t error_detail_code = 0;
  std::string error;  // only when asked for
  file_entry root;
  std::vector<file_entry> entries;
};

// Reads an answer (root entry, hash and children; or the error members, and
// the error text when `error_text`) into `out` as the jsoncpp path would,
// 998 for a member a reader refuses (or a root whose name is not whole).
// `cancel`, when given, is looked at before every child. False when the
// answer is left to the jsoncpp path; `out` is untouched then.
bool read_listing_fast(std::string_view text, listing_read& out, platform::event* cancel, bool error_text);

}  // namespace logic
