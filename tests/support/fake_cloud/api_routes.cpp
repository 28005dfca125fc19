// The API as the service answers it. Each route takes its path shape from the
// command it serves; add new commands here.
#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/fake_cloud/route_util.h"

namespace nimbo_test {

namespace fs = std::filesystem;

namespace {

// EVP_Digest reports the digest's real length in n, so one buffer of the largest size serves both
// MD5 and SHA-1.
std::string hex_digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return to_hex(out, n);
}

// Whole seconds in UTC, which is what the literal +0000 states. gmtime_r fills the local tm rather
// than a shared static one, so requests handled at the same time cannot mix their dates.
std::string rfc1123(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

// Each name of a "/"-joined path percent-encoded, the slashes kept.
std::string escape_path(const std::string& path) {
  std::string out;
  // The path must begin with a slash, which is skipped here and written again before each name.
  // "/a b/c" takes characters 1 to 3, then 5, and gives "/a%20b/c". For "/" the length is 0, which
  // makes curl measure the text itself; it finds the terminating NUL and the result stays "/".
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    char* name = curl_easy_escape(nullptr, path.data() + start, static_cast<int>(end - start));
    out += '/';
    out += name;
    curl_free(name);
    start = end + 1;
  }
  return out;
}

// The directory iterator promises no order; sorting keeps a listing, and the hash made from it,
// the same between requests.
std::vector<std::string> child_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool is_image(const fs::path& p) {
  std::string ext = lower(p.extension().string());
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif" || ext == ".bmp";
}

// Every file operation names the one root it knows.
bool bad_root(const api_request& r) { return r.param("root") != "basic"; }
api_reply root_refused() { return api_reply::error(400, 400, 40001, "bad root"); }

// 4 MiB. The multipart init divides the announced size by this, rounding up, to check the number
// of parts.
constexpr uint64_t PART_SIZE = 4194304;

// The length must match exactly, so an empty text fails for 40. The unsigned char parameter
// matters: isxdigit is undefined for negative values.
bool is_hex(const std::string& text, size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](unsigned char ch) { return std::isxdigit(ch) != 0; });
}

// A file that cannot be opened reads as an empty text, not as an error.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The SHA-1 of a file read in pieces: multipart files may be large.
std::string file_sha1(const fs::path& p) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
  std::ifstream in(p, std::ios::binary);
  std::vector<char> buffer(1 << 16);
  // The last read comes up short and fails the stream, but gcount still tells how much arrived, so
  // the tail is hashed before the loop ends. 70000 bytes go in as 65536 and 4464; an empty file
  // adds 0 bytes once.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx.get(), out, &n);
  return to_hex(out, n);
}

// A file of the disk with this size and SHA-1; none when there is none.
std::optional<fs::path> stored_content(const fs::path& disk, uint64_t size, const std::string& sha1) {
  std::error_code ec;
  // The size is compared first, so only files of the right length are read and hashed. With the
  // error code, a disk folder that cannot be opened is an empty walk instead of an exception.
  for (const auto& e : fs::recursive_directory_iterator(disk, ec))
    if (e.is_regular_file(ec) && e.file_size(ec) == size && file_sha1(e.path()) == sha1) return e.path();
  return std::nullopt;
}

}  // namespace

