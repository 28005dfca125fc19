/*
 * Computes SHA-1 and MD5 digests over data fed in pieces, and turns bytes into hex text. SHA-1
 * goes through a libcrypto context when the hasher has one; otherwise it uses its own state with a
 * block function picked once per process, SHA-NI or portable. That fallback and MD5 share absorb,
 * which buffers partial blocks, and pad, which closes the message. Calling final resets the
 * hasher, so the same object can start a new message.
 */
#include "framework/hash.h"

#include <bit>
#include <cstring>

#include <openssl/evp.h>

#include "framework/assert.h"
#include "framework/string_util.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define NIMBO_HAVE_SHA_NI 1
#endif

namespace framework {

namespace {

// Copying through memcpy allows data at any alignment. The bytes 61 62 63 64 give 0x61626364 on
// either kind of machine.
inline uint32_t load_be32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
}

// The opposite order to load_be32: the bytes 01 02 03 04 give 0x04030201.
inline uint32_t load_le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return std::endian::native == std::endian::little ? v : __builtin_bswap32(v);
}

inline void store_be32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

inline void store_le32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// ---- SHA-1 -------------------------------------------------------------

using block_function = void (*)(uint32_t* state, const uint8_t* data, size_t blocks);

}  // namespace

// Reads 64 bytes per block and updates the five state words in place; with zero blocks the state
// is unchanged.
void detail::sha1_blocks_portable(uint32_t* state, const uint8_t* data, size_t blocks) {
  uint32_t w[16];
  for (; blocks; --blocks, data += 64) {
    for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
// The schedule lives in a 16-word ring: w[t-3], w[t-8], w[t-14] and w[t-16].
#define SHA1_W(t) (w[(t)&15] = std::rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
// No values are moved between rounds: u takes the round's sum, x is rotated, and the next call
// names the variables one place on. The expression (x & (y ^ z)) ^ z takes y's bit where x is 1
// and z's bit where x is 0.
#define SHA1_R0(v, x, y, z, u, i) u += ((x & (y ^ z)) ^ z) + w[i] + 0x5A827999u + std::rotl(v, 5), x = std::rotl(x, 30)
#define SHA1_R1(v, x, y, z, u, i) u += ((x & (y ^ z)) ^ z) + SHA1_W(i) + 0x5A827999u + std::rotl(v, 5), x = std::rotl(x, 30)
#define SHA1_R2(v, x, y, z, u, i) u += (x ^ y ^ z) + SHA1_W(i) + 0x6ED9EBA1u + std::rotl(v, 5), x = std::rotl(x, 30)
// The bitwise majority of x, y and z: a bit is set when at least two of the three have it.
#define SHA1_R3(v, x, y, z, u, i) \
  u += (((x | y) & z) | (x & y)) + SHA1_W(i) + 0x8F1BBCDCu + std::rotl(v, 5), x = std::rotl(x, 30)
#define SHA1_R4(v, x, y, z, u, i) u += (x ^ y ^ z) + SHA1_W(i) + 0xCA62C1D6u + std::rotl(v, 5), x = std::rotl(x, 30)
// Five rounds bring every variable back to its starting role, so each use can begin again with a,
// b, c, d, e.
#define SHA1_FIVE(R, i)        \
  R(a, b, c, d, e, (i));       \
  R(e, a, b, c, d, (i) + 1);   \
  R(d, e, a, b, c, (i) + 2);   \
  R(c, d, e, a, b, (i) + 3);   \
  R(b, c, d, e, a, (i) + 4)
    SHA1_FIVE(SHA1_R0, 0);
    SHA1_FIVE(SHA1_R0, 5);
    SHA1_FIVE(SHA1_R0, 10);
    // Round 15 is the last to read a loaded word directly. The group is written out because the
    // next four rounds keep the same function but need the schedule.
    SHA1_R0(a, b, c, d, e, 15);
    // For t = 16 the ring indexes are 13, 8, 2 and 0, and the result overwrites w[0], which no
    // later round needs in its old form. Rounds must run in order, as each one stores the word it
    // computes.
    SHA1_R1(e, a, b, c, d, 16);
    SHA1_R1(d, e, a, b, c, 17);
    SHA1_R1(c, d, e, a, b, 18);
    SHA1_R1(b, c, d, e, a, 19);
    SHA1_FIVE(SHA1_R2, 20);
    SHA1_FIVE(SHA1_R2, 25);
    SHA1_FIVE(SHA1_R2, 30);
    SHA1_FIVE(SHA1_R2, 35);
    SHA1_FIVE(SHA1_R3, 40);
    SHA1_FIVE(SHA1_R3, 45);
    SHA1_FIVE(SHA1_R3, 50);
    SHA1_FIVE(SHA1_R3, 55);
    SHA1_FIVE(SHA1_R4, 60);
    SHA1_FIVE(SHA1_R4, 65);
    SHA1_FIVE(SHA1_R4, 70);
    SHA1_FIVE(SHA1_R4, 75);
#undef SHA1_FIVE
#undef SHA1_R4
#undef SHA1_R3
#undef SHA1_R2
#undef SHA1_R1
#undef SHA1_R0
#undef SHA1_W
    // After 80 rounds, a multiple of five, the variables are back in their own places and can be
    // added to the matching words.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

namespace {
using detail::sha1_blocks_portable;

#ifdef NIMBO_HAVE_SHA_NI
// Allows these instructions in the marked functions alone, whatever the build's target. Such
// functions may run only after cpu_has_sha_ni has answered true.
#define NIMBO_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds of group G (0 to 19). The schedule runs three groups ahead:
// sha1msg1 for the words of group G+3, the xor for G+2, sha1msg2 for G+1.
template <int G>
NIMBO_SHA_TARGET inline __attribute__((always_inline)) void sha1_group(__m128i& abcd, __m128i* e, __m128i* m) {
  // The four message registers form a ring; m[c] holds the finished words of this group.
  constexpr int c = G % 4;
  // In group 0 the e value is ready in the top lane and the words are simply added. Later groups
  // derive it from the abcd saved before the previous group.
  if constexpr (G == 0) e[0] = _mm_add_epi32(e[0], m[0]);
  else e[G % 2] = _mm_sha1nexte_epu32(e[G % 2], m[c]);
  // Must come before the rounds change abcd: the a in its top lane, rotated, becomes the e of the
  // next group.
  e[(G + 1) % 2] = abcd;
  // G / 5 selects the round function and constant: groups 0 to 4 give 0, 5 to 9 give 1, up to 3
  // for groups 15 to 19.
  abcd = _mm_sha1rnds4_epu32(abcd, e[G % 2], G / 5);
  // The bounds start the schedule at group 4, the first without loaded words, and stop it at group
  // 19. At G = 3, m[0] is finished for group 4, m[1] gets its xor for group 5 and m[2] its first
  // step for group 6.
  if constexpr (G >= 3 && G <= 18) m[(c + 1) % 4] = _mm_sha1msg2_epu32(m[(c + 1) % 4], m[c]);
  if constexpr (G >= 2 && G <= 17) m[(c + 2) % 4] = _mm_xor_si128(m[(c + 2) % 4], m[c]);
  if constexpr (G >= 1 && G <= 16) m[(c + 3) % 4] = _mm_sha1msg1_epu32(m[(c + 3) % 4], m[c]);
}

NIMBO_SHA_TARGET void sha1_blocks_shani(uint32_t* state, const uint8_t* data, size_t blocks) {
  // Reverses all 16 bytes of a register, which turns big-endian words into native ones and puts
  // the first word in the top lane, where the SHA instructions expect it.
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // 0x1B reverses the four lanes, so state[0] moves from the lowest lane to the top one.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  // Only the top lane carries e; the zeros below let group 0 add all four message words unchanged.
  __m128i e[2] = {_mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0), _mm_setzero_si128()};
  __m128i m[4];
  for (; blocks; --blocks, data += 64) {
    const __m128i abcd_save = abcd, e_save = e[0];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);
    sha1_group<0>(abcd, e, m);
    sha1_group<1>(abcd, e, m);
    sha1_group<2>(abcd, e, m);
    sha1_group<3>(abcd, e, m);
    sha1_group<4>(abcd, e, m);
    sha1_group<5>(abcd, e, m);
    sha1_group<6>(abcd, e, m);
    sha1_group<7>(abcd, e, m);
    sha1_group<8>(abcd, e, m);
    sha1_group<9>(abcd, e, m);
    sha1_group<10>(abcd, e, m);
    sha1_group<11>(abcd, e, m);
    sha1_group<12>(abcd, e, m);
    sha1_group<13>(abcd, e, m);
    sha1_group<14>(abcd, e, m);
    sha1_group<15>(abcd, e, m);
    sha1_group<16>(abcd, e, m);
    sha1_group<17>(abcd, e, m);
    sha1_group<18>(abcd, e, m);
    sha1_group<19>(abcd, e, m);
    // Group 19 left the abcd from before it in e[0]. This rotates its top lane into the final e
    // and adds the saved e, while the lower lanes stay zero for the next block.
    e[0] = _mm_sha1nexte_epu32(e[0], e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }
  // Undoes the lane reversal made on loading.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e[0], 3));
}

bool cpu_has_sha_ni() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // Taken out now because the second query overwrites c. The byte shuffle needs SSSE3 and the lane
  // extract needs SSE4.1, so the SHA bit by itself is not enough.
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29));
}
#endif

