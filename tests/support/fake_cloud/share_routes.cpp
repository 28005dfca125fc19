// Public links, the account's information and thumbnails as the service
// answers them.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/fake_cloud/demo_data.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/fake_cloud/route_util.h"

namespace nimbo_test {

namespace fs = std::filesystem;

namespace {

// Reads a big-endian number of up to four bytes: 01 02 gives 258. The caller must have checked
// that the bytes are there.
uint32_t be(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

// The little-endian counterpart, taking the last byte first: 01 02 gives 513.
uint32_t le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

// The picture's size from its header; false when it cannot be read.
bool picture_size(const std::string& b, uint32_t* w, uint32_t* h) {
  // Each branch first checks that the text reaches the last byte it reads; a PNG's height ends at
  // byte 24.
  if (b.size() >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    *w = be(b, 16, 4);
    *h = be(b, 20, 4);
  } else if (b.size() >= 10 && (b.compare(0, 6, "GIF87a") == 0 || b.compare(0, 6, "GIF89a") == 0)) {
    *w = le(b, 6, 2);
    *h = le(b, 8, 2);
  } else if (b.size() >= 26 && b.compare(0, 2, "BM") == 0) {
    *w = le(b, 18, 4);
    *h = le(b, 22, 4) & 0x7FFFFFFF;
  } else if (b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8) {
    // JPEG: walk the segments to the first start-of-frame.
    size_t at = 2;
    *w = *h = 0;
    // A pass reads up to b[at + 8], hence the 9. Data that ends early or has no marker at this
    // place leaves both sizes 0, which the last line turns into false.
    while (at + 9 <= b.size() && static_cast<unsigned char>(b[at]) == 0xFF) {
      const unsigned marker = static_cast<unsigned char>(b[at + 1]);
      const uint32_t length = be(b, at + 2, 2);
      // C4, C8 and CC lie within the start-of-frame range but mark other segments, which hold no
      // picture size.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        *h = be(b, at + 5, 2);
        *w = be(b, at + 7, 2);
        break;
      }
      // The length counts its own two bytes but not the two of the marker: a segment at 2 with
      // length 16 is followed by one at 20.
      at += 2 + length;
    }
  } else {
    return false;
  }
  // A zero side counts as unreadable, which also keeps thumbnail_picture from dividing by zero.
  return *w > 0 && *h > 0;
}

}  // namespace

// Draws a gradient in place of a scaled copy: the stored bytes give only the proportions and the
// colours, so the same content and size ask for the same picture.
std::string thumbnail_picture(const std::string& stored_bytes, const std::string& size) {
  // 64 bits wide, so that the products with a 32-bit picture side below cannot overflow. Sizes
  // other than "s", "m" and "l" count as the largest.
  const uint64_t side = size == "s" ? 64 : size == "m" ? 100 : size == "l" ? 400 : 800;
  uint32_t pw = 4, ph = 3;
  // A failed read may have left zeros or odd values behind, so the 4:3 default is set again.
  if (!picture_size(stored_bytes, &pw, &ph)) pw = 4, ph = 3;
  int w = static_cast<int>(side), h = static_cast<int>(side);
  // The longer side gets the full length: 1600x900 at "m" becomes 100x56. A very thin picture
  // keeps at least one pixel.
  if (pw >= ph) h = std::max(1, static_cast<int>(side * ph / pw));
  else w = std::max(1, static_cast<int>(side * pw / ph));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(stored_bytes.data(), stored_bytes.size(), md, &n, EVP_md5(), nullptr);
  // The first six digest bytes become two 24-bit RGB colours, so changed content nearly always
  // shows as a changed thumbnail.
  const uint32_t from = (uint32_t{md[0]} << 16) | (uint32_t{md[1]} << 8) | md[2];
  const uint32_t to = (uint32_t{md[3]} << 16) | (uint32_t{md[4]} << 8) | md[5];
  return gradient_png(w, h, from, to);
}

void add_share_routes(fake_cloud& cloud) {
  fake_cloud* c = &cloud;

  // A path keeps its reference while it stays public, so sharing it again
  // answers the same link.
  cloud.add_route("POST", "/2/shares/basic(/.*)?", [c](const api_request& r) {
    std::string path = normal_path(r.groups[0]);
    std::string cancel = r.param("cancel");
    // The parameter is required; leaving it out does not count as "false".
    if (cancel != "true" && cancel != "false") return api_reply::error(400, 400, 40001, "bad cancel");
    if (path == "/") return api_reply::error(400, 400, 40001, "bad path");
    if (c->entry(path).isNull()) return not_found(path);
    Json::Value v(Json::objectValue);
    // A folder's files (not its sub-folders) follow the folder.
    std::vector<std::string> files;
    // The list is built before the branch because sharing and cancelling both carry over to these
    // files.
    if (c->entry(path)["is_dir"].asBool()) {
      std::error_code ec;
      for (fs::directory_iterator it(*c->local_path(path), ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(path + "/" + it->path().filename().string());
    }
    if (cancel == "true") {
      // An empty reference takes the link away. The folder's files lose theirs too, even one that
      // was shared by itself before.
      c->set_shared(path, "");
      for (const std::string& f : files) c->set_shared(f, "");
      v["url"] = "";
      return api_reply::json(v);
    }
    std::string ref = c->shared_ref(path);
    if (ref.empty()) {
      ref = random_hex(5);  // ten hex digits
      c->set_shared(path, ref);
    }
    // A file that already has a link keeps it; only the others get a new reference.
    for (const std::string& f : files)
      if (c->shared_ref(f).empty()) c->set_shared(f, random_hex(5));
    v["url"] = "http://" + c->http_host() + "/s/" + ref;
    return api_reply::json(v);
  });

  cloud.add_route("GET", "/2/account/info", [c](const api_request&) {
    Json::Int64 consumed = 0;
    // Files other requests remove meanwhile count as gone.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(c->files_folder(), ec), end; !ec && it != end; it.increment(ec)) {
      // Kept apart from the walk's own error code, so that one unreadable file is skipped without
      // ending the loop.
      std::error_code size_ec;
      // Folders and other non-regular entries add 0.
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

  cloud.add_route(
      "GET", "/avatar\\.png",
      [](const api_request& r) {
        // The picture belongs to the storage listener, whose host profile_image_url names; the
        // others answer 404.
        if (r.listener != "storage") return api_reply::error(404, 404, 40400, "no such API");
        api_reply image = api_reply::file(gradient_png(48, 48, 0x3080C0, 0xF0C040));
        image.content_type = "image/png";
        return image;
      },
      false);

  cloud.add_route("POST", "/larko/direct_messages/new", [c](const api_request& r) {
    // The values follow the order of the struct's members. The token is recorded as sent, and an
    // empty one is not refused here.
    fake_cloud::direct_message m{r.param("access_token"), r.param("text"), r.param("uid"), r.param("action")};
    if (m.text.empty() || m.uid.empty() || m.action.empty()) return api_reply::error(400, 400, 40001, "missing field");
    c->keep_direct_message(std::move(m));
    Json::Value v(Json::objectValue);
    v["err_code"] = 0;
    v["err_msg"] = "success";
    return api_reply::json(v);
  });

  cloud.add_route("GET", "/2/thumbnails/basic(/.*)?", [c](const api_request& r) {
    std::string size = r.param("size");
    if (size != "s" && size != "m" && size != "l" && size != "xl")
      return api_reply::error(400, 400, 40001, "bad size");
    std::string path = normal_path(r.groups[0]);
    Json::Value e = c->entry(path);
    if (e.isNull()) return not_found(path);
    // A file that exists but has no thumbnail gets code 40404, which tells it apart from a missing
    // path with 40401.
    if (!e["thumb_exists"].asBool()) return api_reply::error(404, 404, 40404, "no thumbnail: " + path);
    // If the file vanishes after the entry was read, the empty bytes still give a picture in the
    // 4:3 default, 64x48 at "s".
    api_reply image = api_reply::file(thumbnail_picture(c->read_file(path).value_or(""), size));
    image.content_type = "image/png";
    return image;
  });
}

}  // namespace nimbo_test