// The JSON description of one path, built from the disk at each call. It is null when the path is
// refused or nothing is there, so callers test isNull before they use a field.
Json::Value fake_cloud::entry(const std::string& cloud_path) const {
  auto p = local_path(cloud_path);
  std::error_code ec;
  if (!p || !fs::exists(*p, ec)) return Json::Value();
  Json::Value e(Json::objectValue);
  bool dir = fs::is_directory(*p, ec);
  // A file removed meanwhile (another request) has no entry any more.
  auto written = fs::last_write_time(*p, ec);
  if (ec) return Json::Value();
  // The file clock may count from another epoch than 1970; both the date text and the revision
  // need system time.
  auto modified = std::chrono::file_clock::to_sys(written);
  e["path"] = normal_path(cloud_path);
  e["is_dir"] = dir;
  e["modified"] = rfc1123(std::chrono::time_point_cast<std::chrono::system_clock::duration>(modified));
  std::string ref = shared_ref(cloud_path);
  e["share_status"] = ref.empty() ? "private" : "public";
  e["share_copy_ref"] = ref;
  e["is_deleted"] = false;
  e["thumb_exists"] = !dir && is_image(*p);
  // The revision follows every write of the file, and every change of a
  // folder's own names.
  Json::Int64 revision = std::chrono::duration_cast<std::chrono::microseconds>(modified.time_since_epoch()).count();
  // Microseconds, so two writes within one second can still be told apart although "modified"
  // shows the same text.
  e["revision"] = revision;
  // Folders carry none of these fields. Size and digests come from a single read, so they agree
  // with each other even if the file is being replaced.
  if (!dir) {
    std::string bytes = read_file(cloud_path).value_or("");
    e["bytes"] = static_cast<Json::Int64>(bytes.size());
    e["rev"] = revision;
    e["md5"] = hex_digest(EVP_md5(), bytes);
    e["sha1"] = hex_digest(EVP_sha1(), bytes);
  }
  return e;
}

