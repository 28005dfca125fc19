// The API as the service answers it. Each route takes its path shape from the
// command it serves; add new commands here.
#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/fake_cloud/fake_cloud.h"

namespace nimbo_test {

namespace fs = std::filesystem;

namespace {

std::string hex_digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < n; ++i) {
    text += HEX[out[i] >> 4];
    text += HEX[out[i] & 15];
  }
  return text;
}

std::string rfc1123(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

// "/"-joined names of a cloud path, with one leading "/".
std::string normal_path(const std::string& cloud_path) {
  std::string out;
  size_t start = 0;
  while (start <= cloud_path.size()) {
    size_t end = cloud_path.find('/', start);
    if (end == std::string::npos) end = cloud_path.size();
    if (end > start) {
      out += '/';
      out.append(cloud_path, start, end - start);
    }
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

// Each name of a "/"-joined path percent-encoded, the slashes kept.
std::string escape_path(const std::string& path) {
  std::string out;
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

std::vector<std::string> child_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

api_reply not_found(const std::string& path) { return api_reply::error(404, 404, 40401, "not found: " + path); }

bool is_image(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif" || ext == ".bmp";
}

// Every file operation names the one root it knows.
bool bad_root(const api_request& r) { return r.param("root") != "basic"; }
api_reply root_refused() { return api_reply::error(400, 400, 40001, "bad root"); }

// A form value as the client wrote it: percent-encoded once.
std::string form_value(const api_request& r, const std::string& name) {
  std::string raw = r.param(name);
  int n = 0;
  char* decoded = curl_easy_unescape(nullptr, raw.data(), static_cast<int>(raw.size()), &n);
  std::string out(decoded, static_cast<size_t>(n));
  curl_free(decoded);
  return out;
}

}  // namespace

Json::Value fake_cloud::entry(const std::string& cloud_path) const {
  auto p = local_path(cloud_path);
  std::error_code ec;
  if (!p || !fs::exists(*p, ec)) return Json::Value();
  Json::Value e(Json::objectValue);
  bool dir = fs::is_directory(*p);
  auto modified = std::chrono::file_clock::to_sys(fs::last_write_time(*p));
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
  e["revision"] = revision;
  if (!dir) {
    std::string bytes = read_file(cloud_path).value_or("");
    e["bytes"] = static_cast<Json::Int64>(bytes.size());
    e["rev"] = revision;
    e["md5"] = hex_digest(EVP_md5(), bytes);
    e["sha1"] = hex_digest(EVP_sha1(), bytes);
  }
  return e;
}

void add_api_routes(fake_cloud& cloud) {
  fake_cloud* c = &cloud;

  // A download, or its first redirect to the storage listener.
  auto serve_file = [c](const std::string& path) {
    auto bytes = c->read_file(path);
    return bytes ? api_reply::file(std::move(*bytes)) : not_found(path);
  };
  auto hop = [c](const std::string& path, int hops_left) {
    Json::Value meta = c->entry(path);
    if (meta.isNull() || meta["is_dir"].asBool()) return not_found(path);
    api_reply r;
    r.status = 302;
    r.content_type = "text/plain";
    r.headers.emplace_back("location", "http://" + c->storage_host() + "/redirect/" + std::to_string(hops_left) +
                                           escape_path(normal_path(path)) + "?sig=fake");
    Json::Value small(Json::objectValue);
    for (const char* key : {"bytes", "md5", "sha1", "is_dir"}) small[key] = meta[key];
    r.headers.emplace_back("x-nimbo-metadata", api_reply::json(small).body);
    return r;
  };
  cloud.add_route("GET", "/2/files/basic(/.*)?", [c, serve_file, hop](const api_request& r) {
    int hops = c->download_redirects();
    return hops > 0 ? hop(r.groups[0], hops - 1) : serve_file(r.groups[0]);
  });
  cloud.add_route(
      "GET", "/redirect/(\\d+)(/.*)?",
      [serve_file, hop](const api_request& r) {
        int left = std::stoi(r.groups[0]);
        return left > 0 ? hop(r.groups[1], left - 1) : serve_file(r.groups[1]);
      },
      false);

  cloud.add_route("PUT", "/2/files_put/basic(/.*)?", [c](const api_request& r) {
    auto p = c->local_path(r.groups[0]);
    if (!p || normal_path(r.groups[0]) == "/") return api_reply::error(400, 400, 40001, "bad path");
    std::error_code ec;
    if (fs::is_directory(*p, ec)) return api_reply::error(403, 403, 40302, "a folder has this path");
    c->put_file(r.groups[0], r.body);
    return api_reply::json(c->entry(r.groups[0]));
  });

  cloud.add_route("GET", "/2/metadata/basic(/.*)?", [c](const api_request& r) {
    std::string path = normal_path(r.groups[0]);
    Json::Value e = c->entry(path);
    if (e.isNull()) return not_found(path);
    if (e["is_dir"].asBool() && r.param("list") != "false") {
      Json::Value contents(Json::arrayValue);
      std::string summary;
      for (const auto& name : child_names(*c->local_path(path))) {
        Json::Value child = c->entry(path + "/" + name);
        // A sub-folder's revision stays out: changes below it leave this
        // listing's hash alone.
        bool dir = child["is_dir"].asBool();
        summary += name + "|" + child["is_dir"].asString() + "|" + child["bytes"].asString() + "|" +
                   (dir ? std::string() : child["revision"].asString()) + "\n";
        contents.append(child);
      }
      if (r.param("include_deleted") == "true") {
        for (const Json::Value& gone : c->deleted_children(path)) {
          if (!c->entry(gone["path"].asString()).isNull()) continue;  // made again since
          summary += gone["path"].asString() + "|deleted\n";
          contents.append(gone);
        }
      }
      std::string hash = hex_digest(EVP_sha1(), summary);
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
    if (to == from || (fs::is_directory(*source, ec) && to.compare(0, from.size() + 1, from + "/") == 0))
      return api_reply::error(400, 400, 40004, "into itself");
    if (fs::exists(*target, ec)) return api_reply::error(403, 403, 40301, "entry exists");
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
    Json::Value e = c->entry(path);
    if (e.isNull()) return not_found(path);
    fs::remove_all(*p);
    e["is_deleted"] = true;
    c->record_deleted(e);
    return api_reply::json(e);
  });

  cloud.add_route("GET", "/2/account/info", [c](const api_request&) {
    Json::Int64 consumed = 0;
    for (const auto& e : fs::recursive_directory_iterator(c->files_folder()))
      if (e.is_regular_file()) consumed += static_cast<Json::Int64>(e.file_size());
    Json::Value v(Json::objectValue);
    v["uid"] = "10001";
    v["kova_uid"] = "20001";
    v["screen_name"] = "Test User";
    v["profile_image_url"] = "http://" + c->storage_host() + "/avatar.png";
    v["quota_info"]["quota"] = Json::Int64{10} << 30;
    v["quota_info"]["consumed"] = consumed;
    return api_reply::json(v);
  });

  // Code exchange and token swap; an expired token may still be swapped.
  auto token_answer = [c](const api_request& r) {
    if (r.header("content-type").rfind("multipart/form-data", 0) != 0)
      return api_reply::error(400, 400, 40006, "multipart form expected");
    std::string grant = form_value(r, "grant_type");
    bool exchange = grant == "authorization_code";
    if (!exchange && grant != "swap_token") return api_reply::error(400, 400, 40002, "unknown grant_type");
    std::vector<const char*> required = {"client_id", "client_secret", "device"};
    if (exchange)
      required.insert(required.end(), {"code", "redirect_uri"});
    else
      required.insert(required.end(), {"access_token", "expires_in", "kova_uid"});
    for (const char* name : required)
      if (!r.has_param(name)) return api_reply::error(400, 400, 40003, std::string("missing ") + name);
    fake_cloud::app_config app = c->app();
    if (form_value(r, "client_id") != app.client_id || form_value(r, "client_secret") != app.client_secret)
      return api_reply::error(401, 401, 40103, "invalid client");
    if (exchange) {
      if (form_value(r, "redirect_uri") != app.redirect_uri)
        return api_reply::error(400, 400, 40005, "redirect_uri mismatch");
      if (!c->use_code(form_value(r, "code"))) return api_reply::error(400, 400, 40004, "invalid code");
    } else if (!c->token_known(form_value(r, "access_token"))) {
      return api_reply::error(401, 401, DETAIL_TOKEN_INVALID, "invalid access token");
    }
    Json::Value v(Json::objectValue);
    v["access_token"] = c->issue_token();
    v["uid"] = "10001";
    v["expires_in"] = static_cast<Json::Int64>(app.expires_in);
    return api_reply::json(v);
  };
  cloud.add_route(
      "POST", "/2/auth/access_token",
      [c, token_answer](const api_request& r) {
        api_reply reply = token_answer(r);
        c->count_token_request(reply.status != 200);
        return reply;
      },
      false);
}

}  // namespace nimbo_test
