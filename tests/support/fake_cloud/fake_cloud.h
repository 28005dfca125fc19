// The fake cloud service: the REST API on loopback over HTTP and HTTPS, with
// its files in a folder, tokens it issued, and faults a test can inject.
//
//   nimbo_test::fake_cloud cloud({folder});   // starts listening at once
//   std::string token = cloud.issue_token();
//   cloud.put_file("/docs/a.txt", "hello");
//   GET https://<cloud.https_host()>/2/files/basic/docs/a.txt/?access_token=...
//   (verify against cloud.ca_file())
//
// Routes under "/2/" are a table of (method, path pattern, handler); the
// built-in ones live in api_routes.cpp and later commands add theirs there
// or, for one test, with add_route.
//
// File operations (POST form, root=basic, else 400/40001; unknown fields are
// ignored): "/2/fileops/create_folder" (path; 403/40301 when it exists),
// "/2/fileops/copy" and "/2/fileops/move" (from_path, to_path; recursive;
// missing source or destination folder 404/40401, existing destination
// 403/40301, a folder into itself 400/40004) and "/2/fileops/delete" (path,
// recursive; missing 404/40401, "/" 400/40001). Each answers the entry of
// the new (or deleted, with "is_deleted": true) path.
//
// Listings: GET "/2/metadata/basic/<path>" answers the path's entry and, for
// a folder (unless list=false), its children under "contents" and the
// listing's "hash"; the same hash sent back answers 304 with no body while
// the folder is unchanged. Every entry carries "share_status" ("public" with
// its "share_copy_ref" after set_shared, else "private" and ""). With
// include_deleted=true a listing adds the entries deleted through
// "/2/fileops/delete" (and not made again since), with "is_deleted": true.
// need_ext is accepted. Answers are gzip-compressed when the client asks
// (Accept-Encoding), as for every JSON answer of the service.
//
// Shares, account and thumbnails (share_routes.cpp):
//   POST "/2/shares/basic/<path>" (cancel=true|false, else 400/40001; a
//     missing path 404/40401): "false" gives the path a link reference (the
//     one it has, else a new one) and answers {"url": "http://<http host>/s/
//     <ref>"}; "true" makes it private and answers {"url": ""}.
//   A folder's share gives each file directly in it a link reference too
//     (those it has are kept); its cancel makes them private again.
//   GET "/2/account/info": uid "10001", kova_uid "20001", screen_name,
//     profile_image_url and "quota_info" (quota 10 GiB, consumed: the bytes
//     of the disk).
//   GET "/avatar.png" on the storage listener (no token): the picture of
//     profile_image_url, a 48 x 48 PNG.
//   POST "/larko/direct_messages/new" (token in the query; form fields
//     text, uid and action, each non-empty, else 400/40001): keeps the
//     message (direct_messages) and answers {"err_code":0,"err_msg":"success"}.
//   GET "/2/thumbnails/basic/<path>" (size=s|m|l|xl, else 400/40001):
//     a PNG picture for an image file (see "thumb_exists" and
//     thumbnail_picture); a missing path 404/40401, another file 404/40404.
// Search and delta (query_routes.cpp):
//   GET "/2/search/basic/<folder>" (query, non-empty, else 400/40001;
//     file_limit, default 1000; include_deleted): a JSON array of the
//     entries below the folder whose names hold the query (ASCII letters in
//     any case), in path order; with include_deleted=true also the deleted
//     entries of the folders that exist.
//   GET "/2/delta/basic" (cursor_str): the changes of the disk since the
//     cursor as [path, entry with "operation": "add"] and [path, null] for a
//     removal, at most 100 per answer ("has_more" when more wait), with a new
//     "cursor_str" (holding "+", "/" and "="), "reset" (true for an empty or
//     unknown cursor: every entry is an addition), "quota_info", "push_url".
//
// The token endpoint "/2/auth/access_token" reads a multipart form (else
// 400/40006), each value the part's bytes as any server reads them:
//   grant_type=authorization_code: code (from issue_code, once; else
//     400/40004), redirect_uri (the configured one, else 400/40005), device;
//   grant_type=swap_token: access_token (any token the service issued, also
//     an expired one; else 401/DETAIL_TOKEN_INVALID), expires_in, kova_uid,
//     device;
//   both: client_id and client_secret of set_app (else 401/40103); a missing
//   field 400/40003, another grant_type 400/40002.
// It answers {"access_token": a new token, "uid": "10001", "expires_in": n}.
//
// Multipart uploads (form POSTs, root=basic, token needed; 4 MiB parts):
//   "/2/multipart/init" (path, size, sha1, part_total, s3host): a size that
//     is not positive, a part_total other than one per 4 MiB of it, or a
//     sha1 that is no 40 hex digits 400/40001; a folder at the path
//     403/40302. When the disk already holds a file of that size and SHA-1
//     the content is copied to the path at once and the answer is its entry
//     with "upload_id": "". Otherwise {"upload_id", "upload_key",
//     "part_sign": {"1": {"part_number": 1, "uri": ...}, ...}}, each uri a
//     whole address "<scheme>://<host>/storage/<upload id>/<n>.part" on the
//     storage listener, or on the storage HTTPS listener when the init came
//     over HTTPS. Part paths differ in their "/<n>." piece, so fail_next
//     with the prefix "/storage/<upload id>/<n>." hits exactly one part.
//   PUT of a part uri (storage listeners only, no token): stores the body as
//     that part (a part sent again replaces it) and answers 200 with its MD5
//     as "ETag"; an unknown upload or part number 404/40402.
//   "/2/multipart/complete" (upload_id, upload_key, path, sha1, md5_list,
//     s3host): an unknown id or a wrong key 404/40402; a path or sha1 other
//     than the init's, or a md5_list ("," joined) without one MD5 per part,
//     400/40001. Parts missing or whose MD5 differs from the list (those are
//     dropped) answer 400/40310 with "data": [{"part_number": n}, ...] in
//     part order. Otherwise the parts are joined; a result whose size or
//     SHA-1 is not the init's 400/40001 (the upload stays open); else the
//     file is written to the path, the upload closed, and its entry answered.
// The network check (diagnosis_routes.cpp, no token needed):
//   GET "/perf/check_download.php" on the diagnosis listener: method=direct
//     answers a 64 KiB file; method=cdn answers 302 to the storage
//     listener's "/perf/cdn/check_download.bin", which serves the same file.
//   PUT "/2/report/detect" (token needed): answers {}; the report is the
//     request's body in the request log.
// The sign-in pages (signin_routes.cpp, no token needed; each refuses with
// 400 a client_id, redirect_uri or response_type=code other than set_app's):
//   GET "/oauth2/authorize": without a session (cookie "nimbo_sid") 200 with
//     the sign-in form, posting to "/login.php?" with the request's values
//     (the network check's probe counts on that 200); with one, 200 with a
//     "Refresh: 0; url=<redirect_uri>?code=<new code>&state=<the request's
//     state>" header.
//   GET "/login.php": the same form. POST "/login.php" (account, password
//     of set_sign_in_account): a new session and 302 back to the
//     authorization page; a wrong pair the form again.
//   GET "/logout.php": ends the session; 302 to the authorization page when
//     the request names one, else 200.
// Transient answers of the service need no switch of their own: fail_next
// with the route's path gives them, e.g. 400/40308 (busy, wait and retry)
// or an error whose "data" is {"retry": "no"}; the upload stays as it was.
#pragma once

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nimbo_test {

struct fake_cloud_options {
  std::filesystem::path folder;  // "files" (the cloud disk) and "certs" go here
  // Names of the main HTTPS listener's certificate.
  std::vector<std::string> cert_names = {"localhost", "127.0.0.1"};
  // A service that runs again in that folder: issued tokens are kept in
  // "<folder>/tokens.txt" and known again, open multipart uploads stay open,
  // and the five listeners take the ports of the last run
  // ("<folder>/ports.txt") unless one is taken, which then gets a new one.
  bool keep_state = false;
};

// One request as a route sees it (and as the request log keeps it).
struct api_request {
  std::string listener;  // "http", "https", "storage", "storage-https" or "https-<n>"
  std::string method;
  std::string path;                    // decoded, trailing "/" removed ("/" stays)
  std::vector<std::string> groups;     // sub-matches of the route's pattern
  std::multimap<std::string, std::string> params;  // query, url-encoded and multipart form fields
  std::map<std::string, std::string> headers;      // lower-case names
  std::string body;

  std::string param(const std::string& name) const;  // first value, "" when absent
  bool has_param(const std::string& name) const;
  std::string header(const std::string& name) const;  // lower-case name
};

struct api_reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  bool ranged = false;  // a file body: a Range of the request applies

  static api_reply json(const Json::Value& value, int status = 200);
  // {"error_code":..,"error_detail_code":..,"error":..} with that HTTP status.
  static api_reply error(int status, int error_code, int error_detail_code, const std::string& text);
  static api_reply file(std::string bytes);
};

