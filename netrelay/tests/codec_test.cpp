// The message codec byte for byte: the byte stream, the cipher against an
// independent computation of the same key and cipher, compression, both
// wire forms, the configuration messages and their dumps.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>

#include "netrelay/protocol/cmd_bytes_stream.h"
#include "netrelay/protocol/cmd_getconfig.h"
#include "netrelay/protocol/command.h"
#include "netrelay/tests/relay_fixture.h"

namespace {

using namespace netrelay;
using relay_test::bytes;
using relay_test::test_seed_command;
using relay_test::test_tracker_command;

// Gives the what() text of a std::exception, or an empty string when nothing was thrown, so one
// comparison covers both the refusal and its exact wording. Exceptions of other types pass through
// to the test framework.
std::string thrown_by(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The key and cipher computed here without the codec: MD5 of the
// little-endian sum, AES-128-ECB over whole blocks.
bytes reference_cipher(uint32_t version, uint32_t sequence, bytes blocks, bool encrypting) {
  // The sum wraps modulo 2^32. It is hashed low byte first, although the header words on the wire
  // go high byte first.
  const uint32_t sum = version + sequence + relay_test::TEST_KEY_CONSTANT;
  const uint8_t le[4] = {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)};
  uint8_t key[16];
  unsigned int n = 0;
  EVP_Digest(le, 4, key, &n, EVP_md5(), nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypting ? 1 : 0);
  // With padding on, OpenSSL would add or strip a block of its own. The tests build the fill bytes
  // themselves, so the input must be a multiple of 16 bytes.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int out = 0;
  // Works in place: without padding the output is as long as the input.
  EVP_CipherUpdate(ctx, blocks.data(), &out, blocks.data(), static_cast<int>(blocks.size()));
  EVP_CIPHER_CTX_free(ctx);
  return blocks;
}

// Writes each word high byte first, so 101 becomes 0, 0, 0, 0x65.
bytes header_words(uint32_t version, uint32_t sequence, uint32_t length) {
  bytes b;
  for (uint32_t v : {version, sequence, length})
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
  return b;
}

TEST(RelayByteStream, StepsAndRefusals) {
  uint8_t four[4] = {};
  cmd_bytes_stream s(four, 4);
  s.write_u32(1);
  EXPECT_EQ(bytes(four, four + 4), (bytes{1, 0, 0, 0}));
  // The 32-bit write used up all four bytes, so even one more is refused.
  EXPECT_EQ(thrown_by([&] { s.write_u8(1); }), "buffer is insufficient to write!");

  uint8_t two[2] = {};
  // 256 is 0x0100; the low byte goes first, giving 0 and 1.
  cmd_bytes_stream(two, 2).write_u16(256);
  EXPECT_EQ(bytes(two, two + 2), (bytes{0, 1}));

  // The nines show that an empty string still writes its four-byte zero length.
  uint8_t empty[4] = {9, 9, 9, 9};
  cmd_bytes_stream(empty, 4).write_string("");
  EXPECT_EQ(bytes(empty, empty + 4), (bytes{0, 0, 0, 0}));
  std::string back = "x";
  cmd_bytes_stream r(empty, 4);
  // The earlier "x" must be replaced, not kept, when the stored length is zero.
  r.read_string(back);
  EXPECT_EQ(back, "");
  EXPECT_EQ(r.bytes_read(), 4u);

  // The length word claims ten characters but nine follow. The refusal comes after that word is
  // consumed, so the read position stays at 4.
  bytes short_string = {10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  cmd_bytes_stream r2(short_string.data(), uint32_t(short_string.size()));
  std::string out;
  EXPECT_EQ(thrown_by([&] { r2.read_string(out); }),
            "string length [10] is greater than buffer size[9]! it's illegal!");
  EXPECT_EQ(r2.bytes_read(), 4u);

  uint8_t eight[8] = {};
  cmd_bytes_stream w(eight, 8);
  // The length word fits and is written before the ten characters are refused. A failed write is
  // not rolled back, which leaves the position at 4.
  EXPECT_EQ(thrown_by([&] { w.write_string("0123456789"); }), "buffer is insufficient to write!");
  EXPECT_EQ(w.bytes_written(), 4u);

  // A string ending exactly at the buffer's end is accepted: 4 + 3 = 7 bytes, none remaining.
  bytes exact = {3, 0, 0, 0, 'a', 'b', 'c'};
  cmd_bytes_stream r3(exact.data(), 7);
  r3.read_string(out);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(r3.remaining(), 0u);

  // The code is printed as an unsigned 32-bit number, so -1 shows as 4294967295.
  EXPECT_STREQ(socket_exception("port error", -1).what(), "port error, error code: 4294967295");
}

TEST(RelayCipher, FillLengthsAndTheIndependentKey) {
  // A 19-byte tracker message: a 7-byte plain tail becomes one block with
  // nine bytes of 9.
  bytes plain = header_words(101, 77, 7);
  const bytes tail = {'7', 1, 2, 3, 4, 0, 0};
  plain.insert(plain.end(), tail.begin(), tail.end());
  bytes message = plain;
  // encrypt_body grows the message in place and is told no capacity, so the caller must leave a
  // spare block. Here 35 bytes hold a result of 28.
  message.resize(19 + 16);
  uint32_t length = 19;
  ASSERT_TRUE(command::encrypt_body(message.data(), length));
  ASSERT_EQ(length, 28u);
  message.resize(28);
  // The header's length word is rewritten from the plain 7 to the ciphered 16.
  EXPECT_EQ(bytes(message.begin() + 8, message.begin() + 12), (bytes{0, 0, 0, 0x10}));
  bytes expected_block(plain.begin() + 12, plain.end());
  // 16 - 7 = 9, which is both the number of fill bytes and the value of each.
  expected_block.insert(expected_block.end(), 9, 9);
  EXPECT_EQ(bytes(message.begin() + 12, message.end()), reference_cipher(101, 77, expected_block, true));

  bytes round = message;
  length = 28;
  ASSERT_TRUE(command::decrypt_body(round.data(), length));
  // Deciphering takes the fill off again: 28 - 9 = 19.
  EXPECT_EQ(length, 19u);
  EXPECT_EQ(bytes(round.begin() + 12, round.begin() + 19), bytes(plain.begin() + 12, plain.end()));

  // A whole plain block gains a whole block of 16.
  bytes whole = header_words(101, 5, 16);
  whole.insert(whole.end(), 16, 0xAB);
  whole.resize(28 + 16);
  length = 28;
  ASSERT_TRUE(command::encrypt_body(whole.data(), length));
  EXPECT_EQ(length, 44u);
  // The last block is deciphered by the reference code, so the fill is checked without relying on
  // decrypt_body.
  bytes last = reference_cipher(101, 5, bytes(whole.begin() + 28, whole.begin() + 44), false);
  EXPECT_EQ(last, bytes(16, 16));

  // Another sequence, another key.
  bytes other = plain;
  // Byte 7 is the low byte of the sequence word. Changing 77 to 78 leaves the tail alone, so a
  // different ciphertext must come from a different key.
  other[7] = 78;
  other.resize(35);
  length = 19;
  command::encrypt_body(other.data(), length);
  EXPECT_NE(bytes(other.begin() + 12, other.begin() + 28), bytes(message.begin() + 12, message.end()));
}

TEST(RelayCipher, RefusedLengthsAndFills) {
  // 27 leaves 15 bytes after the 12-byte header, not a whole block; 12 leaves none; 11 is shorter
  // than the header. A refusal must leave both the length and the bytes as they were.
  for (uint32_t size : {27u, 12u, 11u}) {
    bytes m(size, 0x5C);
    uint32_t length = size;
    EXPECT_FALSE(command::decrypt_body(m.data(), length)) << size;
    EXPECT_EQ(length, size);
    EXPECT_EQ(m, bytes(size, 0x5C));
  }
  // A last plain byte outside 1..16 is no fill.
  for (uint8_t fill : {uint8_t(0), uint8_t(17), uint8_t(0x80), uint8_t(0xFF)}) {
    bytes block(16, 1);
    block[15] = fill;
    bytes m = header_words(101, 9, 16);
    // The block is ciphered under the right key, which leaves its last byte as the reason for the
    // refusal.
    bytes ciphered = reference_cipher(101, 9, block, true);
    m.insert(m.end(), ciphered.begin(), ciphered.end());
    uint32_t length = 28;
    EXPECT_FALSE(command::decrypt_body(m.data(), length)) << int(fill);
    EXPECT_EQ(length, 28u);
  }
  uint32_t length = 20;
  EXPECT_FALSE(command::encrypt_body(nullptr, length));
}

TEST(RelaySequence, StartsAtOneAndWrapsToZero) {
  // The counter is shared by the whole process, so the test sets it first. The number handed out
  // is the counter plus one.
  set_sequence_counter(0);
  EXPECT_EQ(next_sequence(), 1u);
  set_sequence_counter(0x7FFFFFFE);
  // Each new command draws a number when it is constructed. After 0x7FFFFFFF comes 0 rather than
  // 0x80000000, so the top bit stays clear.
  EXPECT_EQ(test_seed_command().sequence, 0x7FFFFFFFu);
  EXPECT_EQ(test_seed_command().sequence, 0u);
  EXPECT_EQ(test_seed_command().sequence, 1u);
}

TEST(RelayTrackerForm, LayoutCipherAndCompression) {
  test_tracker_command c({1, 2, 3, 4, 5});
  c.encrypt = false;
  bytes buf(64);
  // The length goes in as the buffer's capacity and comes back as the message size, so it has to
  // be reset before each encode.
  uint32_t length = 64;
  c.encode(buf.data(), length);
  // 12 header bytes, a 7-byte command header and 5 body bytes make 24; the length word counts the
  // last two parts, 12.
  ASSERT_EQ(length, 24u);
  EXPECT_EQ(bytes(buf.begin(), buf.begin() + 12), header_words(101, c.sequence, 12));
  EXPECT_EQ(buf[12], 'T');
  EXPECT_EQ(bytes(buf.begin() + 17, buf.begin() + 19), (bytes{0, 0}));

  c.encrypt = true;
  length = 64;
  c.encode(buf.data(), length);
  // The 12 bytes after the header fill up to one block of 16, and 12 + 16 = 28.
  EXPECT_EQ(length, 28u);
  EXPECT_EQ(bytes(buf.begin() + 8, buf.begin() + 12), (bytes{0, 0, 0, 0x10}));

  test_tracker_command back;
  back.decode(buf.data(), length);
  EXPECT_EQ(back.body_, (bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(back.sequence, c.sequence);
  EXPECT_EQ(back._body_len, 16u);  // the word keeps the ciphered length

  // The encoder asks for at least 5 * 4 = 20 bytes before it starts, so 19 fails with a different
  // text than a message that does not fit.
  length = 19;
  EXPECT_EQ(thrown_by([&] { c.encode(buf.data(), length); }), "encode, (buff_size < 5*sizeof(unsigned __int32)) is true");
  length = 27;  // starts, but the ciphered 28 bytes do not fit
  EXPECT_EQ(thrown_by([&] { c.encode(buf.data(), length); }), " buffer insufficient!");

  // Compressed: flags 00 01 in the plain message, and a round trip.
  bytes body(3000);
  // A pattern repeating every 251 bytes compresses well.
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i % 251);
  test_tracker_command big(body);
  big.need_compress = 1;
  big.encrypt = false;
  bytes wire(2 * 3100);
  length = uint32_t(wire.size());
  big.encode(wire.data(), length);
  EXPECT_EQ(bytes(wire.begin() + 17, wire.begin() + 19), (bytes{0, 1}));
  // Uncompressed, the message would take 3019 bytes.
  EXPECT_LT(length, 1000u);
  big.encrypt = true;
  length = uint32_t(wire.size());
  big.encode(wire.data(), length);
  test_tracker_command unpacked;
  unpacked.decode(wire.data(), length);
  EXPECT_EQ(unpacked.body_, body);
  // The wire bytes 00 01 are read low byte first, so the sender's 1 arrives as 0x0100. Code that
  // looks at the decoded flag must test for non-zero, not for 1.
  EXPECT_EQ(unpacked.need_compress, 0x0100);

  // A tail that does not decipher is an error, not data.
  wire[length - 1] ^= 0x55;
  EXPECT_EQ(thrown_by([&] { test_tracker_command().decode(wire.data(), length); }), "decode, decipher failed");
}

TEST(RelayCompression, RoundTripsAndRefusals) {
  test_tracker_command c;
  bytes body;
  for (int i = 0; i < 500; ++i) body.push_back(uint8_t(i % 7));
  bytes room = body;
  room.resize(600);
  uint32_t length = uint32_t(body.size());
  // Compresses in place: 500 bytes of content in a buffer with room for 600.
  c.compress_body(room.data(), length, 600);
  EXPECT_LT(length, body.size());
  c.decompress_body(room.data(), length);
  // The expanded body lands in the command's own plain buffer, not back in the caller's.
  EXPECT_EQ(c.plain_buffer(), body);
  bytes random_bytes(64);
  // 151 is odd, so the 64 values are all different and there is nothing to compress. The result
  // outgrows the 64 bytes of room, and the input must survive the refusal.
  for (size_t i = 0; i < random_bytes.size(); ++i) random_bytes[i] = uint8_t(i * 151 + 7);
  bytes tight = random_bytes;
  length = 64;
  EXPECT_EQ(thrown_by([&] { c.compress_body(tight.data(), length, 64); }), " buffer insufficient!");
  EXPECT_EQ(tight, random_bytes);

  bytes garbage = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(thrown_by([&] { c.decompress_body(garbage.data(), 6); }), " uncompress error! ");
  // Expanding beyond sixteen times (its length + 12) is refused.
  bytes zeros(200000, 0);
  uLongf packed_len = compressBound(uLong(zeros.size()));
  bytes packed(packed_len);
  // Zeros shrink to roughly a thousandth of their size, so sixteen times the packed length plus 12
  // falls far short of 200000.
  compress2(packed.data(), &packed_len, zeros.data(), uLong(zeros.size()), Z_DEFAULT_COMPRESSION);
  EXPECT_EQ(thrown_by([&] { c.decompress_body(packed.data(), uint32_t(packed_len)); }), " uncompress error! ");
  EXPECT_EQ(thrown_by([&] { c.decompress_body(packed.data(), 0); }), " uncompress error! ");
}

TEST(RelaySeedForm, StreamAndDatagramLayouts) {
  test_seed_command c({'a', 'b', 'c'});
  bytes buf(64);
  uint32_t length = 64;
  c.encode(buf.data(), length);
  // 12 header bytes, the id and 3 body bytes make 16; the length word counts the id and the body,
  // 4.
  ASSERT_EQ(length, 16u);
  EXPECT_EQ(bytes(buf.begin() + 8, buf.begin() + 12), (bytes{0, 0, 0, 4}));
  EXPECT_EQ(buf[12], 'S');

  c.datagram = true;
  length = 64;
  c.encode(buf.data(), length);
  // A datagram carries no length word: 8 + 1 + 3 = 12, with the id at offset 8.
  ASSERT_EQ(length, 12u);
  EXPECT_EQ(buf[8], 'S');
  EXPECT_EQ(bytes(buf.begin() + 9, buf.begin() + 12), (bytes{'a', 'b', 'c'}));

  // A datagram's header is 9 bytes: a shorter body than 4 bytes still reads.
  test_seed_command back;
  back.datagram = true;
  back.decode(buf.data(), 12);
  EXPECT_EQ(back.body_, (bytes{'a', 'b', 'c'}));
  // Nine bytes are a bare header and give an empty body, clearing the one decoded before; eight
  // cut off the id.
  back.decode(buf.data(), 9);
  EXPECT_EQ(back.body_, bytes{});
  EXPECT_EQ(thrown_by([&] { back.decode(buf.data(), 8); }),
            "(buff_size < 3*sizeof(unsigned __int32) + sizeof(BYTE) is true... ");
  back.datagram = false;
  // The same 12 bytes fail as a stream message, which needs three words and the id, 13 bytes.
  EXPECT_EQ(thrown_by([&] { back.decode(buf.data(), 12); }),
            "(buff_size < 3*sizeof(unsigned __int32) + sizeof(BYTE) is true... ");

  // Ciphered: refused as a datagram, checked against the capacity otherwise.
  test_seed_command ciphered({'a', 'b', 'c'}, true);
  ciphered.datagram = true;
  length = 64;
  EXPECT_EQ(thrown_by([&] { ciphered.encode(buf.data(), length); }), "encode, a datagram cannot be ciphered");
  ciphered.datagram = false;
  // The plain message of 16 bytes would fit in 20, but the ciphered one takes 28, so the check has
  // to use the filled length.
  length = 20;
  EXPECT_EQ(thrown_by([&] { ciphered.encode(buf.data(), length); }), " buffer insufficient!");
  length = 64;
  ciphered.encode(buf.data(), length);
  EXPECT_EQ(length, 28u);
  test_seed_command plain_again({}, true);
  plain_again.decode(buf.data(), length);
  EXPECT_EQ(plain_again.body_, (bytes{'a', 'b', 'c'}));
}

// A body length claimed past the room the encoder gave is refused before the
// compression, the cipher or the sender reads that many bytes; so is one
// that wraps the total length round to a small number.
TEST(RelayEncoders, BodyLengthsAboveTheRoomAreRefused) {
  struct row {
    const char* name;
    bool tracker;
    // Means compression for a tracker command and the datagram form for a seed command.
    bool compress_or_datagram;
    // The body length the command claims, whatever its five real bytes say.
    uint32_t reported;
  };
  // With 64 bytes of room a tracker body may take 64 - 19 = 45 and a seed stream body 64 - 13 =
  // 51, so 46 and 52 are one too many. 0xFFFFFFFF plus 19, 13 or 9 wraps to 18, 12 or 8, which
  // would pass a check made on the total alone.
  const row rows[] = {
      {"tracker compressed, one past the room", true, true, 64 - 19 + 1},
      {"tracker, a total that wraps", true, false, 0xFFFFFFFFu},
      {"seed stream, one past the room", false, false, 64 - 13 + 1},
      {"seed stream, a total that wraps", false, false, 0xFFFFFFFFu},
      {"seed datagram, a total that wraps", false, true, 0xFFFFFFFFu},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bytes buf(64);
    uint32_t length = 64;
    std::string thrown;
    if (r.tracker) {
      test_tracker_command c({1, 2, 3, 4, 5});
      c.need_compress = r.compress_or_datagram;
      c.reported_length = r.reported;
      thrown = thrown_by([&] { c.encode(buf.data(), length); });
    } else {
      test_seed_command c({1, 2, 3, 4, 5});
      c.datagram = r.compress_or_datagram;
      c.reported_length = r.reported;
      thrown = thrown_by([&] { c.encode(buf.data(), length); });
    }
    EXPECT_EQ(thrown, " buffer insufficient!");
    // The capacity is still there, so the refusal came before a message size was stored.
    EXPECT_EQ(length, 64u);
  }
}

TEST(RelayDumps, TrackerAndSeedTexts) {
  // The next two commands get 42 and 43, which makes the dumped texts fixed.
  set_sequence_counter(41);
  test_tracker_command t({1});
  t.command_code = 513;
  // Dumped whole as 131075, then as its high and low halves, 2 and 3.
  t.client_version = 0x00020003;
  EXPECT_EQ(t.to_string(),
            "Version: 101\r\nSequence: 42\r\n_body_len: 0\r\nClient Version:131075(2,3)\r\nneed compress: 0\r\n"
            "Commands: 513[test_tracker]\r\nParameterss: \nbytes: 1\n\r\n");
  test_seed_command s({1, 2});
  // The code 83 is the letter S; unlike the tracker dump, this one has no compression line.
  EXPECT_EQ(s.to_string(),
            "Version: 101\r\nSequence: 43\r\n_body_len: 0\r\nClient Version:0(0,0)\r\n"
            "Commands: 83[test_seed]\r\nParameterss: \nbytes: 2\n\r\n");
}

TEST(RelayConfigMessages, RequestBodyAndAnswerVectors) {
  cmd_getconfig request;
  EXPECT_EQ(request.body_size(), 40u);
  request.encrypt = false;
  bytes buf(128);
  uint32_t length = 128;
  request.encode(buf.data(), length);
  // 12 header bytes, 7 of command header and the 40-byte body.
  ASSERT_EQ(length, 59u);
  EXPECT_EQ(buf[12], 0x37);
  const bytes body(buf.begin() + 19, buf.begin() + 59);
  bytes expected(8, 0);                         // two empty strings
  expected.insert(expected.end(), 12, 0);       // ability, flag, release id
  expected.insert(expected.end(), 4, 0xFF);     // network type
  expected.insert(expected.end(), 8, 0);        // internal ip, capability
  expected.insert(expected.end(), 4, 0xFF);     // os type
  expected.insert(expected.end(), 4, 0);        // os detail
  EXPECT_EQ(body, expected);

  request.config_version = "12";
  request.peer_id = "aaaaaaaaaaaaaaaa";
  // The address is held in network order, so the dump prints its bytes as they lie in memory:
  // 10.0.0.1.
  request.internal_ip = htonl(0x0A000001);
  std::string dump;
  request.params_to_string(dump);
  EXPECT_EQ(dump,
            "config_version: 12\nPeer Id: aaaaaaaaaaaaaaaa\nPeer Ability: 0\nProduct Flag: 0\nProduct Release ID: 0\n"
            "Network Type: 4294967295\nInternal IP: 10.0.0.1\nP2P Capability: 0\nOS Type: 4294967295\nOS Detail: \n");

  struct row {
    bytes body;
    std::string thrown;
    uint8_t result;
    size_t entries;
  };
  // A non-zero result stands alone, without a list. In the third row the count says two but one
  // entry follows: the complete entry is kept although decoding throws. The last row ends inside
  // the count.
  const std::vector<row> rows = {
      {{1}, "", 1, 0},
      {{0, 1, 0, 0, 0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b', 1, 0, 0, 0, 'c'}, "", 0, 1},
      {{0, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b', 1, 0, 0, 0, 'c'}, "buffer is insufficient to read!", 0, 1},
      {{0, 1, 0}, "buffer is insufficient to read!", 0, 0},
  };
  for (const row& r : rows) {
    cmd_getconfig_resp answer;
    bytes b = r.body;
    EXPECT_EQ(thrown_by([&] { answer.decode_body(b.data(), uint32_t(b.size())); }), r.thrown);
    EXPECT_EQ(answer.result, r.result);
    EXPECT_EQ(answer.entries.size(), r.entries);
  }
  cmd_getconfig_resp answer;
  EXPECT_EQ(answer.id, 0x38);
  bytes one = rows[1].body;
  answer.decode_body(one.data(), uint32_t(one.size()));
  answer.params_to_string(dump);
  // The earlier request text is gone, so the dump replaces the string instead of appending to it.
  EXPECT_EQ(dump, "Result: 0\nConfiguration that will be serialized into master_pre.dat: \n[a]   [b]   [c]\n");
}

}  // namespace