block_function sha1_blocks() {
#ifdef NIMBO_HAVE_SHA_NI
  // The processor is queried on the first call; the static's initialisation is thread-safe and
  // later calls reuse the choice.
  static const block_function f = cpu_has_sha_ni() ? sha1_blocks_shani : sha1_blocks_portable;
  return f;
#else
  return sha1_blocks_portable;
#endif
}

}  // namespace

bool detail::sha1_blocks_accelerated(uint32_t* state, const uint8_t* data, size_t blocks) {
#ifdef NIMBO_HAVE_SHA_NI
  // Where the portable function was chosen, this answers false and leaves the state untouched.
  if (sha1_blocks() != sha1_blocks_shani) return false;
  sha1_blocks_shani(state, data, blocks);
  return true;
#else
  return false;
#endif
}

namespace {

// ---- MD5 ---------------------------------------------------------------

void md5_blocks(uint32_t* state, const uint8_t* data, size_t blocks) {
  uint32_t x[16];
  for (; blocks; --blocks, data += 64) {
    // MD5 reads its words little-endian, unlike SHA-1 above.
    for (int i = 0; i < 16; ++i) x[i] = load_le32(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
// Takes y's bit where x is 1 and z's where x is 0: x = 1100, y = 1010, z = 0110 gives 1010.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// (x & z) | (y & ~z) as a sum of disjoint bits: both halves start early.
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Replaces a with b plus the rotated sum. The following step names the variables one place on, so
// again nothing is moved.
#define MD5_STEP(f, a, b, c, d, xk, t, s) \
  a += (xk) + (t) + MD5_##f(b, c, d);    \
  a = std::rotl(a, s) + b
    MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(F, b, c, d, a, x[15], 0x49b40821, 22);
    // From here the words are taken five apart, starting at 1 and wrapping at 16: 1, 6, 11, 0, 5
    // and so on.
    MD5_STEP(G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20);
    // Now three apart, starting at 5: 5, 8, 11, 14, 1.
    MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23);
    // Now seven apart, starting at 0: 0, 7, 14, 5, 12.
    MD5_STEP(I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391, 21);
#undef MD5_STEP
#undef MD5_I
#undef MD5_H
#undef MD5_G
#undef MD5_F
    // 64 steps are a multiple of four, so each variable is back in its own place.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
}

// Absorbs bytes into a 64-byte block buffer, compressing whole blocks straight
// from the caller's memory.
template <typename Blocks>
void absorb(uint32_t* state, uint8_t* buffer, uint64_t& count, const uint8_t* p, uint32_t length, Blocks blocks) {
  // Leaves before any memcpy, so a null pointer with zero length is harmless.
  if (length == 0) return;
  // The low six bits of the byte count are the buffer's fill, 0 to 63; a full block is compressed
  // at once and does not stay buffered.
  size_t used = static_cast<size_t>(count & 63);
  count += length;
  size_t n = length;
  if (used) {
    // With 60 bytes buffered and 100 arriving, 4 complete the block, 64 are compressed in place
    // below and 32 end up in the buffer.
    size_t take = 64 - used < n ? 64 - used : n;
    std::memcpy(buffer + used, p, take);
    p += take;
    n -= take;
    // The block is still not full, so all the input has been buffered.
    if (used + take < 64) return;
    blocks(state, buffer, 1);
  }
  if (n >= 64) {
    blocks(state, p, n / 64);
    p += n & ~size_t{63};
    n &= 63;
  }
  // The buffer is empty at this point, so the tail goes to its start.
  if (n) std::memcpy(buffer, p, n);
}

// Pads the last block and appends the bit length (big- or little-endian).
template <typename Blocks>
void pad(uint32_t* state, uint8_t* buffer, uint64_t count, bool big_endian_length, Blocks blocks) {
  size_t used = static_cast<size_t>(count & 63);
  // There is room for the marker, since at most 63 bytes are buffered.
  buffer[used++] = 0x80;
  // The length needs the last 8 bytes. A 55-byte message reaches 56 with its marker and fits in
  // one block; a 56-byte one reaches 57 and needs a second block.
  if (used > 56) {
    std::memset(buffer + used, 0, 64 - used);
    blocks(state, buffer, 1);
    used = 0;
  }
  std::memset(buffer + used, 0, 56 - used);
  // The padding stores the length in bits, modulo 2^64.
  const uint64_t bits = count << 3;
  if (big_endian_length) {
    store_be32(buffer + 56, static_cast<uint32_t>(bits >> 32));
    store_be32(buffer + 60, static_cast<uint32_t>(bits));
  } else {
    store_le32(buffer + 56, static_cast<uint32_t>(bits));
    store_le32(buffer + 60, static_cast<uint32_t>(bits >> 32));
  }
  blocks(state, buffer, 1);
}

}  // namespace

namespace {

// A fresh context ready for SHA-1, or null when libcrypto cannot give one.
EVP_MD_CTX* new_sha1_context() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // A context that cannot be initialised is freed and reported as null, which puts the hasher on
  // its own block functions.
  if (ctx && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
  }
  return ctx;
}

}  // namespace

