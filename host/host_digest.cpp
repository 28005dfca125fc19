#include "host/host_digest.h"

#include <openssl/evp.h>

#include <memory>

#include "framework/assert.h"

namespace host {
namespace {

template <size_t N>
std::array<uint8_t, N> evp_digest(const EVP_MD* md, std::string_view bytes) {
  std::array<uint8_t, N> out{};
  unsigned int len = 0;
  // A one-shot digest of memory fails only on allocation failure.
  const int ok = EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr);
  BRISKEN_ASSERT(ok == 1 && len == N, __FILE__, __LINE__);
  return out;
}

}  // namespace

std::array<uint8_t, 16> record_md5(std::string_view bytes) { return evp_digest<16>(EVP_md5(), bytes); }

std::array<uint8_t, 20> record_sha1(std::string_view bytes) { return evp_digest<20>(EVP_sha1(), bytes); }

}  // namespace host
