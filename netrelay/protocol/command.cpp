/*
 * Turns tracker and seed commands into bytes and back, and numbers them from a process-wide
 * counter. Encoding writes a header, lets the subclass write its body straight behind it, checks
 * the length the subclass reports, and then ciphers where required; the tracker form may compress
 * in between. Decoding undoes these steps in reverse, reading version and sequence first because
 * they stay outside the cipher. In encode, length carries the capacity in and the final message
 * length out.
 */
#include "netrelay/protocol/command.h"

#include <arpa/inet.h>

#include <mutex>

#include "netrelay/common/net_log.h"
#include "netrelay/protocol/cmd_bytes_stream.h"
#include "netrelay/sim_class/setting.h"

namespace netrelay {
namespace {

// Guards g_sequence, which next_sequence and set_sequence_counter both change.
std::mutex g_sequence_mu;
uint32_t g_sequence = 0;

net_logger& tracker_log() {
  static net_logger l("stracker_command(impl)");
  return l;
}

uint32_t big_endian(uint32_t v) { return htonl(v); }
uint32_t from_big_endian(uint32_t v) { return ntohl(v); }

constexpr uint32_t HEADER_WORDS = 12;  // version, sequence, body length
constexpr uint32_t TRACKER_HEADER = 19;
constexpr uint16_t FLAG_COMPRESSED = 0x0100;
constexpr uint32_t PROTOCOL_VERSION = 101;

uint16_t configured_need_compress() {
  // Once per process, on the frame thread, when the first tracker command is made.
  static const uint16_t value =
      static_cast<uint16_t>(setting::read_int("stracker_command", "encode_need_compress", 0) & 0xFFFF);
  // Only the low 16 bits of the setting count, and a nonzero result turns compression on: 1 does,
  // 65536 does not.
  return value;
}

// Does not return: it logs the sizes and throws, so callers need no branch after it.
void insufficient(const void* self, uint32_t capacity, uint64_t real_size) {
  NR_LOG(tracker_log(), error,
         "[" << self << "]" << "encode, buffer'size (" << capacity << ") is insufficient...real_size(" << real_size
             << ").");
  throw io_exception(" buffer insufficient!");
}

// A body length the subclass reports is trusted no further than the room it
// was given: the compression, the cipher and the handler read that many bytes.
void check_body(const void* self, uint32_t capacity, uint32_t header, uint32_t body) {
  // Subtracting avoids a 32-bit wrap: a reported body of 0xFFFFFFFF plus a header of 13 would come
  // to 12 and pass. The header must already fit the capacity, which both encoders check first.
  if (body > capacity - header) insufficient(self, capacity, uint64_t{header} + body);
}

// The message's final length: ciphered when asked, and within the capacity.
uint32_t seal(const void* self, uint8_t* out, uint32_t encoded, uint32_t capacity, bool cipher) {
  if (cipher) {
    // Checked before the cipher runs, because it works in place and can lengthen the message.
    if (command::ciphered_length(encoded) > capacity) insufficient(self, capacity, command::ciphered_length(encoded));
    if (!command::encrypt_body(out, encoded)) throw io_exception("encode, encipher failed");
  }
  if (encoded > capacity) insufficient(self, capacity, encoded);
  return encoded;
}

// The clear version and sequence words at the head of a received message.
void read_clear_words(uint8_t* data, uint32_t length, command& c) {
  cmd_bytes_stream head(data, length);
  uint32_t v = 0, s = 0;
  head.read_u32(v).read_u32(s);
  c.version = from_big_endian(v);
  c.sequence = from_big_endian(s);
}

}  // namespace

// Advances first, then wraps, so numbers stay within 31 bits: after 0x7FFFFFFF comes 0, then 1.
uint32_t next_sequence() {
  std::lock_guard<std::mutex> g(g_sequence_mu);
  ++g_sequence;
  if (g_sequence > 0x7FFFFFFFu) g_sequence = 0;
  return g_sequence;
}

// Sets the last number used, not the next one: after 41, the next command gets 42.
void set_sequence_counter(uint32_t value) {
  std::lock_guard<std::mutex> g(g_sequence_mu);
  g_sequence = value;
}

// ---- command

command::command()
    : client_version(static_cast<uint32_t>(setting::read_int("env", "product_release_id", 0))),
      sequence(next_sequence()) {}

command::~command() = default;

std::string command::to_string() {
  std::string out;
  to_string_impl(out);
  return out;
}

bool command::wrap_with_http() { return setting::read_bool("system", "wrap_with_http", true); }

// Version, sequence and client version keep their values.
void command::reset() {
  datagram = false;
  name.clear();
  command_code = 0;
  id = 0;
}

// ---- tracker form

stracker_command::stracker_command() {
  version = PROTOCOL_VERSION;
  encrypt = true;
  need_compress = configured_need_compress();
}

void stracker_command::encode(uint8_t* out, uint32_t& length) {
  const uint32_t capacity = length;
  // The header takes 19 bytes (4+4+4+1+4+2), so 20 leaves room for at least one byte of body.
  if (capacity < 20) throw io_exception("encode, (buff_size < 5*sizeof(unsigned __int32)) is true");
  cmd_bytes_stream stream(out, capacity);
  const uint32_t v = big_endian(version), s = big_endian(sequence);
  // Counts what follows the first 12 bytes, so a size of 40 gives 28. It is fixed before
  // compression and ciphering and does not reflect their effect on the length.
  _body_len = size() - HEADER_WORDS;
  const uint32_t b = big_endian(_body_len);
  const uint16_t flags = need_compress ? FLAG_COMPRESSED : 0;
  // Only the first three words are converted to big-endian; client version and flags go to the
  // stream unconverted, and decode reads them the same way.
  stream.write_u32(v).write_u32(s).write_u32(b).write_u8(id).write_u32(client_version).write_u16(flags);
  const uint32_t header = stream.bytes_written();
  // Passed in as the room left and replaced by the length encode_body reports.
  uint32_t body = capacity - header;
  encode_body(stream.cursor(), body);
  check_body(this, capacity, header, body);
  // Has to come before the cipher, since decode deciphers first and then decompresses.
  if (need_compress) compress_body(stream.cursor(), body, capacity - header);
  length = seal(this, out, header + body, capacity, encrypt);
}

void stracker_command::decode(uint8_t* data, uint32_t length) {
  // Works on a copy, so deciphering leaves the caller's bytes unchanged.
  buffer.assign(data, data + length);
  uint32_t plain = length;
  read_clear_words(buffer.data(), plain, *this);
  // A tail that does not decipher is an error, not data to read on.
  if (encrypt && !decrypt_body(buffer.data(), plain)) throw io_exception("decode, decipher failed");
  cmd_bytes_stream stream(buffer.data(), plain);
  uint32_t skip = 0, b = 0;
  uint16_t flags = 0;
  // Version and sequence were taken by read_clear_words, so here they are only stepped over.
  stream.read_u32(skip).read_u32(skip).read_u32(b).read_u8(id).read_u32(client_version).read_u16(flags);
  _body_len = from_big_endian(b);
  need_compress = flags;
  if (flags & FLAG_COMPRESSED) {
    // Everything after the 19-byte header: 50 deciphered bytes leave 31.
    const uint32_t compressed = plain - stream.bytes_read();
    if (compressed == 0) throw io_exception(" uncompress error! ");
    // The input lies inside buffer and the result is read back from buffer, so the stream's cursor
    // must not be used after this call.
    decompress_body(stream.cursor(), compressed);
    if (buffer.empty()) throw io_exception(" uncompress error! ");
    decode_body(buffer.data(), static_cast<uint32_t>(buffer.size()));
  } else {
    decode_body(stream.cursor(), plain - stream.bytes_read());
  }
}

void stracker_command::to_string_impl(std::string& out) {
  std::string params;
  params_to_string(params);
  const int32_t cv = static_cast<int32_t>(client_version);
  // The client version is shown whole and as its two halves: 0x00020005 prints as 131077(2,5).
  out = "Version: " + std::to_string(static_cast<int32_t>(version)) + "\r\n" +
        "Sequence: " + std::to_string(static_cast<int32_t>(sequence)) + "\r\n" +
        "_body_len: " + std::to_string(static_cast<int32_t>(_body_len)) + "\r\n" +
        "Client Version:" + std::to_string(cv) + "(" + std::to_string(client_version >> 16) + "," +
        std::to_string(client_version & 0xFFFF) + ")\r\n" + "need compress: " + std::to_string(need_compress) +
        "\r\nCommands: " + std::to_string(command_code) + "[" + name + "]\r\n" + "Parameterss: \n" + params + "\r\n";
}

// ---- seed form

pseed_command::pseed_command() { version = PROTOCOL_VERSION; }

void pseed_command::encode(uint8_t* out, uint32_t& length) {
  const uint32_t capacity = length;
  // A datagram header is version, sequence and id, 4+4+1 bytes; the other form adds the 4-byte
  // body length.
  const uint32_t assert_len = datagram ? 9 : 13;
  if (capacity < assert_len) throw io_exception("(buff_size < assert_len) is true");
  const bool cipher = need_encrypt();
  // The cipher rewrites bytes 8-11, where a datagram carries its id and body.
  if (cipher && datagram) throw io_exception("encode, a datagram cannot be ciphered");
  _body_len = size() - HEADER_WORDS;
  cmd_bytes_stream stream(out, capacity);
  const uint32_t v = big_endian(version), s = big_endian(sequence), b = big_endian(_body_len);
  stream.write_u32(v).write_u32(s);
  if (!datagram) stream.write_u32(b);
  stream.write_u8(id);
  const uint32_t header = stream.bytes_written();
  uint32_t body = capacity - header;
  encode_body(stream.cursor(), body);
  check_body(this, capacity, header, body);
  length = seal(this, out, header + body, capacity, cipher);
}

// Deciphers in place, so the caller's buffer is changed, unlike in the tracker form.
void pseed_command::decode(uint8_t* data, uint32_t length) {
  // The datagram form has no body-length word: its header is 9 bytes.
  if (length < (datagram ? 9u : 13u)) throw io_exception("(buff_size < 3*sizeof(unsigned __int32) + sizeof(BYTE) is true... ");
  uint32_t plain = length;
  read_clear_words(data, plain, *this);
  if (need_encrypt()) {
    if (datagram) throw io_exception("decode, a datagram cannot be ciphered");
    if (!decrypt_body(data, plain)) throw io_exception("decode, decipher failed");
  }
  cmd_bytes_stream stream(data, plain);
  uint32_t skip = 0;
  stream.read_u32(skip).read_u32(skip);
  if (!datagram) {
    uint32_t b = 0;
    stream.read_u32(b);
    _body_len = from_big_endian(b);
  }
  stream.read_u8(id);
  // The body's extent comes from the bytes that arrived, not from the length word: a 40-byte
  // datagram passes on 31.
  decode_body(stream.cursor(), plain - stream.bytes_read());
}

void pseed_command::to_string_impl(std::string& out) {
  std::string params;
  params_to_string(params);
  // Shows id as the command number, where the tracker form shows command_code.
  out = "Version: " + std::to_string(version) + "\r\n" + "Sequence: " + std::to_string(sequence) + "\r\n" +
        "_body_len: " + std::to_string(_body_len) + "\r\n" + "Client Version:" + std::to_string(client_version) +
        "(" + std::to_string(client_version >> 16) + "," + std::to_string(client_version & 0xFFFF) + ")\r\n" +
        "Commands: " + std::to_string(static_cast<uint32_t>(id)) + "[" + name + "]\r\n" + "Parameterss: \n" +
        params + "\r\n";
}

}  // namespace netrelay
