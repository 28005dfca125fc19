/*
 * Checks the AES block class against published vectors and the base64 functions against known,
 * round-trip and malformed texts. Binary data is written as hex: from_hex feeds the cipher and
 * to_hex turns results back so that failures print readably.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "framework/aes.h"
#include "framework/hash.h"

namespace {

// Takes two digits per byte; an odd last digit is dropped, and std::stoi throws on a pair that
// does not start with a hex digit.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string to_hex(const std::string& bytes) {
  return framework::bytes_to_hex(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// All three fields are hex text. Keys of 32, 48 and 64 digits become 16, 24 and 32 bytes, which
// selects the AES variant under test.
struct aes_vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS-197 appendix B and the example vectors of appendix C.
const aes_vector kVectors[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(Aes, Fips197VectorsBothWaysSeparateAndInPlace) {
  for (const aes_vector& v : kVectors) {
    SCOPED_TRACE(v.key);
    const std::string key = from_hex(v.key);
    host::CAES aes(static_cast<int>(key.size()), key.data());
    const std::string plain = from_hex(v.plain);

    std::string out(16, '\0');
    aes.encrypt_block(plain.data(), out.data());
    EXPECT_EQ(to_hex(out), v.cipher);
    std::string back(16, '\0');
    aes.decrypt_block(out.data(), back.data());
    EXPECT_EQ(to_hex(back), v.plain);

    // Input and output are now the same buffer, which would expose a cipher that overwrites input
    // bytes it has yet to read.
    std::string block = plain;
    aes.encrypt_block(block.data(), block.data());
    EXPECT_EQ(to_hex(block), v.cipher);
    aes.decrypt_block(block.data(), block.data());
    EXPECT_EQ(to_hex(block), v.plain);
  }
}

// Equal plaintext must give equal ciphertext on a second call, so no chaining state may carry over
// between blocks.
TEST(Aes, BlocksAreIndependentOfEachOther) {
  const std::string key = from_hex(kVectors[1].key);
  host::CAES aes(16, key.data());
  const std::string plain = from_hex(kVectors[1].plain);
  std::string first(16, '\0'), second(16, '\0');
  aes.encrypt_block(plain.data(), first.data());
  aes.encrypt_block(plain.data(), second.data());
  EXPECT_EQ(first, second);
  // A copy carries the same round keys.
  host::CAES copy = aes;
  copy.encrypt_block(plain.data(), second.data());
  EXPECT_EQ(first, second);
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(host::base64_encode(plain), encoded);
    EXPECT_EQ(host::base64_decode(encoded), plain);
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Steps of 37 give suffixes of 256, 219, 182 and so on down to 34 bytes, which cover all three
  // remainders modulo 3 and so each padding form.
  for (size_t n = 0; n <= all.size(); n += 37) {
    const std::string part = all.substr(n);
    EXPECT_EQ(host::base64_decode(host::base64_encode(part)), part);
  }
  // The bits regroup as 63, 63, 59, 61, which the standard alphabet writes as "//79"; this pins
  // its last character.
  EXPECT_EQ(host::base64_encode("\xff\xfe\xfd"), "//79");
}

// One bad character or misplaced padding voids the whole text: "Zg==Zm9v" yields nothing, not even
// the byte of its valid first group.
TEST(Base64, MalformedTextGivesNoBytes) {
  const char* malformed[] = {
      "Zg=",     // not whole groups
      "Zm9",     //
      "A",       //
      "====",    // padding only
      "A===",    // three padding characters
      "Z=g=",    // padding inside a group
      "Zg==Zm9v",  // padding before the last group
      "Zm9v\n",  // line break
      "Zm 9",    // blank
      "Zm-_",    // URL alphabet
      "Zm9\x80",  // byte above 0x7f
  };
  for (const char* text : malformed) EXPECT_EQ(host::base64_decode(text), "") << text;
}

}  // namespace
