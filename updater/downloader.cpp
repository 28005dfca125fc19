/*
 * Fetches a file over HTTP(S) into memory with libcurl, resumes it when it is cut, and saves it
 * only when it is whole; it also sends single form posts. DownloadWorker() is the driver: it
 * checks the address, sets the proxy and repeats Request() until the body is complete or a limit
 * is reached. Each request has its own transfer_state, whose callbacks judge the answer before the
 * first byte is taken and append to the body held by CHttpDownloader. Between passes received_
 * matches the bytes held and is where the next range begins. The cancel flag and one deadline for
 * the whole download bound all passes.
 */
#include "updater/downloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/ini.h"
#include "platform/special_folders.h"
#include "updater/helpers.h"

namespace updater {

namespace {

// Takes digits only, with no sign or blank, and leaves `out` alone on failure. The limit of 19
// digits rules out overflow: the largest such number, 9999999999999999999, still fits in 64 bits.
bool parse_u64(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  out = v;
  return true;
}

// Without a flag the work cannot be cancelled.
bool cancelled(const download_options& o) { return o.cancel && o.cancel->load(); }

// Sleeps in small steps so that a cancel is seen at once.
void pause(const download_options& o, uint32_t ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cancelled(o) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The schemes a request may use (and be redirected to).
const char* protocols(const download_options& o) { return o.allow_http ? "http,https" : "https"; }

bool allowed_source(const std::string& source, const download_options& o) {
  const std::string lower = LowerAscii(source.substr(0, 8));
  return lower == "https://" || (o.allow_http && lower.substr(0, 7) == "http://");
}

const char* user_agent(const download_options& o) {
  return o.user_agent.empty() ? "NimboUpdater" : o.user_agent.c_str();
}

// What every request sets: the address, the protocols allowed (redirects
// included), the certificate checks against the options' CA file when one is
// given, no signals, and the user agent.
void setup_handle(CURL* h, const std::string& url, const download_options& o) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols(o));
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols(o));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!o.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, o.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent(o));
}

