#include "logic/protocol/cmd_nimbo_metadata.h"

#include <charconv>
#include <ctime>
#include <memory>
#include <string_view>

#include "framework/com_utility/singleton.h"
#include "framework/setting.h"
#include "framework/url.h"
#include "logic/protocol/handler_pools.h"
#include "logic/protocol/listing_json.h"
#include "platform/install_config.h"
#include "platform/text.h"

namespace logic {

namespace {

constexpr int32_t UNCHANGED = 304;

using parse_pool = framework::singleton_ex<framework::asyn_protocal_parser>;

std::string utf8(const std::u16string& text) { return platform::utf16_to_utf8(text); }

// 1 to 12 for the English abbreviations (case-sensitive); any other word
// is read as a number, as the month of the joined date text would be.
int month_number(std::string_view word) {
  static constexpr std::string_view NAMES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (word == NAMES[i]) return i + 1;
  int n = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  return ec == std::errc() && end == word.data() + word.size() ? n : 0;
}

// The word up to the next blank (all of the rest when there is none); the
// rest moves past the blank.
std::string_view split_first_word(std::string_view& rest) {
  size_t blank = rest.find(' ');
  std::string_view word = rest.substr(0, blank);
  rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  return word;
}

// A whole word of digits.
bool whole_number(std::string_view word, int& n) {
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  return ec == std::errc() && end == word.data() + word.size() && !word.empty();
}

// "h:m:s", anything after the seconds ignored.
bool clock_time(std::string_view word, int& h, int& m, int& s) {
  const char* p = word.data();
  const char* end = p + word.size();
  int* fields[] = {&h, &m, &s};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != ':') return false;
      ++p;
    }
    auto [next, ec] = std::from_chars(p, end, *fields[i]);
    if (ec != std::errc()) return false;
    p = next;
  }
  return true;
}

void append_2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

// The root's entry, its hash and each child in order, children whose name
// is not whole left out; throws api_json_error at the first entry that does
// not read, or at "contents" of no list type (the children read so far stay).
// `cancel`, when given, is polled before every child.
void read_listing(const Json::Value& answer, file_entry& root, std::vector<file_entry>& entries,
                  platform::event* cancel) {
  share_link_maker links;
  if (parse_file_entry(answer, root, links) != 0 || !name_is_whole(root)) throw api_json_error();
  if (!root.is_dir) return;
  root.hash = json_as_string(json_member(answer, "hash"));
  const Json::Value& contents = json_member(answer, "contents");
  check_contents_type(contents);
  entries.reserve(entries.size() + contents.size());
  for (const Json::Value& item : contents) {
    // A look, not a zero-time wait: that one sleeps for the timer slack when
    // the event is clear, which over a big folder costs more than the parse.
    if (cancel && cancel->is_set()) return;
    file_entry entry;
    if (parse_file_entry(item, entry, links) != 0) throw api_json_error();
    if (name_is_whole(entry))
      entries.push_back(std::move(entry));
    else
      log_left_out(root, entry);
  }
}

}  // namespace

std::u16string listing_path(const std::string& path) {
  std::u16string out = platform::utf8_to_utf16(path);
  for (char16_t& c : out)
    if (c == u'/') c = u'\\';
  if (!out.empty() && out.front() == u'\\') out.erase(0, 1);
  return out;
}

std::string share_link_maker::link(const std::string& ref) {
  if (!m_host) m_host = install_value(platform::INSTALL_SHARE_HOST);
  if (m_host->empty()) return {};
  // The reference stays one path segment whatever the service sends.
  return "http://" + *m_host + "/s/" + framework::url_escape(ref);
}

int32_t parse_file_entry(const Json::Value& object, file_entry& entry, share_link_maker& links) {
  try {
    read_entry([&object](entry_member m) -> const Json::Value& { return json_member(object, member_name(m)); },
               entry, links);
    return 0;
  } catch (const api_json_error&) {
    return API_BAD_ANSWER;
  }
}

int32_t parse_file_entry(const Json::Value& object, file_entry& entry) {
  share_link_maker links;
  return parse_file_entry(object, entry, links);
}

// Read field by field rather than by joining and scanning the text: a big
// folder converts one date per entry.
std::string modified_to_local(const std::string& date) {
  std::string_view rest(date);
  size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return {};
  rest.remove_prefix(blank + 1);  // past the weekday
  int d = 0, mo = 0, y = 0, h = 0, mi = 0, s = 0;
  bool read = whole_number(split_first_word(rest), d);
  mo = month_number(split_first_word(rest));
  read = whole_number(split_first_word(rest), y) && read;
  // The rest, the zone, is not applied.
  read = clock_time(split_first_word(rest), h, mi, s) && read;
  if (!read || y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      s < 0 || s > 60)
    return {};
  std::tm utc{};
  utc.tm_year = y - 1900;
  utc.tm_mon = mo - 1;
  utc.tm_mday = d;
  utc.tm_hour = h;
  utc.tm_min = mi;
  utc.tm_sec = s;
  std::time_t instant = timegm(&utc);
  if (utc.tm_mday != d) return {};  // a day the month does not have
  std::tm local{};
  if (!localtime_r(&instant, &local)) return {};
  std::string text = std::to_string(local.tm_year + 1900);
  text += '-';
  append_2(text, local.tm_mon + 1);
  text += '-';
  append_2(text, local.tm_mday);
  text += ' ';
  append_2(text, local.tm_hour);
  text += ':';
  append_2(text, local.tm_min);
  return text;
}