using api_handler = std::function<api_reply(const api_request&)>;

// Answers of the token rule.
inline constexpr int DETAIL_TOKEN_INVALID = 40101;
inline constexpr int DETAIL_TOKEN_EXPIRED = 40102;

class fake_cloud {
 public:
  explicit fake_cloud(fake_cloud_options options);
  ~fake_cloud();
  fake_cloud(const fake_cloud&) = delete;
  fake_cloud& operator=(const fake_cloud&) = delete;

  void stop();  // also done by the destructor

  // Listeners on 127.0.0.1, ports chosen at start. Hosts are "host:port"
  // texts, as the settings carry them.
  uint16_t http_port() const;
  uint16_t https_port() const;
  uint16_t storage_port() const;  // plain HTTP; where redirects lead
  uint16_t storage_https_port() const;  // parts of uploads begun over HTTPS
  uint16_t diagnosis_port() const;      // plain HTTP; the network check's downloads
  std::string http_host() const;
  std::string https_host() const;
  std::string storage_host() const;
  std::string storage_https_host() const;
  std::string diagnosis_host() const;
  const std::filesystem::path& ca_file() const;
  // Another HTTPS listener with a certificate for other names, signed by the
  // same CA; returns its port.
  uint16_t add_https_listener(const std::vector<std::string>& cert_names);