void global_init() {
  // Several worker threads may get here together, and libcurl's global set-up should run once,
  // before any handle is made.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// What one transfer has learnt of its answer; the callbacks fill it.
struct transfer_state {
  CHttpDownloader* d = nullptr;
  uint64_t range_start = 0;  // what the request asked for
  // Zero until a status line arrives, which tells a failed connection from an answer.
  long status = 0;
  std::string content_length, content_range;
  bool decided = false;   // the first body byte (or the end) judged the answer
  bool accepted = false;  // its bytes are taken
  bool refused = false;   // an answer no retry mends
  bool restart = false;   // a range answer that does not fit: start from 0
  // Counts this transfer alone; it is added to received_ only after the transfer has ended, so the
  // sum of both is the current position.
  uint64_t appended = 0;

  // Judges the final answer once, before any of its bytes is taken.
  void decide() {
    if (decided) return;
    decided = true;
    // The status goes to last_error_, so a 404 is reported as 404 and not as the aborted write
    // that follows.
    if (status < 200 || status > 299) {
      refused = true;
      d->last_error_ = status;
      return;
    }
    uint64_t total = 0;
    bool total_known = false;
    if (status == 206) {
      // "bytes <first>-<last>/<total>"
      const std::string r = LowerAscii(TrimText(content_range, LINE_BLANKS));
      uint64_t first = 0, last = 0;
      const size_t dash = r.find('-'), slash = r.find('/');
      // For "bytes 1000-4999/5000" the dash is at 10 and the slash at 15, which gives first 1000,
      // last 4999 and total 5000. The prefix test comes first, so the dash is at 6 or later and
      // `dash - 6` cannot wrap. A total of "*" does not parse and leads to a restart.
      const bool parsed = r.starts_with("bytes ") && dash != std::string::npos && slash != std::string::npos &&
                          dash < slash && parse_u64(r.substr(6, dash - 6), first) &&
                          parse_u64(r.substr(dash + 1, slash - dash - 1), last) &&
                          parse_u64(r.substr(slash + 1), total) && first <= last && last < total;
      // The part must begin exactly where the held bytes end and belong to a file of the same
      // size; otherwise appending it would join pieces that do not fit.
      if (!parsed || first != d->received_ || first != range_start || (d->total_known_ && total != d->total_)) {
        restart = true;
        return;
      }
      total_known = true;
    } else {
      // The whole body again, from byte 0.
      d->body_.clear();
      d->received_ = 0;
      d->total_known_ = false;
      d->total_ = 0;
      d->last_percent_ = -1;
      uint64_t length = 0;
      // Without a usable length the total stays unknown, and Request() sets it when the transfer
      // ends normally.
      if (parse_u64(TrimText(content_length, LINE_BLANKS), length)) {
        total = length;
        total_known = true;
      }
    }
    if (total_known) {
      if (total > d->options_.max_bytes) {
        refused = true;
        return;
      }
      d->total_ = total;
      d->total_known_ = true;
      // The announced size is only a claim, so at most 64 MiB is reserved ahead; a larger body
      // grows as its bytes arrive.
      if (d->body_.capacity() < total) d->body_.reserve(std::min<uint64_t>(total, 64ull * 1024 * 1024));
    }
    accepted = true;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<transfer_state*>(user);
    // The data is not zero-terminated, so the view is built from the given length.
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new answer (after a redirect or an interim answer) starts over.
      t->status = 0;
      t->content_length.clear();
      t->content_range.clear();
      const size_t sp = line.find(' ');
      // In "HTTP/1.1 206 Partial Content" the first blank is at 8, and the three characters after
      // it give 206.
      if (sp != std::string_view::npos) t->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
      return size * count;
    }
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string name = LowerAscii(TrimText(line.substr(0, colon), LINE_BLANKS));
      if (name == "content-length") t->content_length = TrimText(line.substr(colon + 1), LINE_BLANKS);
      if (name == "content-range") t->content_range = TrimText(line.substr(colon + 1), LINE_BLANKS);
    }
    // Any other count would make libcurl abort the transfer.
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<transfer_state*>(user);
    const size_t n = size * count;
    t->decide();
    if (!t->accepted) return 0;  // aborts the transfer
    CHttpDownloader* d = t->d;
    // The length may be missing from the answer, so the limit is checked again before each append
    // and the body never grows beyond max_bytes.
    if (d->body_.size() + n > d->options_.max_bytes) {
      t->refused = true;
      return 0;
    }
    d->body_.append(data, n);
    t->appended += n;
    d->ReportProgress(d->received_ + t->appended);
    return n;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<transfer_state*>(user);
    // A value other than zero aborts the transfer; this is how a cancel gets through while no data
    // arrives.
    return cancelled(t->d->options_) ? 1 : 0;
  }
};

// The time limit starts here, not at the first request, and covers all passes and the pauses
// between them.
CHttpDownloader::CHttpDownloader(std::string url, ProgressCallback callback, const download_options& options)
    : url_(std::move(url)),
      callback_(std::move(callback)),
      options_(options),
      deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(options.time_limit_ms)) {
  global_init();
}

