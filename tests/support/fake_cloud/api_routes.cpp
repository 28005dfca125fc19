// The API as the service answers it. Each route takes its path shape from the
// command it serves; add new commands here.
#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <ctime>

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
  e["share_status"] = "private";
  e["is_deleted"] = false;
  e["thumb_exists"] = false;
  if (!dir) {
    std::string bytes = read_file(cloud_path).value_or("");
    // The revision follows every write of the file.
    Json::Int64 revision =
        std::chrono::duration_cast<std::chrono::microseconds>(modified.time_since_epoch()).count();
    e["bytes"] = static_cast<Json::Int64>(bytes.size());
    e["rev"] = revision;
    e["revision"] = revision;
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
        summary += name + "|" + child["is_dir"].asString() + "|" + child["bytes"].asString() + "|" +
                   child["revision"].asString() + "\n";
        contents.append(child);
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
    auto p = c->local_path(r.param("path"));
    if (!p || normal_path(r.param("path")) == "/") return api_reply::error(400, 400, 40001, "bad path");
    std::error_code ec;
    if (fs::exists(*p, ec)) return api_reply::error(403, 403, 40301, "entry exists");
    fs::create_directories(*p);
    return api_reply::json(c->entry(r.param("path")));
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
  cloud.add_route(
      "POST", "/2/auth/access_token",
      [c](const api_request& r) {
        std::string grant = r.param("grant_type");
        if (grant == "authorization_code") {
          if (r.param("code").empty()) return api_reply::error(400, 400, 40003, "no code");
        } else if (grant == "swap_token") {
          if (!c->token_known(r.param("access_token")))
            return api_reply::error(401, 401, DETAIL_TOKEN_INVALID, "invalid access token");
        } else {
          return api_reply::error(400, 400, 40002, "unknown grant_type");
        }
        Json::Value v(Json::objectValue);
        v["access_token"] = c->issue_token();
        v["uid"] = "10001";
        v["expires_in"] = 3600;
        return api_reply::json(v);
      },
      false);
}

}  // namespace nimbo_test