namespace {

// The pool's rule over a jsoncpp tree: unlike the inline parse, an answer
// that is not JSON gives 997 here and the error text is not read.
void read_pool_answer_tree(const std::string* text, metadata_parse_result* out, platform::event* cancel) {
  auto set_codes = [out](int32_t code) { out->error_code = out->error_detail_code = code; };
  try {
    Json::Value answer;
    if (!text || !read_json(text->data(), text->size(), answer)) {
      set_codes(API_NO_ANSWER);
    } else if (json_is_empty(json_member(answer, "error_code"))) {
      read_listing(answer, out->root, out->entries, cancel);
    } else {
      out->error_code = json_as_int(json_member(answer, "error_code"));
      out->error_detail_code = json_as_int(json_member(answer, "error_detail_code"));
    }
  } catch (...) {
    set_codes(API_BAD_ANSWER);
  }
}

}  // namespace

void parse_metadata_listing(const std::string* text, framework::protocal_parse_output** result,
                            platform::event* cancel) {
  auto* out = new metadata_parse_result();
  *result = out;
  try {
    listing_read fast;
    if (text && read_listing_fast(*text, fast, cancel, false)) {
      out->error_code = fast.error_code;
      out->error_detail_code = fast.error_detail_code;
      out->root = std::move(fast.root);
      out->entries = std::move(fast.entries);
      return;
    }
  } catch (...) {
    out->error_code = out->error_detail_code = API_BAD_ANSWER;
    return;
  }
  read_pool_answer_tree(text, out, cancel);
}

void parse_metadata_listing_tree(const std::string* text, framework::protocal_parse_output** result,
                                 platform::event* cancel) {
  auto* out = new metadata_parse_result();
  *result = out;
  read_pool_answer_tree(text, out, cancel);
}

// Response

cmd_nimbo_metadata_resp::cmd_nimbo_metadata_resp() : api_command("cmd_nimbo_metadata_resp") {
  m_result_code = API_NOT_PARSED;
}

void cmd_nimbo_metadata_resp::parse(const char* text, size_t length) {
  m_error_code = m_error_detail_code = 0;
  if (length == 0) {
    m_error_code = UNCHANGED;
    m_empty_answer = true;
    return;
  }
  if (length > PARSE_INLINE_LIMIT) {
    m_deferred = true;
    return;
  }
  try {
    listing_read fast;
    if (text && read_listing_fast(std::string_view(text, length), fast, nullptr, true)) {
      m_error_code = fast.error_code;
      m_error_detail_code = fast.error_detail_code;
      m_error = std::move(fast.error);
      m_root = std::move(fast.root);
      m_entries = std::move(fast.entries);
      m_result_code = m_error_code;
      return;
    }
  } catch (...) {
    m_error_code = m_error_detail_code = m_result_code = API_BAD_ANSWER;
    return;
  }
  parse_answer(text, length,
               [this](const Json::Value& answer) { read_listing(answer, m_root, m_entries, nullptr); });
}

void cmd_nimbo_metadata_resp::reset() {
  api_command::reset();
  m_result_code = API_NOT_PARSED;
  m_entries.clear();
  m_root = file_entry();
  m_empty_answer = false;
}

// Request

cmd_nimbo_metadata::cmd_nimbo_metadata() : api_command("cmd_nimbo_get_list") {}

cmd_nimbo_metadata_resp* cmd_nimbo_metadata::create_response() { return new cmd_nimbo_metadata_resp(); }

void cmd_nimbo_metadata::add_params() {
  add_param("access_token", utf8(m_access_token));
  add_param("need_ext", "share_status");
  if (!m_include_deleted.empty()) add_param("include_deleted", utf8(m_include_deleted));
  if (!m_list.empty()) add_param("list", utf8(m_list));
  if (!m_include_item.empty()) add_param("include_item", utf8(m_include_item));
  if (!m_rev.empty()) add_param("rev", utf8(m_rev));
  if (!m_hash.empty()) add_param("hash", utf8(m_hash));
}

void cmd_nimbo_metadata::reset() {
  api_command::reset();
  m_path.clear();
  m_access_token.clear();
  m_hash.clear();
  m_include_deleted.clear();
  m_list.clear();
  m_include_item.clear();
  m_rev.clear();
}

// Handler

