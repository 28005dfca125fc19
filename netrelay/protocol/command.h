// Protocol messages. A `command` knows its header fields, its encoded size,
// how to encode itself into a caller's buffer and decode itself from
// received bytes, and its text dump. Two wire forms derive from it:
//
// tracker form (stracker_command): big-endian version, sequence and body
// length (bytes 0-11), id, little-endian client version and flags (0x0100:
// body compressed), then the body; bytes 12 on always ciphered.
// seed form (pseed_command): version, sequence, body length (absent in the
// datagram form), id, body; ciphered when need_encrypt says so, never as a
// datagram.
//
// The cipher (AES-128-ECB with a fill of 1 to 16 bytes, keyed per message by
// MD5 of version + sequence + the installation's key constant) and the zlib
// body compression live in message_codec.cpp. Frame thread only, apart from
// the process-wide sequence counter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace netrelay {

// 1 for the first message of the process, 0 after 0x7FFFFFFF.
uint32_t next_sequence();
// Tests: the counter's next call returns value + 1 (wrapping as above).
void set_sequence_counter(uint32_t value);

class command {
 public:
  command();
  virtual ~command();
  command(const command&) = delete;
  command& operator=(const command&) = delete;

  // Encoded length before compression and ciphering.
  virtual uint32_t size() = 0;
  // length: the capacity in, the encoded length out. Throws on any failure.
  virtual void encode(uint8_t* buffer, uint32_t& length) = 0;
  virtual void decode(uint8_t* data, uint32_t length) = 0;
  virtual std::string to_string();
  virtual void to_string_impl(std::string& out) = 0;
  virtual bool is_valid() { return true; }
  // The object that receives the answer, or null when none is expected.
  virtual command* create_response() { return nullptr; }
  // The setting system/wrap_with_http (default true), read on every call.
  virtual bool wrap_with_http();
  virtual void reset();

  void set_encrypt(bool value) { encrypt = value; }

  // Cipher and compression (message_codec.cpp). The cipher keeps bytes 0-11
  // clear and writes the ciphered tail's length into bytes 8-11; it writes
  // up to 16 bytes past the plain length. False when it cannot.
  static bool encrypt_body(uint8_t* message, uint32_t& length);
  static bool decrypt_body(uint8_t* message, uint32_t& length);
  // The ciphered length of a plain message of `length` bytes.
  static uint32_t ciphered_length(uint32_t length) { return 12 + ((length - 12) / 16 + 1) * 16; }
  // In place; throws io_exception (" buffer insufficient!" when the result
  // passes `room`).
  void compress_body(uint8_t* body, uint32_t& length, uint32_t room);
  // The plain body becomes the whole of `buffer`.
  void decompress_body(const uint8_t* body, uint32_t length);

  bool datagram = false;
  uint32_t client_version = 0;
  uint32_t sequence = 0;
  std::string peer_id;
  uint32_t retries = 3;
  uint8_t id = 0;
  uint16_t command_code = 0;
  std::string name;
  uint32_t version = 0;
  uint32_t _body_len = 0;
  bool encrypt = false;

 protected:
  std::vector<uint8_t> buffer;
};

class stracker_command : public command {
 public:
  stracker_command();

  uint32_t size() override { return 19 + body_size(); }
  void encode(uint8_t* buffer, uint32_t& length) override;
  void decode(uint8_t* data, uint32_t length) override;
  void to_string_impl(std::string& out) override;
  bool is_valid() override { return true; }

  virtual void params_to_string(std::string& out) = 0;
  // length: the capacity in, the body length out.
  virtual void encode_body(uint8_t* body, uint32_t& length) = 0;
  virtual void decode_body(uint8_t* body, uint32_t length) = 0;
  virtual uint32_t body_size() = 0;

  // Sent: stracker_command/encode_need_compress, read once per process.
  // Decoded: the flags word of the header.
  uint16_t need_compress = 0;
};

class pseed_command : public command {
 public:
  pseed_command();

  uint32_t size() override { return (datagram ? 9 : 13) + body_size(); }
  void encode(uint8_t* buffer, uint32_t& length) override;
  void decode(uint8_t* data, uint32_t length) override;
  void to_string_impl(std::string& out) override;
  bool is_valid() override { return true; }

  virtual void params_to_string(std::string& out) = 0;
  virtual void encode_body(uint8_t* body, uint32_t& length) = 0;
  virtual void decode_body(uint8_t* body, uint32_t length) = 0;
  virtual uint32_t body_size() = 0;
  virtual bool need_encrypt() = 0;
};

}  // namespace netrelay
