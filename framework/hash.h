// Incremental SHA-1 (FIPS 180-1) and MD5 (RFC 1321) over the caller's
// buffers, lower-case hexadecimal text, and the request's proxy record.
// A hasher is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;  // libcrypto's digest context

namespace framework {

// SHA-1 runs on libcrypto, which has code for processors with and without
// the SHA extensions; the in-house block functions below stand in only when
// libcrypto offers no SHA-1. MD5 stays in-house: libcrypto's is no faster.
class sha1_hasher {
 public:
  static constexpr uint32_t DIGEST_SIZE = 20;
  sha1_hasher();
  ~sha1_hasher();
  sha1_hasher(const sha1_hasher& other);
  sha1_hasher& operator=(const sha1_hasher& other);
  void reset();
  void update(const void* data, uint32_t length);
  // Writes the digest, then resets, ready for the next input.
  void final(uint8_t* digest);

 private:
  evp_md_ctx_st* evp_ = nullptr;  // libcrypto's context, made once; null without it
  uint32_t state_[5];
  uint64_t count_;  // bytes absorbed
  uint8_t buffer_[64];
};

class md5_hasher {
 public:
  static constexpr uint32_t DIGEST_SIZE = 16;
  md5_hasher() { reset(); }
  void reset();
  void update(const void* data, uint32_t length);
  // Writes the digest, then resets, ready for the next input.
  void final(uint8_t* digest);

 private:
  uint32_t state_[4];
  uint64_t count_;  // bytes absorbed
  uint8_t buffer_[64];
};

std::string bytes_to_hex(const void* bytes, uint32_t length);
std::string int64_to_decimal(int64_t value);

namespace detail {
// The SHA-1 block functions, so tests can hold both against each other.
void sha1_blocks_portable(uint32_t* state, const uint8_t* data, size_t blocks);
// The SHA extensions' version; false when this CPU lacks them.
bool sha1_blocks_accelerated(uint32_t* state, const uint8_t* data, size_t blocks);
}  // namespace detail

struct proxy_record {
  int32_t type = 0;
  std::string host;
  int32_t port = 0;
  std::string user;
  std::string password;
};

}  // namespace framework
