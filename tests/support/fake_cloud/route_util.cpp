/*
 * Stateless helpers for the route handlers: paths and text are brought into one comparable form,
 * and ids are made by writing random bytes from OpenSSL as two hex digits each.
 */
#include "tests/support/fake_cloud/route_util.h"

#include <openssl/rand.h>

#include <cctype>
#include <vector>

namespace nimbo_test {

std::string normal_path(const std::string& cloud_path) {
  std::string out;
  size_t start = 0;
  while (start <= cloud_path.size()) {
    size_t end = cloud_path.find('/', start);
    if (end == std::string::npos) end = cloud_path.size();
    // Empty pieces are skipped, so "docs//a/" becomes "/docs/a", while "" and "//" end as "/".
    if (end > start) {
      out += '/';
      out.append(cloud_path, start, end - start);
    }
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

std::string lower(std::string text) {
  // std::tolower is undefined for negative values, which a plain char may hold.
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

api_reply not_found(const std::string& path) { return api_reply::error(404, 404, 40401, "not found: " + path); }

std::string to_hex(const unsigned char* bytes, size_t n) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += HEX[bytes[i] >> 4];
    text += HEX[bytes[i] & 15];
  }
  return text;
}

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  RAND_bytes(raw.data(), static_cast<int>(raw.size()));
  return to_hex(raw.data(), raw.size());
}

}  // namespace nimbo_test
