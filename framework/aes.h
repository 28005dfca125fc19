// The suite's block cipher (AES, 128/192/256-bit keys, one block per call)
// and Base64 for storing enciphered bytes as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

class CAES {
 public:
  // key_length is 16, 24 or 32; the round keys are expanded once here.
  CAES(int key_length, const void* key);
  CAES(const CAES&) = default;
  CAES& operator=(const CAES&) = default;
  virtual ~CAES();

  // One 16-byte block; in and out may be the same buffer.
  void encrypt_block(const char* in, char* out);
  void decrypt_block(const char* in, char* out);

 private:
  void add_round_key(int round);
  void sub_bytes();
  void inv_sub_bytes();
  void shift_rows();
  void inv_shift_rows();
  void mix_columns();
  void inv_mix_columns();

  // state[row][column]; byte i of a block is row i % 4, column i / 4.
  uint8_t m_state[4][4] = {};
  int m_block_words = 4;
  int m_key_words = 4;
  int m_rounds = 10;
  uint8_t m_key[32] = {};
  uint8_t m_round_keys[240] = {};
};

// RFC 4648, standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);
// Decodes whole groups of four; text that is not well-formed Base64 (a length
// that is not a multiple of 4, a character outside the alphabet, misplaced
// padding) gives no bytes.
std::string base64_decode(std::string_view text);

}  // namespace host