// The handlers keep a pointer to the cloud, so it must stay at its address for as long as they can
// run. In a handler, groups[0] is the first bracketed part of the route's pattern.
void add_api_routes(fake_cloud& cloud) {
  fake_cloud* c = &cloud;

  // A download, or its first redirect to the storage listener.
  auto serve_file = [c](const std::string& path) {
    auto bytes = c->read_file(path);
    return bytes ? api_reply::file(std::move(*bytes)) : not_found(path);
  };
  auto hop = [c](const api_request& asked, const std::string& path, int hops_left) {
    Json::Value meta = c->entry(path);
    // A folder cannot be downloaded and is answered like a missing path, before any redirect is
    // sent.
    if (meta.isNull() || meta["is_dir"].asBool()) return not_found(path);
    api_reply r;
    r.status = 302;
    r.content_type = "text/plain";
    // A secure request is sent on securely.
    bool secure = asked.listener != "http" && asked.listener != "storage";
    // The path is escaped name by name for use in a URL, and the number before it tells the
    // redirect route how many hops remain.
    r.headers.emplace_back("location", (secure ? "https://" + c->storage_https_host() : "http://" + c->storage_host()) +
                                           "/redirect/" + std::to_string(hops_left) + escape_path(normal_path(path)) +
                                           "?sig=fake");
    Json::Value small(Json::objectValue);
    for (const char* key : {"bytes", "md5", "sha1", "is_dir"}) small[key] = meta[key];
    // Only the body text of the JSON reply is used here, as the value of a header.
    r.headers.emplace_back("x-nimbo-metadata", api_reply::json(small).body);
    return r;
  };
  cloud.add_route("GET", "/2/files/basic(/.*)?", [c, serve_file, hop](const api_request& r) {
    // With 2 redirects the first answer points to /redirect/1/..., that one to /redirect/0/...,
    // and 0 serves the file: the client follows exactly two. With 0 the file comes at once.
    int hops = c->download_redirects();
    return hops > 0 ? hop(r, r.groups[0], hops - 1) : serve_file(r.groups[0]);
  });
  cloud.add_route(
      "GET", "/redirect/(\\d+)(/.*)?",
      [serve_file, hop](const api_request& r) {
        int left = std::stoi(r.groups[0]);
        return left > 0 ? hop(r, r.groups[1], left - 1) : serve_file(r.groups[1]);
      },
      false);

  cloud.add_route("PUT", "/2/files_put/basic(/.*)?", [c](const api_request& r) {
    auto p = c->local_path(r.groups[0]);
    if (!p || normal_path(r.groups[0]) == "/") return api_reply::error(400, 400, 40001, "bad path");
    std::error_code ec;
    if (fs::is_directory(*p, ec)) return api_reply::error(403, 403, 40302, "a folder has this path");
    c->put_file(r.groups[0], r.body);
    // Read back after the write, so the revision and digests in the reply are those of the stored
    // file.
    return api_reply::json(c->entry(r.groups[0]));
  });

  cloud.add_route("GET", "/2/metadata/basic(/.*)?", [c](const api_request& r) {
    std::string path = normal_path(r.groups[0]);
    Json::Value e = c->entry(path);
    if (e.isNull()) return not_found(path);
    // Only an explicit "false" leaves the contents and the hash out; a file never has them.
    if (e["is_dir"].asBool() && r.param("list") != "false") {
      Json::Value contents(Json::arrayValue);
      std::string summary;
      for (const auto& name : child_names(*c->local_path(path))) {
        Json::Value child = c->entry(path + "/" + name);
        // An entry removed between reading the names and describing it is left out.
        if (child.isNull()) continue;
        // A sub-folder's revision stays out: changes below it leave this
        // listing's hash alone.
        bool dir = child["is_dir"].asBool();
        // One line per child: a file gives "a.txt|false|5|" and its revision, a folder just
        // "docs|true||", as the missing size turns into an empty text.
        summary += name + "|" + child["is_dir"].asString() + "|" + child["bytes"].asString() + "|" +
                   (dir ? std::string() : child["revision"].asString()) + "\n";
        contents.append(child);
      }
      if (r.param("include_deleted") == "true") {
        for (const Json::Value& gone : c->deleted_children(path)) {
          if (!c->entry(gone["path"].asString()).isNull()) continue;  // made again since
          // Deleted entries count in the hash too, so the same folder can hash differently with
          // and without include_deleted.
          summary += gone["path"].asString() + "|deleted\n";
          contents.append(gone);
        }
      }
      std::string hash = hex_digest(EVP_sha1(), summary);
      // The caller sends back the hash of its last listing; when nothing in the summary has
      // changed it gets a bare 304. A request without a hash cannot match, since a digest is never
      // empty.
      if (r.param("hash") == hash) {
        api_reply unchanged;
        unchanged.status = 304;
        return unchanged;
      }
      e["hash"] = hash;
      e["contents"] = contents;
    }
    return api_reply::json(e);
  });

  cloud.add_route("POST", "/2/fileops/create_folder", [c](const api_request& r) {
    if (bad_root(r)) return root_refused();
    auto p = c->local_path(r.param("path"));
    if (!p || normal_path(r.param("path")) == "/") return api_reply::error(400, 400, 40001, "bad path");
    std::error_code ec;
    if (fs::exists(*p, ec)) return api_reply::error(403, 403, 40301, "entry exists");
    // Missing parent folders are made as well, unlike in copy and move.
    fs::create_directories(*p);
    return api_reply::json(c->entry(r.param("path")));
  });

  // Copy and move; a rename is a move inside one folder. A destination whose
  // folder is missing is refused rather than made.
  auto copy_or_move = [c](const api_request& r, bool move) {
    if (bad_root(r)) return root_refused();
    std::string from = normal_path(r.param("from_path"));
    std::string to = normal_path(r.param("to_path"));
    auto source = c->local_path(from);
    auto target = c->local_path(to);
    if (!source || !target || from == "/" || to == "/") return api_reply::error(400, 400, 40001, "bad path");
    std::error_code ec;
    if (!fs::exists(*source, ec)) return not_found(from);
    // The added slash keeps siblings apart: from "/a", the target "/a/b" begins with "/a/" and is
    // refused, while "/ab" does not and passes. Without this check a recursive copy could descend
    // into its own output.
    if (to == from || (fs::is_directory(*source, ec) && to.compare(0, from.size() + 1, from + "/") == 0))
      return api_reply::error(400, 400, 40004, "into itself");
    // This has to come before the move, because rename would silently replace an existing file.
    if (fs::exists(*target, ec)) return api_reply::error(403, 403, 40301, "entry exists");
    // The parent is what gets reported: a move to "/x/y" without a folder "/x" answers that "/x"
    // was not found.
    if (!fs::is_directory(target->parent_path(), ec)) return not_found(normal_path(to.substr(0, to.rfind('/'))));
    if (move)
      fs::rename(*source, *target);
    else
      fs::copy(*source, *target, fs::copy_options::recursive);
    return api_reply::json(c->entry(to));
  };
  cloud.add_route("POST", "/2/fileops/copy", [copy_or_move](const api_request& r) { return copy_or_move(r, false); });
  cloud.add_route("POST", "/2/fileops/move", [copy_or_move](const api_request& r) { return copy_or_move(r, true); });

  cloud.add_route("POST", "/2/fileops/delete", [c](const api_request& r) {
    if (bad_root(r)) return root_refused();
    std::string path = normal_path(r.param("path"));
    auto p = c->local_path(path);
    if (!p || path == "/") return api_reply::error(400, 400, 40001, "bad path");
    // The description is taken before the removal, since afterwards there is nothing left to
    // describe. Marked as deleted, it is both the reply and the record kept for listings.
    Json::Value e = c->entry(path);
    if (e.isNull()) return not_found(path);
    // A folder goes with everything below it, but only the folder itself is recorded as deleted.
    fs::remove_all(*p);
    e["is_deleted"] = true;
    c->record_deleted(e);
    return api_reply::json(e);
  });

  // Multipart uploads.
  cloud.add_route("POST", "/2/multipart/init", [c](const api_request& r) {
    if (bad_root(r)) return root_refused();
    std::string path = normal_path(r.param("path"));
    auto target = c->local_path(path);
    if (!target || path == "/") return api_reply::error(400, 400, 40001, "bad path");
    if (!r.has_param("s3host")) return api_reply::error(400, 400, 40001, "no s3host");
    fake_cloud::multipart_upload u;
    u.path = path;
    // Brought to one case, because it is later compared as text with computed digests.
    u.sha1 = lower(r.param("sha1"));
    try {
      // stoll and stoi throw on text without a leading number and on overflow; a size of 0 or less
      // is thrown into the same handler, so all of these get one answer.
      long long size = std::stoll(r.param("size"));
      if (size <= 0) throw std::invalid_argument("size");
      u.size = static_cast<uint64_t>(size);
      u.parts = std::stoi(r.param("part_total"));
    } catch (const std::exception&) {
      return api_reply::error(400, 400, 40001, "bad size or part_total");
    }
    // Division rounded up: 4194304 bytes need 1 part, 4194305 need 2. A negative part_total
    // becomes a huge unsigned number and fails here too.
    if (static_cast<uint64_t>(u.parts) != (u.size + PART_SIZE - 1) / PART_SIZE)
      return api_reply::error(400, 400, 40001, "part_total does not fit the size");
    if (!is_hex(u.sha1, 40)) return api_reply::error(400, 400, 40001, "bad sha1");
    std::error_code ec;
    if (fs::is_directory(*target, ec)) return api_reply::error(403, 403, 40302, "a folder has this path");

    // The same content anywhere on the disk is enough. It is copied to the target, replacing a
    // file there, unless it is the target itself, which copy_file would refuse.
    if (auto held = stored_content(c->files_folder(), u.size, u.sha1)) {
      if (*held != *target) {
        fs::create_directories(target->parent_path());
        fs::copy_file(*held, *target, fs::copy_options::overwrite_existing);
      }
      Json::Value e = c->entry(path);
      // The empty id tells the client that there are no parts to send.
      e["upload_id"] = "";
      return api_reply::json(e);
    }

    bool secure = r.listener != "http" && r.listener != "storage";
    std::string base = secure ? "https://" + c->storage_https_host() : "http://" + c->storage_host();
    // Read before u is moved into the cloud.
    int parts = u.parts;
    std::string id = c->open_upload(std::move(u));
    Json::Value v(Json::objectValue);
    v["upload_id"] = id;
    v["upload_key"] = c->find_upload(id)->key;
    Json::Value& signs = v["part_sign"] = Json::Value(Json::objectValue);
    // Parts are numbered from 1, and each number is also the key of its entry, as text.
    for (int n = 1; n <= parts; ++n) {
      Json::Value& sign = signs[std::to_string(n)];
      sign["part_number"] = n;
      // This must keep the shape of the storage route's pattern below, or the parts would find no
      // handler.
      sign["uri"] = base + "/storage/" + id + "/" + std::to_string(n) + ".part";
    }
    return api_reply::json(v);
  });

  cloud.add_route(
      "PUT", "/storage/([0-9a-f]+)/([0-9]{1,6})\\.part",
      [c](const api_request& r) {
        // Part addresses exist on the two storage listeners only; elsewhere the answer is that of
        // an unknown API.
        if (r.listener != "storage" && r.listener != "storage-https")
          return api_reply::error(404, 404, 40400, "no such API");
        auto upload = c->find_upload(r.groups[0]);
        // The pattern allows at most six digits, so stoi cannot overflow. Number 0 matches the
        // pattern but is refused by the range check.
        int n = std::stoi(r.groups[1]);
        auto file = c->part_file(r.groups[0], n);
        if (!upload || !file || n < 1 || n > upload->parts) return api_reply::error(404, 404, 40402, "no such upload");
        // Truncating lets a part be sent again: the later body replaces the earlier one.
        std::ofstream(*file, std::ios::binary | std::ios::trunc) << r.body;
        api_reply stored;
        stored.content_type = "text/plain";
        // The quoted MD5 of the part. Complete hashes the stored parts the same way and compares
        // them with the client's md5_list.
        stored.headers.emplace_back("ETag", "\"" + hex_digest(EVP_md5(), r.body) + "\"");
        return stored;
      },
      false);

  cloud.add_route("POST", "/2/multipart/complete", [c](const api_request& r) {
    if (bad_root(r)) return root_refused();
    std::string id = r.param("upload_id");
    auto upload = c->find_upload(id);
    if (!upload || r.param("upload_key") != upload->key) return api_reply::error(404, 404, 40402, "no such upload");
    if (normal_path(r.param("path")) != upload->path || lower(r.param("sha1")) != upload->sha1)
      return api_reply::error(400, 400, 40001, "path or sha1 differ from the init");
    std::vector<std::string> md5s;
    std::stringstream list(r.param("md5_list"));
    for (std::string md5; std::getline(list, md5, ',');) md5s.push_back(lower(md5));
    // One digest for each part, in part order; this check also keeps the index n - 1 below within
    // the list. An empty list gives 0 entries and is refused.
    if (md5s.size() != static_cast<size_t>(upload->parts)) return api_reply::error(400, 400, 40001, "bad md5_list");

    Json::Value missing(Json::arrayValue);
    std::error_code ec;
    for (int n = 1; n <= upload->parts; ++n) {
      fs::path part = *c->part_file(id, n);
      if (fs::is_regular_file(part, ec) && hex_digest(EVP_md5(), read_bytes(part)) == md5s[n - 1]) continue;
      // A part that is absent or differs from its MD5 is dropped and listed. The loop goes on, so
      // one reply names all such parts, and the upload stays open for them to be sent again.
      fs::remove(part, ec);
      Json::Value one(Json::objectValue);
      one["part_number"] = n;
      missing.append(one);
    }
    if (!missing.empty()) {
      Json::Value body(Json::objectValue);
      body["error_code"] = 400;
      body["error_detail_code"] = 40310;
      body["error"] = "parts missing";
      body["data"] = missing;
      return api_reply::json(body, 400);
    }

    // Joined beside the parts, then moved onto the disk whole.
    fs::path joined = c->part_file(id, 0)->parent_path() / "joined";
    {
      // The inner block closes the file, so that everything is written out before its size and
      // SHA-1 are read.
      std::ofstream out(joined, std::ios::binary | std::ios::trunc);
      for (int n = 1; n <= upload->parts; ++n) out << std::ifstream(*c->part_file(id, n), std::ios::binary).rdbuf();
    }
    // Matching MD5s show only that each part fits the client's list; the size and SHA-1 of the
    // whole show that together they make the file announced at init.
    if (fs::file_size(joined, ec) != upload->size || file_sha1(joined) != upload->sha1)
      return api_reply::error(400, 400, 40001, "the parts do not make the announced file");
    auto target = c->local_path(upload->path);
    // Checked again, since a folder may have been made at this path after the init.
    if (fs::is_directory(*target, ec)) return api_reply::error(403, 403, 40302, "a folder has this path");
    fs::create_directories(target->parent_path());
    // The rename replaces an older file in one step, so no reader meets a half-written one. It
    // needs the parts and the disk to be on the same file system.
    fs::rename(joined, *target);
    // Closed only after success; every refusal above leaves the upload open for another try.
    c->close_upload(id);
    return api_reply::json(c->entry(upload->path));
  });

  // Code exchange and token swap; an expired token may still be swapped.
  auto token_answer = [c](const api_request& r) {
    // Only the start of the header is compared, because the form's boundary follows the type.
    if (r.header("content-type").rfind("multipart/form-data", 0) != 0)
      return api_reply::error(400, 400, 40006, "multipart form expected");
    std::string grant = r.param("grant_type");
    bool exchange = grant == "authorization_code";
    if (!exchange && grant != "swap_token") return api_reply::error(400, 400, 40002, "unknown grant_type");
    std::vector<const char*> required = {"client_id", "client_secret", "device"};
    if (exchange)
      required.insert(required.end(), {"code", "redirect_uri"});
    else
      required.insert(required.end(), {"access_token", "expires_in", "kova_uid"});
    // Checked in list order, so the error names the first one missing. For a swap, expires_in and
    // kova_uid need only be present; their values are not used here.
    for (const char* name : required)
      if (!r.has_param(name)) return api_reply::error(400, 400, 40003, std::string("missing ") + name);
    fake_cloud::app_config app = c->app();
    if (r.param("client_id") != app.client_id || r.param("client_secret") != app.client_secret)
      return api_reply::error(401, 401, 40103, "invalid client");
    if (exchange) {
      if (r.param("redirect_uri") != app.redirect_uri)
        return api_reply::error(400, 400, 40005, "redirect_uri mismatch");
      // Tried after all other checks, so a request refused for another reason never reaches the
      // code.
      if (!c->use_code(r.param("code"))) return api_reply::error(400, 400, 40004, "invalid code");
    } else if (!c->token_known(r.param("access_token"))) {
      return api_reply::error(401, 401, DETAIL_TOKEN_INVALID, "invalid access token");
    }
    Json::Value v(Json::objectValue);
    v["access_token"] = c->issue_token();
    v["uid"] = "10001";
    // The lifetime comes from the app's settings, not from the request.
    v["expires_in"] = static_cast<Json::Int64>(app.expires_in);
    return api_reply::json(v);
  };
  cloud.add_route(
      "POST", "/2/auth/access_token",
      [c, token_answer](const api_request& r) {
        api_reply reply = token_answer(r);
        // Counting around the inner function covers each of its returns once, with true for a
        // refusal.
        c->count_token_request(reply.status != 200);
        return reply;
      },
      false);
}

}  // namespace nimbo_test
