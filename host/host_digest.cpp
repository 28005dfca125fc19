/*
 * Feeds a byte string to an MD5 or SHA-1 hasher through one shared template and returns the raw
 * digest.
 */
#include "host/host_digest.h"

#include <algorithm>

#include "framework/hash.h"

namespace host {
namespace {

template <class Hasher, size_t N>
std::array<uint8_t, N> digest_of(std::string_view bytes) {
  Hasher h;
  // The hasher takes 32-bit lengths; feed larger inputs in pieces.
  constexpr size_t piece = 1u << 30;
  // Input of 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB; empty input skips the loop and yields
  // the digest of no bytes.
  for (size_t off = 0; off < bytes.size(); off += piece) {
    size_t n = std::min(piece, bytes.size() - off);
    h.update(bytes.data() + off, static_cast<uint32_t>(n));
  }
  std::array<uint8_t, N> out{};
  h.final(out.data());
  return out;
}

}  // namespace

std::array<uint8_t, 16> record_md5(std::string_view bytes) { return digest_of<framework::md5_hasher, 16>(bytes); }

std::array<uint8_t, 20> record_sha1(std::string_view bytes) { return digest_of<framework::sha1_hasher, 20>(bytes); }

}  // namespace host
