// Public links, the account's information and thumbnails as the service
// answers them.
#include <openssl/rand.h>

#include <filesystem>
#include <string>

#include "tests/support/fake_cloud/fake_cloud.h"

namespace nimbo_test {

namespace fs = std::filesystem;

namespace {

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

// Ten random hex digits: a link reference.
std::string new_ref() {
  unsigned char raw[5];
  RAND_bytes(raw, sizeof(raw));
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (unsigned char ch : raw) {
    text += HEX[ch >> 4];
    text += HEX[ch & 15];
  }
  return text;
}

api_reply not_found(const std::string& path) { return api_reply::error(404, 404, 40401, "not found: " + path); }

}  // namespace

void add_share_routes(fake_cloud& cloud) {
  fake_cloud* c = &cloud;

  // A path keeps its reference while it stays public, so sharing it again
  // answers the same link.
  cloud.add_route("POST", "/2/shares/basic(/.*)?", [c](const api_request& r) {
    std::string path = normal_path(r.groups[0]);
    std::string cancel = r.param("cancel");
    if (cancel != "true" && cancel != "false") return api_reply::error(400, 400, 40001, "bad cancel");
    if (path == "/") return api_reply::error(400, 400, 40001, "bad path");
    if (c->entry(path).isNull()) return not_found(path);
    Json::Value v(Json::objectValue);
    if (cancel == "true") {
      c->set_shared(path, "");
      v["url"] = "";
      return api_reply::json(v);
    }
    std::string ref = c->shared_ref(path);
    if (ref.empty()) {
      ref = new_ref();
      c->set_shared(path, ref);
    }
    v["url"] = "http://" + c->http_host() + "/s/" + ref;
    return api_reply::json(v);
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

  cloud.add_route("GET", "/2/thumbnails/basic(/.*)?", [c](const api_request& r) {
    std::string size = r.param("size");
    if (size != "s" && size != "m" && size != "l" && size != "xl")
      return api_reply::error(400, 400, 40001, "bad size");
    std::string path = normal_path(r.groups[0]);
    Json::Value e = c->entry(path);
    if (e.isNull()) return not_found(path);
    if (!e["thumb_exists"].asBool()) return api_reply::error(404, 404, 40404, "no thumbnail: " + path);
    api_reply image = api_reply::file("thumbnail " + size + " " + e["md5"].asString());
    image.content_type = "image/jpeg";
    return image;
  });
}

}  // namespace nimbo_test
