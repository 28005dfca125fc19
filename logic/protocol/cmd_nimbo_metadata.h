// The listing command: a GET of "/2/metadata/basic" + the encoded cloud path,
// asked gzip-compressed, answered with the path's own entry and, for a
// folder, one entry per child under "contents". A listing hash sent with the
// request makes an unchanged folder answer 304 with no body.
//
// Answers above PARSE_INLINE_LIMIT bytes are parsed on the parse pool
// (framework::asyn_protocal_parser), so a big folder never stalls the frame
// thread; without a pool (tests that run none) they are parsed inline.
//
// Handlers live in the metadata pool and are used on the frame thread. The
// task stores its metadata_result_notify in m_notify and then calls send; a
// send on a busy handler abandons the running exchange, which then gives no
// result. The notify is told at most once per exchange and cleared before
// the call. Codes: the answer's error_detail_code (0 for success), 304 for an
// unchanged listing, 998 for an empty or unreadable answer (997 for one that
// does not parse on the pool), 2 for every transport failure or time-out.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/asyn_frame/asyn_protocal_parser.h"
#include "logic/http_handler_base.h"
#include "logic/protocol/api_command.h"
#include "logic/protocol/file_entry.h"

namespace logic {

// Bigger answers go to the parse pool.
inline constexpr size_t PARSE_INLINE_LIMIT = 0x80000;

// Builds "http://<share host>/s/<ref>" links, reading the installation's
// share host once, on the first link it makes.
class share_link_maker {
 public:
  // "" when the installation names no share host.
  std::string link(const std::string& ref);

 private:
  std::optional<std::string> m_host;
};

// A service path as the listings keep it: "/docs/a.txt" as "docs\a.txt".
std::u16string listing_path(const std::string& path);

// Reads one listing entry. 0, or 998 when a member has a JSON type its reader
// refuses or a file's size is negative. File members are read only for files.
int32_t parse_file_entry(const Json::Value& object, file_entry& entry, share_link_maker& links);
int32_t parse_file_entry(const Json::Value& object, file_entry& entry);

// The answer's RFC 1123 date (its zone text ignored: always UTC) as the local
// time of the same instant, "%d-%02d-%02d %02d:%02d"; "" when no date can be
// read from it.
std::string modified_to_local(const std::string& date);

// What the parse pool makes of a big answer.
struct metadata_parse_result : framework::protocal_parse_output {
  int32_t error_code = 0;
  int32_t error_detail_code = 0;
  file_entry root;
  std::vector<file_entry> entries;
};

// The pool's parse function for listings (any worker thread): simdjson's
// document where the fast reader takes the answer, else a jsoncpp tree.
void parse_metadata_listing(const std::string* text, framework::protocal_parse_output** result,
                            platform::event* cancel);
// The same over a jsoncpp tree alone: the reference the fast reader is held to.
void parse_metadata_listing_tree(const std::string* text, framework::protocal_parse_output** result,
                                 platform::event* cancel);

class metadata_result_notify {
 public:
  // Frame thread; the arguments are valid for the call only.
  virtual void on_metadata_result(int32_t code, const std::vector<file_entry>& entries, const file_entry& root) = 0;

 protected:
  virtual ~metadata_result_notify() = default;
};

class cmd_nimbo_metadata_resp : public api_command {
 public:
  cmd_nimbo_metadata_resp();
  // An empty answer gives 304 (the handler decides what it means); one above
  // PARSE_INLINE_LIMIT only sets the deferred flag.
  void parse(const char* text, size_t length) override;
  void reset() override;

  std::vector<file_entry> m_entries;
  file_entry m_root;  // its hash is the listing hash
  bool m_empty_answer = false;
};

class cmd_nimbo_metadata : public api_command {
 public:
  cmd_nimbo_metadata();
  cmd_nimbo_metadata_resp* create_response() override;
  void add_params() override;
  void reset() override;

  std::u16string m_path;  // in the URL, not a parameter
  std::u16string m_access_token;
  std::u16string m_hash;
  std::u16string m_include_deleted;
  std::u16string m_list;
  std::u16string m_include_item;
  std::u16string m_rev;
};

class cmd_nimbo_metadata_handler : public cmd_command_handler, public framework::protocal_parse_result {
 public:
  static constexpr uint32_t TIMER_ID = 10111;

  cmd_nimbo_metadata_handler(const std::string& host, const std::string& base_path, uint16_t port);
  // Drops a parse still running on the pool.
  ~cmd_nimbo_metadata_handler() override;

  // Lists `path` (a folder, or describes a file); `hash`: the listing hash
  // the task holds, may be empty. Abandons a running exchange.
  bool send(const std::u16string& path, const std::u16string& hash);

  void on_deferred_parse(const char* body, size_t body_length) override;
  void on_parse_result(framework::protocal_parse_output* result) override;
  void on_success(api_command* response) override;
  void on_network_error(int32_t code, int32_t extra) override;

  metadata_result_notify* m_notify = nullptr;  // not owned

 protected:
  // 2xx, and 304 when the request sent a listing hash.
  bool accepts_status(int32_t status) const override;
  void deliver_failure(int32_t code) override;
  void deliver_result(api_command& response) override;

 private:
  // Cancels the answer's parse on the pool, if one runs.
  void drop_parse();

  cmd_nimbo_metadata m_command;
  std::string m_base_path;
  bool m_parsing = false;
};

}  // namespace logic
