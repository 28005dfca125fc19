/*
 * Enciphers and deciphers single 16-byte blocks, and turns bytes into Base64 text and back. The
 * S-boxes and the Base64 decode table are computed at compile time. The constructor expands the
 * key into m_round_keys; each block call then loads m_state, runs the round steps on it in place
 * and writes it out. As m_state belongs to the object, two threads must not use one CAES at once.
 * The Base64 functions keep no state and do not call the cipher.
 */
#include "framework/aes.h"

#include <array>
#include <cstring>

#include "framework/assert.h"

namespace host {
namespace {

// Doubles a in GF(2^8): when bit 7 falls out, 0x1b reduces the result to a byte again. 0x57 gives
// 0xae, and 0xae gives 0x47.
constexpr uint8_t xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0)); }

// Shift-and-add multiplication with XOR as the addition: a doubles for each bit of b and is added
// where that bit is set. gf_mul(0x57, 3) is 0x57 ^ 0xae = 0xf9.
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

constexpr uint8_t rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

// The S-box is the multiplicative inverse in GF(2^8) followed by the affine
// map; building it here keeps the table and its derivation in one place.
constexpr std::array<uint8_t, 256> make_sbox() {
  std::array<uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) {
    uint8_t x = static_cast<uint8_t>(i);
    uint8_t inv = 0;
    // Zero has no inverse and keeps 0, so its entry is the bare constant 0x63. For x = 1 the
    // inverse and its rotations give 0x1f, and 0x1f ^ 0x63 = 0x7c.
    if (x) {
      // x^254 is the inverse of x.
      uint8_t p = 1;
      for (int k = 0; k < 254; ++k) p = gf_mul(p, x);
      inv = p;
    }
    s[i] = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
  }
  return s;
}

constexpr std::array<uint8_t, 256> make_inv_sbox(const std::array<uint8_t, 256>& s) {
  std::array<uint8_t, 256> inv{};
  // The S-box is a permutation, so each slot is filled exactly once.
  for (int i = 0; i < 256; ++i) inv[s[i]] = static_cast<uint8_t>(i);
  return inv;
}

constexpr std::array<uint8_t, 256> kSbox = make_sbox();
constexpr std::array<uint8_t, 256> kInvSbox = make_inv_sbox(kSbox);
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xed && kSbox[0xff] == 0x16);

}  // namespace

CAES::CAES(int key_length, const void* key) {
  BRISKEN_ASSERT(key_length == 16 || key_length == 24 || key_length == 32, __FILE__, __LINE__);
  m_key_words = key_length / 4;
  m_rounds = m_key_words + 6;
  std::memcpy(m_key, key, static_cast<size_t>(key_length));

  // One 4-word round key per round plus the initial one: a 16-byte key gives 10 rounds and 44
  // words, a 32-byte key 14 rounds and 60 words, which exactly fill the 240 bytes of m_round_keys.
  const int total_words = m_block_words * (m_rounds + 1);
  std::memcpy(m_round_keys, m_key, static_cast<size_t>(key_length));
  uint8_t rcon = 1;
  for (int i = m_key_words; i < total_words; ++i) {
    uint8_t t[4];
    std::memcpy(t, &m_round_keys[4 * (i - 1)], 4);
    if (i % m_key_words == 0) {
      // The word is rotated by one byte and substituted in one go, so t[0] must be saved before it
      // is overwritten.
      const uint8_t first = t[0];
      t[0] = static_cast<uint8_t>(kSbox[t[1]] ^ rcon);
      t[1] = kSbox[t[2]];
      t[2] = kSbox[t[3]];
      t[3] = kSbox[first];
      rcon = xtime(rcon);
    } else if (m_key_words > 6 && i % m_key_words == 4) {
      // Only 32-byte keys (8 words) get this extra substitution, at words 12, 20, 28 and so on.
      for (uint8_t& b : t) b = kSbox[b];
    }
    for (int k = 0; k < 4; ++k) m_round_keys[4 * i + k] = m_round_keys[4 * (i - m_key_words) + k] ^ t[k];
  }
}

CAES::~CAES() = default;

void CAES::add_round_key(int round) {
  const uint8_t* rk = &m_round_keys[round * 16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) m_state[r][c] ^= rk[c * 4 + r];
}

void CAES::sub_bytes() {
  for (auto& row : m_state)
    for (uint8_t& b : row) b = kSbox[b];
}

void CAES::inv_sub_bytes() {
  for (auto& row : m_state)
    for (uint8_t& b : row) b = kInvSbox[b];
}

// Row r moves left by r places and row 0 stays. The new row is built aside because writing in
// place would overwrite bytes still to be read.
void CAES::shift_rows() {
  for (int r = 1; r < 4; ++r) {
    uint8_t row[4];
    for (int c = 0; c < 4; ++c) row[c] = m_state[r][(c + r) % 4];
    std::memcpy(m_state[r], row, 4);
  }
}