cmd_nimbo_metadata_handler::cmd_nimbo_metadata_handler(const std::string& host, const std::string& base_path,
                                                       uint16_t port)
    : cmd_command_handler(host, base_path, port, TIMER_ID, timeout_setting("file_info_timeout", 60000)),
      protocal_parse_result(&parse_metadata_listing),
      m_base_path(base_path) {
  m_request.m_method = "GET";
  m_request.m_headers["Content-type"] = FORM_TYPE;
  m_request.set_accept("*/*");
  m_request.m_gzip = true;
}

cmd_nimbo_metadata_handler::~cmd_nimbo_metadata_handler() { drop_parse(); }

void cmd_nimbo_metadata_handler::drop_parse() {
  if (!m_parsing) return;
  m_parsing = false;
  if (framework::asyn_protocal_parser* pool = parse_pool::instance()) pool->cancel(this);
}

bool cmd_nimbo_metadata_handler::send(const std::u16string& path, const std::u16string& hash) {
  // A parse may outlive an exchange that was aborted: it must not answer
  // for this one.
  drop_parse();
  if (m_busy) {
    // The task has moved on: the running exchange ends without a result.
    kill_timer();
    cancel();
  }
  begin_send(m_command);
  m_request.m_path = m_base_path + "/basic" + encode_url_path(path);
  m_command.m_access_token = current_access_token();
  m_command.m_path = path;
  m_command.m_list = u"true";
  m_command.m_include_deleted = u"false";
  m_command.m_hash = hash;
  finish_send(m_command);
  return true;
}

void cmd_nimbo_metadata_handler::on_deferred_parse(const char* body, size_t body_length) {
  std::string text(body ? body : "", body ? body_length : 0);
  framework::asyn_protocal_parser* pool = parse_pool::instance();
  m_parsing = true;
  if (!pool) {
    platform::event never(true, false);
    framework::protocal_parse_output* result = nullptr;
    m_parse_function(&text, &result, &never);
    std::unique_ptr<framework::protocal_parse_output> owned(result);
    on_parse_result(result);
    return;
  }
  // Still busy, and the time-out keeps running while the pool parses.
  pool->parse(this, std::move(text));
}

void cmd_nimbo_metadata_handler::on_parse_result(framework::protocal_parse_output* result) {
  if (!m_parsing || !m_response) return;
  m_parsing = false;
  auto& answer = static_cast<cmd_nimbo_metadata_resp&>(*m_response);
  if (auto* parsed = static_cast<metadata_parse_result*>(result)) {
    answer.m_error_code = parsed->error_code;
    answer.m_error_detail_code = parsed->error_detail_code;
    answer.m_entries.swap(parsed->entries);
    answer.m_root = std::move(parsed->root);
  } else {
    answer.m_error_code = answer.m_error_detail_code = API_BAD_ANSWER;
  }
  answer.m_result_code = answer.m_error_code;
  on_success(m_response);
}

bool cmd_nimbo_metadata_handler::accepts_status(int32_t status) const {
  return cmd_command_handler::accepts_status(status) || (status == UNCHANGED && !m_command.m_hash.empty());
}

void cmd_nimbo_metadata_handler::on_success(api_command* response) {
  m_parsing = false;
  auto& answer = static_cast<cmd_nimbo_metadata_resp&>(*response);
  // "Unchanged" of a listing the task never had is no answer it can use.
  if (m_http_status == UNCHANGED && m_command.m_hash.empty())
    answer.m_error_code = answer.m_error_detail_code = answer.m_result_code = API_BAD_ANSWER;
  if (answer.m_empty_answer) {
    // Only a 304 is an unchanged listing; any other empty answer is no
    // answer at all, never an empty folder.
    if (m_http_status == UNCHANGED)
      answer.m_error_detail_code = UNCHANGED;
    else
      answer.m_error_code = answer.m_error_detail_code = answer.m_result_code = API_BAD_ANSWER;
  }
  if (answer.m_error_code != 401) report_statistics(0, static_cast<uint32_t>(answer.m_error_detail_code), 0);
  cmd_command_handler::on_success(response);
}

void cmd_nimbo_metadata_handler::on_network_error(int32_t code, int32_t extra) {
  drop_parse();
  report_statistics(TRANSPORT_FAILURE, 0, 0);
  cmd_command_handler::on_network_error(code, extra);
}

// The base has dropped the exchange already, so the task may send again from
// its call.
void cmd_nimbo_metadata_handler::deliver_failure(int32_t code) {
  notify_once(m_notify, &metadata_result_notify::on_metadata_result, code, std::vector<file_entry>(), file_entry());
}

void cmd_nimbo_metadata_handler::deliver_result(api_command& response) {
  auto& answer = static_cast<cmd_nimbo_metadata_resp&>(response);
  notify_once(m_notify, &metadata_result_notify::on_metadata_result, answer.m_error_detail_code, answer.m_entries,
              answer.m_root);
}

}  // namespace logic