  // The cloud disk. Cloud paths use "/"; "." and ".." names are refused.
  const std::filesystem::path& files_folder() const;
  void put_file(const std::string& cloud_path, const std::string& bytes);
  std::optional<std::string> read_file(const std::string& cloud_path) const;
  // The local path of a cloud path; none when it would leave the disk.
  std::optional<std::filesystem::path> local_path(const std::string& cloud_path) const;
  // The JSON entry of a stored file or folder (path, is_dir, bytes, rev,
  // revision, md5, sha1, modified, ...); null when absent.
  Json::Value entry(const std::string& cloud_path) const;
  // Files "<folder>/file_NNNNN.txt" (numbered from 0, at least five digits)
  // of `bytes_each` bytes whose contents differ, written directly: for large
  // listings in tests and benchmarks.
  void put_many_files(const std::string& folder, int count, size_t bytes_each);

  // Public links: `ref` is the entry's link reference; "" makes it private.
  void set_shared(const std::string& cloud_path, const std::string& ref);
  std::string shared_ref(const std::string& cloud_path) const;

  // Direct messages the service took, in order.
  struct direct_message {
    std::string token, text, uid, action;
  };
  std::vector<direct_message> direct_messages() const;

  // Tokens: routes that need one answer 401 with DETAIL_TOKEN_INVALID for an
  // unknown token and DETAIL_TOKEN_EXPIRED for an expired one. The switch
  // expires (or revives) every token issued so far; later ones are valid.
  std::string issue_token();
  void expire_tokens(bool expired = true);
  bool token_known(const std::string& token) const;
  bool token_accepted(const std::string& token) const;

  // The application and sign-in redirect the token endpoint knows; defaults
  // "test_app_key", "test_app_secret", "http://127.0.0.1/nimbo_callback".
  void set_app(std::string client_id, std::string client_secret, std::string redirect_uri);
  // A new one-time authorization code.
  std::string issue_code();
  void set_expires_in(int64_t seconds);  // the answered "expires_in"; 3600
  // Token requests that reached the endpoint, and those it refused itself
  // (answers forced with fail_next reach no route and count in neither).
  int token_requests() const;
  int token_refusals() const;
  // The account the sign-in form takes; "test_user", "test_password".
  void set_sign_in_account(std::string account, std::string password);
  // Sessions begun on the sign-in form and not ended.
  int sign_in_sessions() const;

