/*
 * Checks the SHA-1 and MD5 hashers against known digests, then checks that cutting the input up or
 * copying a hasher midway does not change the result. Data goes in through update calls, and final
 * writes DIGEST_SIZE bytes and resets the object for the next input. The last test runs two SHA-1
 * block routines on the same data and compares their states.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "framework/hash.h"

namespace {

using namespace framework;

template <typename H>
std::string digest(const std::string& s) {
  H h;
  h.update(s.data(), static_cast<uint32_t>(s.size()));
  uint8_t d[H::DIGEST_SIZE];
  h.final(d);
  return bytes_to_hex(d, H::DIGEST_SIZE);
}

struct vector_row {
  std::string input;
  const char* sha1;
  const char* md5;
};

std::vector<vector_row> standard_vectors() {
  const std::string two_block = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // 56 bytes
  // A 64-byte block must also hold one padding byte and an 8-byte length. With 55 bytes of input
  // that fits exactly (55 + 1 + 8 = 64), with 56 it spills into a second block, and with 64 the
  // last block is padding and length alone.
  return {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "c12252ceda8be8994d5fa0290a47231c1d16aae3", "f96b697d7cb7938d525a2f31aaf161d0"},
      {two_block, "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "8215ef0796a20bcaaae116d3876c664a"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a", "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699", "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d", "014842d480b571495a4a0363793f7367"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "50abf5706a150990a08b2c5ea40fa0e585554732", "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f", "7707d6ae4e027c70eea2a935c2296f21"},
  };
}

TEST(Digest, StandardVectors) {
  for (const auto& v : standard_vectors()) {
    EXPECT_EQ(digest<sha1_hasher>(v.input), v.sha1) << v.input.size();
    EXPECT_EQ(digest<md5_hasher>(v.input), v.md5) << v.input.size();
  }
}

// Every split of the input into two updates, and byte-by-byte, gives the same
// digest; the object is reset by final and hashes again at once.
template <typename H>
void check_splits(const vector_row& v, const char* expected) {
  H h;
  uint8_t d[H::DIGEST_SIZE];
  const auto* p = reinterpret_cast<const uint8_t*>(v.input.data());
  const uint32_t n = static_cast<uint32_t>(v.input.size());
  // Both ends are included, so an empty first or second update is covered too: "abc" is cut 0+3,
  // 1+2, 2+1 and 3+0. The same h serves throughout, so a final that failed to reset would spoil
  // the next cut.
  for (uint32_t cut = 0; cut <= n; ++cut) {
    h.update(p, cut);
    h.update(p + cut, n - cut);
    h.final(d);
    ASSERT_EQ(bytes_to_hex(d, H::DIGEST_SIZE), expected) << "cut " << cut;
  }
  for (uint32_t i = 0; i < n; ++i) h.update(p + i, 1);
  h.update(p, 0);
  h.final(d);
  EXPECT_EQ(bytes_to_hex(d, H::DIGEST_SIZE), expected);
}

TEST(Digest, SplitUpdatesAndReuse) {
  for (const auto& v : standard_vectors()) {
    // check_splits hashes n bytes n + 1 times over, which for the million-byte row would come to
    // about 10^12 bytes.
    if (v.input.size() > 200) continue;
    check_splits<sha1_hasher>(v, v.sha1);
    check_splits<md5_hasher>(v, v.md5);
  }
  // Large blocks straight from the caller's buffer after a partial one.
  std::string big(3 * 64 * 1024 + 17, '\0');
  // The product alone repeats every 256 bytes. The shift adds one more for each 512 bytes, so byte
  // 512 is 1 where byte 0 is 0, and a block taken from the wrong place is likely to change the
  // digest.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 9));
  const std::string once_sha = digest<sha1_hasher>(big), once_md5 = digest<md5_hasher>(big);
  sha1_hasher s;
  md5_hasher m;
  for (size_t at = 0; at < big.size();) {
    // The steps come out as 1, 2920, 1400 and so on. The added 1 keeps the loop moving and min
    // stops it at the end of the data.
    const size_t step = std::min<size_t>(big.size() - at, 1 + (at * 7919) % 5000);
    s.update(big.data() + at, static_cast<uint32_t>(step));
    m.update(big.data() + at, static_cast<uint32_t>(step));
    at += step;
  }
  uint8_t ds[20], dm[16];
  s.final(ds);
  m.final(dm);
  EXPECT_EQ(bytes_to_hex(ds, 20), once_sha);
  EXPECT_EQ(bytes_to_hex(dm, 16), once_md5);
}

// A copy taken mid-input goes on from the same state, apart from the original.
TEST(Digest, CopiesGoOnFromTheSameState) {
  const std::string head = "abcdbcdecdefdefgefghfghighijhijk", tail = "ijkljklmklmnlmnomnopnopq";
  const std::string whole = digest<sha1_hasher>(head + tail);
  sha1_hasher original;
  original.update(head.data(), static_cast<uint32_t>(head.size()));
  // Only 32 bytes have gone in, half a block, so the copy must carry the buffered bytes as well as
  // the running state.
  sha1_hasher copied(original);
  sha1_hasher assigned;
  assigned.update("other", 5);
  assigned = original;
  uint8_t d[sha1_hasher::DIGEST_SIZE];
  // The original goes last: if a copy shared its state, the final calls on the copies would have
  // disturbed it by then.
  for (sha1_hasher* h : {&copied, &assigned, &original}) {
    h->update(tail.data(), static_cast<uint32_t>(tail.size()));
    h->final(d);
    EXPECT_EQ(bytes_to_hex(d, sha1_hasher::DIGEST_SIZE), whole);
  }
}

TEST(Digest, HexAndDecimal) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(bytes_to_hex(bytes, 4), "000fa0ff");
  EXPECT_EQ(bytes_to_hex(bytes, 0), "");
  // The smallest value has no positive counterpart in int64_t, so its digits cannot be had by
  // negating it in that type.
  EXPECT_EQ(int64_to_decimal(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(int64_to_decimal(0), "0");
  EXPECT_EQ(int64_to_decimal(4194304), "4194304");
  proxy_record p;
  EXPECT_EQ(p.type, 0);
  EXPECT_EQ(p.port, 0);
  EXPECT_TRUE(p.host.empty() && p.user.empty() && p.password.empty());
}

}  // namespace

namespace {

TEST(Digest, PortableAndAcceleratedSha1Agree) {
  std::vector<uint8_t> data(64 * 37);
  uint32_t seed = 12345;
  for (auto& b : data) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  uint32_t a[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  uint32_t b[5];
  // Copied before the portable run changes a in place, so that both routines start from the same
  // state.
  std::copy(a, a + 5, b);
  framework::detail::sha1_blocks_portable(a, data.data(), 37);
  if (!framework::detail::sha1_blocks_accelerated(b, data.data(), 37)) GTEST_SKIP() << "no SHA extensions";
  EXPECT_TRUE(std::equal(a, a + 5, b));
}

}  // namespace