void CAES::inv_shift_rows() {
  for (int r = 1; r < 4; ++r) {
    uint8_t row[4];
    for (int c = 0; c < 4; ++c) row[(c + r) % 4] = m_state[r][c];
    std::memcpy(m_state[r], row, 4);
  }
}

// Each output byte needs all four old bytes of its column, so they are read first. The column db
// 13 53 45 becomes 8e 4d a1 bc.
void CAES::mix_columns() {
  for (int c = 0; c < 4; ++c) {
    const uint8_t a0 = m_state[0][c], a1 = m_state[1][c], a2 = m_state[2][c], a3 = m_state[3][c];
    m_state[0][c] = static_cast<uint8_t>(gf_mul(a0, 2) ^ gf_mul(a1, 3) ^ a2 ^ a3);
    m_state[1][c] = static_cast<uint8_t>(a0 ^ gf_mul(a1, 2) ^ gf_mul(a2, 3) ^ a3);
    m_state[2][c] = static_cast<uint8_t>(a0 ^ a1 ^ gf_mul(a2, 2) ^ gf_mul(a3, 3));
    m_state[3][c] = static_cast<uint8_t>(gf_mul(a0, 3) ^ a1 ^ a2 ^ gf_mul(a3, 2));
  }
}

// The factors 14, 11, 13 and 9 form the inverse of the 2, 3, 1, 1 matrix in mix_columns.
void CAES::inv_mix_columns() {
  for (int c = 0; c < 4; ++c) {
    const uint8_t a0 = m_state[0][c], a1 = m_state[1][c], a2 = m_state[2][c], a3 = m_state[3][c];
    m_state[0][c] = static_cast<uint8_t>(gf_mul(a0, 14) ^ gf_mul(a1, 11) ^ gf_mul(a2, 13) ^ gf_mul(a3, 9));
    m_state[1][c] = static_cast<uint8_t>(gf_mul(a0, 9) ^ gf_mul(a1, 14) ^ gf_mul(a2, 11) ^ gf_mul(a3, 13));
    m_state[2][c] = static_cast<uint8_t>(gf_mul(a0, 13) ^ gf_mul(a1, 9) ^ gf_mul(a2, 14) ^ gf_mul(a3, 11));
    m_state[3][c] = static_cast<uint8_t>(gf_mul(a0, 11) ^ gf_mul(a1, 13) ^ gf_mul(a2, 9) ^ gf_mul(a3, 14));
  }
}

void CAES::encrypt_block(const char* in, char* out) {
  for (int i = 0; i < 16; ++i) m_state[i % 4][i / 4] = static_cast<uint8_t>(in[i]);
  add_round_key(0);
  for (int round = 1; round < m_rounds; ++round) {
    sub_bytes();
    shift_rows();
    mix_columns();
    add_round_key(round);
  }
  // The last round has no mix_columns, so decrypt_block begins without inv_mix_columns.
  sub_bytes();
  shift_rows();
  add_round_key(m_rounds);
  for (int i = 0; i < 16; ++i) out[i] = static_cast<char>(m_state[i % 4][i / 4]);
}

void CAES::decrypt_block(const char* in, char* out) {
  for (int i = 0; i < 16; ++i) m_state[i % 4][i / 4] = static_cast<uint8_t>(in[i]);
  add_round_key(m_rounds);
  for (int round = m_rounds - 1; round > 0; --round) {
    inv_shift_rows();
    inv_sub_bytes();
    // Encryption mixes and then adds the key, so the key comes off before the unmixing; swapping
    // the two would need transformed round keys.
    add_round_key(round);
    inv_mix_columns();
  }
  inv_shift_rows();
  inv_sub_bytes();
  add_round_key(0);
  for (int i = 0; i < 16; ++i) out[i] = static_cast<char>(m_state[i % 4][i / 4]);
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_decode_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr std::array<int8_t, 256> kDecode = make_decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest) {
    // The absent bytes count as zero bits: "M" gives "TQ==" and "Ma" gives "TWE=".
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) << 16);
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  if (text.size() % 4) return {};
  size_t pad = 0;
  // A non-empty text has at least 4 characters here, so size() - 2 stays in range.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const size_t data_chars = last ? 4 - pad : 4;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int8_t d = 0;
      if (k < data_chars) {
        d = kDecode[static_cast<uint8_t>(text[i + k])];
        // "=" has no value in the table, so padding before the counted end fails here, as in
        // "TQ=A". Empty text also gives an empty result, so a caller cannot tell the two apart.
        if (d < 0) return {};
      }
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    out += static_cast<char>((v >> 16) & 0xff);
    if (data_chars > 2) out += static_cast<char>((v >> 8) & 0xff);
    if (data_chars > 3) out += static_cast<char>(v & 0xff);
  }
  return out;
}

}  // namespace host