sha1_hasher::sha1_hasher() : evp_(new_sha1_context()) { reset(); }

sha1_hasher::~sha1_hasher() { EVP_MD_CTX_free(evp_); }

// If the allocation fails while the other has a context, the assignment finds evp_ null and raises
// the assertion.
sha1_hasher::sha1_hasher(const sha1_hasher& other) : evp_(other.evp_ ? EVP_MD_CTX_new() : nullptr) {
  *this = other;
}

sha1_hasher& sha1_hasher::operator=(const sha1_hasher& other) {
  if (this == &other) return *this;
  std::memcpy(state_, other.state_, sizeof state_);
  count_ = other.count_;
  std::memcpy(buffer_, other.buffer_, sizeof buffer_);
  // The source runs on its own state words, so this object must drop its context; otherwise update
  // would feed the context and ignore the copied state.
  if (!other.evp_) {
    EVP_MD_CTX_free(evp_);
    evp_ = nullptr;
  } else if (!evp_ || EVP_MD_CTX_copy_ex(evp_, other.evp_) != 1) {
    // Without a context of its own this copy cannot go on from the other's
    // state: it fails loudly rather than give a wrong digest.
    raise_assert("EVP_MD_CTX_copy_ex", "brisken_assert", __FILE__, __LINE__);
  }
  return *this;
}