  // Faults. Each holds until cleared or used up.
  // The next `count` requests whose path starts with `path_prefix` get this
  // status and body instead of their answer.
  void fail_next(int count, int status, std::string body, std::string path_prefix = {});
  void set_delay(std::chrono::milliseconds delay);  // before every answer
  // The next `count` answers with a body drop the connection after `bytes`.
  void cut_after(uint64_t bytes, int count = 1);
  // The next `count` requests whose path starts with `path_prefix` are
  // carried out, but their answers are lost: the connection ends before the
  // answer's body (as when the client's time-out ends the wait).
  void lose_answers(int count, std::string path_prefix);
  void set_throttle(uint64_t bytes_per_second);  // answer bodies; 0 = off
  // The next `count` answers to a ranged download ignore the Range header
  // and send the whole file with 200.
  void ignore_ranges(int count);
  // File bodies (downloads, after any range) of the next `count` answers:
  // end cleanly after `bytes` bytes, with a Content-Length that says so when
  // `announced`, else chunked (only answers to a range when `partial_only`);
  void short_files(uint64_t bytes, int count, bool announced, bool partial_only = false);
  // carry `bytes` more bytes than the file;
  void extra_file_bytes(uint64_t bytes, int count);
  // go gzip-encoded ("Content-Encoding: gzip"), asked for or not.
  void gzip_files(int count);
  void clear_faults();

  // Downloads answer 302 this many times (each hop to the storage listener,
  // its HTTPS one for a request that came over HTTPS, with "location" and
  // "x-nimbo-metadata") before the file is served.
  void redirect_downloads(int hops);
  int download_redirects() const;

  // A route: `method` and a regular expression over the whole decoded path
  // (trailing "/" removed). Later routes win over earlier ones.
  void add_route(const std::string& method, const std::string& pattern, api_handler handler, bool needs_token = true);

  std::vector<api_request> requests() const;
  void clear_requests();

  // Part numbers stored so far for an open multipart upload, ascending;
  // empty when the upload is unknown or closed.
  std::vector<int> stored_parts(const std::string& upload_id) const;

  struct impl;

 private:
  friend void add_api_routes(fake_cloud& cloud);
  friend void add_share_routes(fake_cloud& cloud);
  friend void add_query_routes(fake_cloud& cloud);
  friend void add_diagnosis_routes(fake_cloud& cloud);
  friend void add_sign_in_routes(fake_cloud& cloud);

  // For the token endpoint.
  struct app_config {
    std::string client_id, client_secret, redirect_uri;
    int64_t expires_in = 0;
  };
  app_config app() const;
  bool use_code(const std::string& code);  // true once for each issued code
  void count_token_request(bool refused);
  // Deleted entries, by their normal path (the last deletion of each).
  void record_deleted(const Json::Value& entry);
  std::vector<Json::Value> deleted_children(const std::string& folder) const;
  void keep_direct_message(direct_message message);

  // Open multipart uploads, by upload id.
  struct multipart_upload {
    std::string path;  // normal cloud path
    std::string sha1;  // lower-case hex
    uint64_t size = 0;
    int parts = 0;
    std::string key;
  };
  // Opens an upload (its key is made here); returns its new id. A service
  // that keeps its state writes it to UPLOAD_FILE beside the parts.
  std::string open_upload(multipart_upload upload);
  static constexpr char UPLOAD_FILE[] = "upload.json";
  void load_uploads();  // the kept open uploads of the last run
  std::optional<multipart_upload> find_upload(const std::string& id) const;
  void close_upload(const std::string& id);
  // Where part `n` of an upload is kept; none for an id that is no upload's.
  std::optional<std::filesystem::path> part_file(const std::string& id, int n) const;

  std::unique_ptr<impl> impl_;
  struct sign_in_state;
  std::shared_ptr<sign_in_state> sign_in_;
};

// Builds the built-in API routes into the service (api_routes.cpp).
void add_api_routes(fake_cloud& cloud);
// Shares, account information and thumbnails (share_routes.cpp).
void add_share_routes(fake_cloud& cloud);
// The thumbnail the service answers for a stored picture: a PNG gradient in
// colours taken from the bytes' MD5, fitted into a box of the size's side
// (s 64, m 100, l 400, xl 800 pixels) with the picture's own proportions
// (read from a PNG, GIF, BMP or JPEG header; 4:3 when none can be read).
// The same bytes always give the same picture.
std::string thumbnail_picture(const std::string& stored_bytes, const std::string& size);
// Search and delta (query_routes.cpp).
void add_query_routes(fake_cloud& cloud);
// The network check's endpoints and the report upload (diagnosis_routes.cpp).
void add_diagnosis_routes(fake_cloud& cloud);
// The sign-in pages (signin_routes.cpp).
void add_sign_in_routes(fake_cloud& cloud);

}  // namespace nimbo_test
