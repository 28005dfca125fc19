// Public links, the account's information and thumbnails as the service
// answers them.
#include <filesystem>
#include <string>

#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/fake_cloud/route_util.h"

namespace nimbo_test {

namespace fs = std::filesystem;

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
      ref = random_hex(5);  // ten hex digits
      c->set_shared(path, ref);
    }
    v["url"] = "http://" + c->http_host() + "/s/" + ref;
    return api_reply::json(v);
  });

  cloud.add_route("GET", "/2/account/info", [c](const api_request&) {
    Json::Int64 consumed = 0;
    // Files other requests remove meanwhile count as gone.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(c->files_folder(), ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code size_ec;
      auto size = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
      if (!size_ec) consumed += static_cast<Json::Int64>(size);
    }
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
