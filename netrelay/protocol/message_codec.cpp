// The message cipher (libcrypto: MD5 for the per-message key, AES-128 in ECB
// mode) and the tracker body compression (zlib). Only this file knows either
// library.
#include "netrelay/protocol/message_codec.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "netrelay/common/net_log.h"
#include "netrelay/common/utility.h"
#include "netrelay/protocol/cmd_bytes_stream.h"
#include "netrelay/protocol/command.h"
#include "platform/install_config.h"

namespace netrelay {
namespace {

// Guards g_constant, which stays empty until a read succeeds and again after a reload.
std::mutex g_constant_mu;
std::optional<uint32_t> g_constant;

net_logger& codec_log() {
  static net_logger l("stracker_command(impl)");
  return l;
}

// The casts come before the shifts because a byte promotes to signed int, where a high bit shifted
// by 24 would not fit.
uint32_t read_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void write_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// MD5 of the little-endian bytes of version + sequence + the constant.
bool message_key(const uint8_t* message, uint8_t key[16]) {
  // Unsigned addition wraps modulo 2^32. Version 1, sequence 2 and a constant of 0x100 give 0x103,
  // hashed as the bytes 03 01 00 00. The header is read big-endian but hashed little-endian, and
  // both ends must keep to that.
  const uint32_t sum = read_be32(message) + read_be32(message + 4) + relay_key_constant();
  const uint8_t le[4] = {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum >> 16),
                         static_cast<uint8_t>(sum >> 24)};
  unsigned int n = 0;
  return EVP_Digest(le, sizeof le, key, &n, EVP_md5(), nullptr) == 1 && n == 16;
}

// The static is initialised once even when threads race to the first call. A failed fetch is kept
// as null, which run_cipher reports as false.
const EVP_CIPHER* aes_128_ecb() {
  // Fetched once: the implicit fetch costs more than a short message.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  return cipher;
}

// Lets the unique_ptr in run_cipher free the context on every return path.
struct ctx_deleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// ECB over whole blocks, in place; no fill of the library's own.
bool run_cipher(bool encrypting, const uint8_t key[16], uint8_t* data, uint32_t length) {
  const EVP_CIPHER* cipher = aes_128_ecb();
  if (!cipher) return false;
  std::unique_ptr<EVP_CIPHER_CTX, ctx_deleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, nullptr, encrypting ? 1 : 0) != 1) return false;
  // The callers add and remove the fill themselves. With the library's padding left on, encryption
  // would append another block and decryption would hold back and check the last one.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int out = 0;
  if (EVP_CipherUpdate(ctx.get(), data, &out, data, static_cast<int>(length)) != 1) return false;
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), data + out, &tail) != 1) return false;
  return static_cast<uint32_t>(out + tail) == length;
}

// Base 0 takes the radix from the prefix: "16" and "0x10" both give 16, while a leading 0 means
// octal, so "010" gives 8. Trailing characters are refused: "12ab" stops after 2 of its 4
// characters.
uint32_t parse_constant(const std::string& text) {
  size_t used = 0;
  unsigned long long v = 0;
  try {
    v = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || v > 0xFFFFFFFFull)
    throw io_exception(std::string("the installation value ") + INSTALL_RELAY_KEY_CONSTANT + " is not a 32-bit number");
  return static_cast<uint32_t>(v);
}

}  // namespace

// The lock is held across the read, so concurrent first callers read the installation once. A
// throw leaves the value empty and the next call tries again.
uint32_t relay_key_constant() {
  std::lock_guard<std::mutex> g(g_constant_mu);
  if (!g_constant) {
    const platform::install_config cfg = platform::current_install_config();
    const std::optional<std::string> text = cfg.value(platform::INSTALL_SECTION, INSTALL_RELAY_KEY_CONSTANT);
    if (!text || text->empty())
      throw io_exception(std::string("the installation value ") + INSTALL_RELAY_KEY_CONSTANT + " is missing in " +
                         cfg.path());
    g_constant = parse_constant(*text);
  }
  return *g_constant;
}

void reload_relay_key_constant() {
  std::lock_guard<std::mutex> g(g_constant_mu);
  g_constant.reset();
}