uint64_t CHttpDownloader::TimeLeftMs() const {
  const auto left = deadline_ - std::chrono::steady_clock::now();
  // Rounded up, so a remaining 0.3 ms counts as 1 and zero means that the deadline has really
  // passed.
  return left.count() <= 0 ? 0 : static_cast<uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

bool CHttpDownloader::TimeIsUp() const { return TimeLeftMs() == 0; }

CHttpDownloader::~CHttpDownloader() = default;

// Returns false when no percent can be worked out: no callback, or a total that is unknown or
// zero.
bool CHttpDownloader::ReportProgress(uint64_t bytes) {
  if (!callback_ || !total_known_ || total_ == 0) return false;
  const double percent = static_cast<double>(bytes) * 100.0 / static_cast<double>(total_);
  // Each report waits for the dialog: one per whole percent is enough.
  if (static_cast<int>(percent) == last_percent_) return true;
  last_percent_ = static_cast<int>(percent);
  callback_(DOWNLOAD_PROGRESS, percent);
  return true;
}

// Makes one pass. True means that an answer was accepted, not that the body is whole: a transfer
// cut halfway also returns true, so the caller has to ask IsComplete().
bool CHttpDownloader::Request() {
  if (url_.empty()) {
    last_error_ = 3;
    if (callback_) callback_(REQUEST_FAILED, 0);
    return false;
  }
  CURL* h = curl_easy_init();
  if (!h) return false;
  bool ok = false;
  // Only connection failures before any answer are tried again at once.
  for (int attempt = 0; attempt < 10 && !cancelled(options_) && !TimeIsUp(); ++attempt) {
    transfer_state t;
    t.d = this;
    t.range_start = received_;
    // Clears the options of the attempt before, which point to a transfer_state that is gone, but
    // keeps open connections for reuse.
    curl_easy_reset(h);
    setup_handle(h, url_, options_);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 60000L);
    // No byte for 60 s ends the transfer, as the receive time-out did.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    // A trickle that never stalls still ends with the download's time.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<uint64_t>(TimeLeftMs(), 1)));
    if (!proxy_.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXY, proxy_.c_str());
      if (!proxy_user_.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy_user_.c_str());
        if (!proxy_password_.empty()) curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy_password_.c_str());
      }
    }
    // With 1000 bytes held this asks for "1000-", from byte 1000 to the end. With nothing held no
    // range is sent.
    const std::string range = std::to_string(received_) + "-";
    if (received_ > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &transfer_state::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &transfer_state::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &transfer_state::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    const CURLcode rc = curl_easy_perform(h);
    // on_body() never ran for such an answer, so it is judged here; an empty 404 is refused and an
    // empty 200 accepted.
    if (t.status != 0 && !t.decided) t.decide();  // an answer without a body
    if (t.accepted) {
      // Bytes that came before a break are kept: 1000 held and 400 appended make 1400, and the
      // next pass goes on from there.
      received_ += t.appended;
      // An answer of unknown length that ended normally is whole.
      if (rc == CURLE_OK && !total_known_) {
        total_ = received_;
        total_known_ = true;
      }
      if (rc != CURLE_OK) last_error_ = rc;
      ok = true;
      break;
    }
    if (t.restart) {
      // Everything held is dropped, so the next pass sends no range and gets the file from byte 0.
      // This pass counts as failed.
      body_.clear();
      received_ = 0;
      total_ = 0;
      total_known_ = false;
      last_percent_ = -1;
      last_error_ = 206;
      break;
    }
    if (t.refused) {
      refused_ = true;
      // An HTTP status stored by decide() is kept; the libcurl code is used only when there is
      // nothing better.
      if (last_error_ == 0) last_error_ = rc;
      break;
    }
    last_error_ = rc;
    if (t.status != 0 || rc == CURLE_OPERATION_TIMEDOUT) break;
    // Other errors, such as a failed certificate check or an abort by the cancel, would not change
    // on an immediate retry, so they end the pass.
    if (rc != CURLE_COULDNT_CONNECT && rc != CURLE_SEND_ERROR && rc != CURLE_RECV_ERROR &&
        rc != CURLE_GOT_NOTHING)
      break;
  }
  curl_easy_cleanup(h);
  if (callback_) callback_(ok ? REQUEST_OK : REQUEST_FAILED, 0);
  return ok;
}

// More than a query: bytes beyond the total are cut off, so 5010 received of 5000 become 5000.
// While the total is unknown the answer is false.
bool CHttpDownloader::IsComplete() {
  if (!total_known_) return false;
  if (received_ > total_) {
    received_ = total_;
    body_.resize(total_);
  }
  return received_ == total_;
}

