// MD5 and SHA-1 of a byte string as lower-case hex, through the framework's
// hashers: the digests tests compare against what a service or a client
// computed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/hash.h"

namespace nimbo_test {

template <class Hasher>
std::string hex_digest(std::string_view bytes) {
  constexpr size_t CHUNK = size_t{1} << 20;  // the hashers take 32-bit lengths
  Hasher h;
  for (size_t at = 0; at < bytes.size(); at += CHUNK)
    h.update(bytes.data() + at, static_cast<uint32_t>(std::min(CHUNK, bytes.size() - at)));
  uint8_t digest[Hasher::DIGEST_SIZE];
  h.final(digest);
  return framework::bytes_to_hex(digest, sizeof digest);
}

inline std::string md5_hex(std::string_view bytes) { return hex_digest<framework::md5_hasher>(bytes); }
inline std::string sha1_hex(std::string_view bytes) { return hex_digest<framework::sha1_hasher>(bytes); }

}  // namespace nimbo_test