void sha1_hasher::reset() {
  // The fields below are set even when a context exists, though update and final then work on the
  // context alone.
  if (evp_) EVP_DigestInit_ex(evp_, EVP_sha1(), nullptr);
  state_[0] = 0x67452301u;
  state_[1] = 0xEFCDAB89u;
  state_[2] = 0x98BADCFEu;
  state_[3] = 0x10325476u;
  state_[4] = 0xC3D2E1F0u;
  count_ = 0;
}

void sha1_hasher::update(const void* data, uint32_t length) {
  if (evp_) {
    if (length != 0) EVP_DigestUpdate(evp_, data, length);
    return;
  }
  // sha1_blocks() is called here to get the chosen function, which absorb then runs on each
  // stretch of whole blocks.
  absorb(state_, buffer_, count_, static_cast<const uint8_t*>(data), length, sha1_blocks());
}

void sha1_hasher::final(uint8_t* digest) {
  if (evp_) {
    unsigned int size = 0;
    EVP_DigestFinal_ex(evp_, digest, &size);
    // A finished context takes no more data until it is initialised again, which reset does.
    reset();
    return;
  }
  pad(state_, buffer_, count_, true, sha1_blocks());
  // Writes 20 bytes, most significant byte of each word first; the caller's buffer must hold them.
  for (int i = 0; i < 5; ++i) store_be32(digest + 4 * i, state_[i]);
  reset();
}

void md5_hasher::reset() {
  state_[0] = 0x67452301u;
  state_[1] = 0xEFCDAB89u;
  state_[2] = 0x98BADCFEu;
  state_[3] = 0x10325476u;
  count_ = 0;
}

void md5_hasher::update(const void* data, uint32_t length) {
  absorb(state_, buffer_, count_, static_cast<const uint8_t*>(data), length, md5_blocks);
}

void md5_hasher::final(uint8_t* digest) {
  pad(state_, buffer_, count_, false, md5_blocks);
  // Writes 16 bytes, least significant byte first, matching how md5_blocks loads its words.
  for (int i = 0; i < 4; ++i) store_le32(digest + 4 * i, state_[i]);
  reset();
}

std::string bytes_to_hex(const void* bytes, uint32_t length) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(bytes);
  std::string out(size_t{length} * 2, '\0');
  for (uint32_t i = 0; i < length; ++i) {
    // The high half comes first: the byte 0x3C becomes "3c".
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 15];
  }
  return out;
}

std::string int64_to_decimal(int64_t value) { return int64_to_string(value); }

}  // namespace framework