bool CHttpDownloader::SaveToFile(const std::string& path) {
  if (!IsComplete() || body_.size() != total_) return false;
  const size_t slash = path.rfind('/');
  // The temporary file lies in the target's own directory, because rename() replaces a file in one
  // step only within a file system. Others see the old file or the whole new one, never a part.
  std::string tmp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".~nimbo-dl-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; done < body_.size() && ok;) {
    // write() may take fewer bytes than asked, so the loop goes on from what was written; an
    // interrupted call is repeated.
    const ssize_t n = ::write(fd, body_.data() + done, body_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // mkostemp() creates the file for its owner only, so the mode is widened before the file gets
  // its final name.
  ok = ok && ::fchmod(fd, 0644) == 0;
  // close() stands first so that it runs even after a failure, and an error it reports counts as a
  // failed save.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

void ReadProxySettings(ProxySetting& out) {
  // Starts from the defaults, so every early return leaves the proxy disabled.
  out = ProxySetting{};
  const std::string config = platform::special_folder_path(platform::special_folder::config, false);
  if (config.empty()) return;
  const auto ini = platform::ini_file::load(config + "/NimboSyn/CommonSet.Ini");
  if (!ini) return;
  auto get = [&](const char* key) {
    std::string v = ini->get("NetPageData", key).value_or("");
    if (v.size() > 99) v.resize(99);  // the settings' field size
    return v;
  };
  const std::string type = get("NetSettingType");
  // Type "2" reads the plain keys and type "3" those ending in 2, such as NetSettingAddress2. The
  // "-" only marks any other type, for which no proxy is used.
  const std::string suffix = type == "2" ? "" : type == "3" ? "2" : "-";
  if (suffix == "-") return;
  out.enabled = true;
  out.address = get(("NetSettingAddress" + suffix).c_str());
  // Text that is not a number gives port 0.
  out.port = std::atoi(get(("NetSettingPort" + suffix).c_str()).c_str());
  out.user = get(("NetSettingUserName" + suffix).c_str());
  out.password = get(("NetSettingPassword" + suffix).c_str());
}

// Returns 1 once the file is in place and 0 on failure, with the reason in `error` when that is
// given. Apart from progress, the callback gets the outcome of each pass and one final complete or
// failed event.
int DownloadWorker(const DownloadRequest& request, const download_options& options, long* error) {
  const std::string source = TrimText(request.source, LINE_BLANKS);
  auto fail = [&](long code) {
    if (error) *error = code;
    std::fprintf(stderr, "Updater: download of %s failed (%ld)\n", source.c_str(), code);
    if (request.callback) request.callback(DOWNLOAD_FAILED, 0);
    return 0;
  };
  // Only HTTPS for what is run as the installation's code.
  if (!allowed_source(source, options)) return fail(DOWNLOAD_ERROR_SOURCE);
  CHttpDownloader d(source, request.callback, options);
  ProxySetting proxy;
  ReadProxySettings(proxy);
  if (proxy.enabled) {
    d.SetProxy(proxy.address + ":" + std::to_string(proxy.port));
    d.SetProxyUsername(proxy.user);
    d.SetProxyPassword(proxy.password);
  }
  // A failure of the first pass ends the download; only after one accepted answer are failed
  // passes tried again.
  if (!d.Request()) return fail(cancelled(options) ? DOWNLOAD_ERROR_CANCELLED
                                : d.TimeIsUp()     ? DOWNLOAD_ERROR_TIME
                                                   : d.LastError());
  // Progress is a byte beyond the most ever held: a body that starts again
  // from byte 0 and is cut at the same place again and again is no progress.
  uint64_t most = d.GetReceivedBytes();
  // `idle` counts passes in a row without gain, `passes` all of them. With 700 bytes as the most
  // held, a pass that ends at 700 leaves idle growing, while 701 sets it back to 0.
  int idle = 0, passes = 0;
  long why = 0;
  while (!d.IsComplete()) {
    // The cancel is tested first, since it also shows up as a failed transfer and would otherwise
    // be reported as something else.
    if (cancelled(options)) why = DOWNLOAD_ERROR_CANCELLED;
    else if (d.Refused()) why = d.LastError() != 0 ? d.LastError() : DOWNLOAD_ERROR_REFUSED;
    else if (d.TimeIsUp()) why = DOWNLOAD_ERROR_TIME;
    else if (idle >= options.idle_pass_limit) why = DOWNLOAD_ERROR_IDLE;
    else if (passes >= options.pass_limit) why = DOWNLOAD_ERROR_PASSES;
    if (why != 0) break;
    ++idle;
    ++passes;
    // Only a failed pass is followed by a pause; one that was accepted but cut short resumes at
    // once. The pause never exceeds the time left.
    if (!d.Request() && !d.Refused())
      pause(options, static_cast<uint32_t>(std::min<uint64_t>(options.retry_pause_ms, d.TimeLeftMs())));
    if (d.GetReceivedBytes() > most) {
      most = d.GetReceivedBytes();
      idle = 0;
    }
  }
  if (why != 0) return fail(why);
  // The check sees the whole body before anything is written, so a rejected download leaves the
  // file at local_path as it was.
  if (options.accept && !options.accept(d.Body())) return fail(DOWNLOAD_ERROR_REFUSED);
  if (!d.SaveToFile(request.local_path)) return fail(DOWNLOAD_ERROR_SAVE);
  // Reported only after the rename, because the receiver may start the installation from
  // local_path on this event.
  if (request.callback) request.callback(DOWNLOAD_COMPLETE, 0);
  return 1;
}

namespace {

struct post_state {
  std::string body;
  uint64_t max_bytes = 0;
  bool too_large = false;
  const download_options* options = nullptr;

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* p = static_cast<post_state*>(user);
    const size_t n = size * count;
    if (p->body.size() + n > p->max_bytes) {
      // Returning 0 gives libcurl just a write error; the flag lets PostForm() name the real
      // reason.
      p->too_large = true;
      return 0;
    }
    p->body.append(data, n);
    return n;
  }
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return cancelled(*static_cast<post_state*>(user)->options) ? 1 : 0;
  }
};

}  // namespace

