// The download worker: fetches the manifest or the package over HTTPS (with
// the certificate and the host name checked, against the installation's CA
// bundle when it names one), keeps the body in memory, resumes a broken
// transfer with a byte range and writes the local file once the body is whole.
// Only libcurl lives here.
//
// Resuming: after a transfer that ended early the next request asks for
// "bytes=<received>-"; the bytes are appended only to a 206 answer whose
// Content-Range starts there and names the same total. A 200 answer starts
// the body again from byte 0; a 206 with any other range is dropped and the
// next request starts from byte 0. An answer outside 2xx fails the download.
// Sources other than "https://" addresses are refused, unless the caller
// allows plain "http://" too (a picture an answer of the service names, never
// code). PostForm sends one form POST the same way and keeps its answer.
//
// Threads: a worker runs on its own thread; the callback runs on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace updater {

// Report codes of a download.
enum download_code : int {
  DOWNLOAD_PROGRESS = 0,  // value: percent of the body received
  REQUEST_OK = 1,
  REQUEST_FAILED = 2,
  DOWNLOAD_COMPLETE = 3,  // the local file is written
  DOWNLOAD_FAILED = 4,
};

using ProgressCallback = std::function<void(int code, double value)>;

struct DownloadRequest {
  std::string source;  // trimmed before the worker starts
  std::string local_path;
  ProgressCallback callback;  // may be empty
};

struct download_options {
  std::string ca_file;           // "" trusts the system's CAs
  uint32_t retry_pause_ms = 10000;  // after a failed resume request
  int idle_pass_limit = 15;      // resume passes in a row without a new byte
  int pass_limit = 100;          // resume passes in all
  uint32_t time_limit_ms = 2 * 60 * 60 * 1000;  // the whole download, every request within it
  uint64_t max_bytes = 512ull * 1024 * 1024;  // larger bodies are refused
  const std::atomic<bool>* cancel = nullptr;  // set: the worker stops at once
  bool allow_http = false;       // plain http as well as https
  std::string user_agent;        // "": "NimboUpdater"
  // Judges the whole body before anything is written; false refuses it.
  std::function<bool(const std::string& body)> accept;
};

// The user's proxy, from "NimboSyn/CommonSet.Ini" in the per-user
// application-data folder, section "NetPageData": NetSettingType 2 takes the
// plain keys, 3 those ending in "2"; anything else (or no file) no proxy.
struct ProxySetting {
  bool enabled = false;
  std::string address;
  int port = 0;
  std::string user;
  std::string password;  // handed to libcurl only
};
void ReadProxySettings(ProxySetting& out);

// Why a download failed, beside the libcurl codes and HTTP statuses that
// CHttpDownloader::LastError gives.
enum download_error : long {
  DOWNLOAD_ERROR_SOURCE = -1,      // not an https (or allowed http) address
  DOWNLOAD_ERROR_IDLE = -2,        // idle_pass_limit passes in a row without a new byte
  DOWNLOAD_ERROR_PASSES = -3,      // pass_limit passes without a whole body
  DOWNLOAD_ERROR_TIME = -4,        // time_limit_ms ran out
  DOWNLOAD_ERROR_CANCELLED = -5,
  DOWNLOAD_ERROR_SAVE = -6,        // the local file could not be written
  DOWNLOAD_ERROR_REFUSED = -7,     // an answer no retry mends, without a code of its own
};

// Fetches request.source into request.local_path: 1 done (DOWNLOAD_COMPLETE
// reported), 0 failed (DOWNLOAD_FAILED reported, no file written, the reason
// in `error` when given and on the standard error). Only bytes beyond the
// most ever held count as progress: a body that starts again from byte 0
// does not reset the idle passes.
int DownloadWorker(const DownloadRequest& request, const download_options& options, long* error = nullptr);

// One POST of `body` (url-encoded form fields) with the extra header lines
// `headers`, within options.time_limit_ms, no redirect followed. The
// address may carry a credential: it is written nowhere. `error` is the
// libcurl code (0 when the exchange completed, whatever its status),
// DOWNLOAD_ERROR_SOURCE for an address of another scheme,
// DOWNLOAD_ERROR_REFUSED for an answer over options.max_bytes and
// DOWNLOAD_ERROR_CANCELLED.
struct post_result {
  long error = 0;
  long status = 0;
  std::string body;
};
post_result PostForm(const std::string& url, const std::string& body, const std::vector<std::string>& headers,
                     const download_options& options);

class CHttpDownloader {
 public:
  CHttpDownloader(std::string url, ProgressCallback callback, const download_options& options);
  ~CHttpDownloader();
  CHttpDownloader(const CHttpDownloader&) = delete;
  CHttpDownloader& operator=(const CHttpDownloader&) = delete;

  // One GET, resuming when bytes are held. True when a 2xx answer was taken
  // (its body may have been cut short); false otherwise.
  bool Request();
  // The whole announced body is held (a longer one is cut to the total).
  bool IsComplete();
  uint64_t GetReceivedBytes() const { return received_; }
  // The body held so far.
  const std::string& Body() const { return body_; }
  // Writes the whole body (through a temporary file beside it); false when it
  // is not complete or the file cannot be written.
  bool SaveToFile(const std::string& path);
  void SetProxy(const std::string& host_port) { proxy_ = host_port; }
  void SetProxyUsername(const std::string& user) { proxy_user_ = user; }
  void SetProxyPassword(const std::string& password) { proxy_password_ = password; }
  // An answer that no retry can mend (outside 2xx, over the size limit).
  bool Refused() const { return refused_; }
  // The last libcurl code or HTTP status that failed a request; 0 when none.
  long LastError() const { return last_error_; }
  // The whole download's time (download_options::time_limit_ms from the
  // downloader's making) has run out.
  bool TimeIsUp() const;
  // Milliseconds left of it (0 when up).
  uint64_t TimeLeftMs() const;

 private:
  friend struct transfer_state;
  bool ReportProgress(uint64_t bytes);

  std::string url_;
  ProgressCallback callback_;
  download_options options_;
  std::string body_;
  uint64_t received_ = 0;
  uint64_t total_ = 0;
  bool total_known_ = false;
  bool refused_ = false;
  long last_error_ = 0;
  int last_percent_ = -1;
  std::string proxy_, proxy_user_, proxy_password_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace updater