// A 30-byte message has 18 plain bytes, takes a fill of 14 and becomes 12 + 32 = 44 bytes. A tail
// already on a block boundary gets a whole extra block, so the last byte always states the fill.
bool command::encrypt_body(uint8_t* message, uint32_t& length) {
  if (!message || length < 12) return false;
  uint8_t key[16];
  try {
    if (!message_key(message, key)) return false;
  } catch (const io_exception&) {
    return false;
  }
  const uint32_t plain = length - 12;
  const uint32_t fill = 16 - plain % 16;
  const uint32_t ciphered = plain + fill;
  // The caller's buffer has the room (ciphered_length): the fill goes in
  // place after the plain bytes and everything is ciphered where it lies.
  std::memset(message + length, static_cast<int>(fill), fill);
  if (!run_cipher(true, key, message + 12, ciphered)) return false;
  // Written only after the cipher succeeds. The key depends on bytes 0-7 alone, so changing the
  // length field does not stop the receiver from deriving the same key.
  write_be32(message + 8, ciphered);
  length = 12 + ciphered;
  return true;
}

// Needs at least one whole block after the header. The plain length comes back through `length`
// only; bytes 8-11 keep the ciphered length. A 44-byte message whose last byte decrypts to 14
// gives 12 + 32 - 14 = 30.
bool command::decrypt_body(uint8_t* message, uint32_t& length) {
  if (!message || length <= 12 || (length - 12) % 16 != 0) return false;
  uint8_t key[16];
  try {
    if (!message_key(message, key)) return false;
  } catch (const io_exception&) {
    return false;
  }
  const uint32_t ciphered = length - 12;
  if (!run_cipher(false, key, message + 12, ciphered)) return false;
  // Read as signed, so bytes from 0x80 up turn negative and fail the lower bound.
  const int8_t fill = static_cast<int8_t>(message[length - 1]);
  if (fill < 1 || fill > 16) return false;
  length = 12 + ciphered - static_cast<uint32_t>(fill);
  return true;
}

// Works through a scratch vector, so the body and its length are unchanged when this throws.
void command::compress_body(uint8_t* body, uint32_t& length, uint32_t room) {
  if (!body || length == 0) throw io_exception("no enough space to compress..");
  if (length > room) throw io_exception(" buffer insufficient!");
  NR_LOG(codec_log(), debug,
         "COMPRESS: [" << command_code << "], pre compress bytes: " << length
                       << ", bytes: " << bytes_to_hex_upper(body, length));
  // Capacity on the way in, compressed size on the way out. compressBound is already zlib's worst
  // case, so the scratch space cannot run short.
  uLongf out_len = 2 * compressBound(length);
  std::vector<uint8_t> out(out_len);
  const int rc = compress2(out.data(), &out_len, body, length, Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) throw io_exception("no enough space to compress..");
  // Checked again because data that does not compress can come out longer than it went in.
  if (out_len > room) {
    NR_LOG(codec_log(), error,
           "[" << static_cast<const void*>(this) << "]" << "encode, buffer'size (" << room
               << ") is insufficient...real_size(" << out_len << ").");
    throw io_exception(" buffer insufficient!");
  }
  std::memcpy(body, out.data(), out_len);
  length = static_cast<uint32_t>(out_len);
  NR_LOG(codec_log(), debug,
         "COMPRESS: [" << command_code << "], after compress bytes: " << length
                       << ", bytes: " << bytes_to_hex_upper(body, length));
}

void command::decompress_body(const uint8_t* body, uint32_t length) {
  if (!body || length == 0) throw io_exception(" uncompress error! ");
  NR_LOG(codec_log(), debug, "DECOMPRESS: [" << command_code << "], pre decompress bytes: " << length);
  for (int attempt = 0; attempt < 4; ++attempt) {
    // The plain size is not known here, so the output space doubles at each attempt: 100 bytes try
    // 224, 448, 896 and 1792. A body that needs more than the last size is refused.
    uLongf out_len = static_cast<uLongf>(static_cast<uint64_t>(length) + 12) << (attempt + 1);
    std::vector<uint8_t> out(out_len);
    const int rc = uncompress(out.data(), &out_len, body, length);
    if (rc == Z_OK) {
      NR_LOG(codec_log(), debug, "DECOMPRESS: [" << command_code << "],after decompress bytes: " << out_len);
      out.resize(out_len);
      // `buffer` changes only on success; a failed call leaves its earlier content in place.
      buffer.swap(out);
      return;
    }
    // Only a lack of output space is worth a larger attempt; other errors would come back at any
    // size.
    if (rc != Z_BUF_ERROR) break;
  }
  throw io_exception(" uncompress error! ");
}

}  // namespace netrelay