// Sends one request, without retries, and follows no redirect: a 3xx answer comes back as it is.
// An error of 0 means only that the transfer worked, so the caller must check the status as well.
post_result PostForm(const std::string& url, const std::string& body, const std::vector<std::string>& headers,
                     const download_options& options) {
  post_result result;
  if (!allowed_source(url, options)) {
    result.error = DOWNLOAD_ERROR_SOURCE;
    return result;
  }
  global_init();
  CURL* h = curl_easy_init();
  if (!h) {
    result.error = CURLE_FAILED_INIT;
    return result;
  }
  post_state p;
  p.max_bytes = options.max_bytes;
  p.options = &options;
  curl_slist* list = nullptr;
  for (const std::string& line : headers) list = curl_slist_append(list, line.c_str());
  setup_handle(h, url, options);
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl keeps the pointer and does not copy the data, so `body` has to live until the transfer
  // ends. The explicit size lets it contain zero bytes.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<uint32_t>(options.time_limit_ms, 1)));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &post_state::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &p);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &post_state::on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &p);
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_cleanup(h);
  // The handle refers to the header list during the transfer, so the list is freed only after the
  // handle is gone.
  curl_slist_free_all(list);
  // The specific causes come before the libcurl code, which for both of them would only say that a
  // callback stopped the transfer.
  result.error = rc == CURLE_OK ? 0L
                 : p.too_large     ? static_cast<long>(DOWNLOAD_ERROR_REFUSED)
                 : cancelled(options) ? static_cast<long>(DOWNLOAD_ERROR_CANCELLED)
                                      : static_cast<long>(rc);
  // Handed over after a failure too, so the body may be incomplete when the error is not 0.
  result.body = std::move(p.body);
  return result;
}

}  // namespace updater
