/*
 * Fills a fake_cloud's disk with a fixed set of demo files and draws the PNG pictures among them
 * in code. gradient_png computes the pixel rows, zlib_stored wraps them without compressing, and
 * chunk frames the result with a length and a checksum. make_demo_data writes its marker last, so
 * a run that ends midway leaves none and the next call writes the files again.
 */
#include "tests/support/fake_cloud/demo_data.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <random>

namespace nimbo_test {

namespace {

uint32_t crc32(const std::string& bytes) {
  // The table is computed on the first call and reused; the bits run low end first, hence the
  // reversed polynomial.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put_be32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put_be32(png, static_cast<uint32_t>(data.size()));
  // The checksum covers type and data but not the length, so both are joined first.
  const std::string body = std::string(type, 4) + data;
  png += body;
  put_be32(png, crc32(body));
}

// zlib stream of stored (uncompressed) deflate blocks.
std::string zlib_stored(const std::string& raw) {
  std::string out("\x78\x01", 2);
  size_t at = 0;
  // Runs at least once, so empty input still gets its final block.
  do {
    // A block's length field has 16 bits. The 230640 raw bytes of a 320x240 picture become three
    // blocks of 65535 and a last one of 34035.
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    // The length is repeated with its bits inverted, as a stored block requires.
    out.push_back(static_cast<char>(~n & 0xFF));
    out.push_back(static_cast<char>((~n >> 8) & 0xFF));
    out.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(out, (b << 16) | a);
  return out;
}

}  // namespace

std::string gradient_png(int width, int height, uint32_t from_rgb, uint32_t to_rgb) {
  std::string raw;
  raw.reserve(static_cast<size_t>((width * 3 + 1) * height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) {
      // Runs from 0 at the top left to 255 at the bottom right; max avoids a division by zero for
      // a 1x1 picture.
      const int t = (x + y) * 255 / std::max(1, width + height - 2);
      for (int s = 16; s >= 0; s -= 8) {
        const int a = static_cast<int>((from_rgb >> s) & 0xFF), z = static_cast<int>((to_rgb >> s) & 0xFF);
        raw.push_back(static_cast<char>(a + (z - a) * t / 255));
      }
    }
  }
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_be32(header, static_cast<uint32_t>(width));
  put_be32(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", zlib_stored(raw));
  chunk(png, "IEND", "");
  return png;
}

bool make_demo_data(fake_cloud& cloud, const std::filesystem::path& folder) {
  const std::filesystem::path marker = folder / "demo_ready";
  if (std::filesystem::exists(marker)) return false;
  cloud.put_file("/Documents/readme.txt",
                 "Welcome to the Nimbo demo disk.\n\nEverything here lives in the demo service's folder;\n"
                 "scripts/run.sh --fresh starts again from these files.\n");
  cloud.put_file("/Documents/notes/todo.txt", "- upload a file\n- make a folder\n- share a picture\n");
  cloud.put_file("/文档/欢迎使用.txt", "欢迎使用云帆Oru。\n");
  cloud.put_file("/Pictures/sunrise.png", gradient_png(320, 240, 0xFF7E30, 0xFFE07A));
  cloud.put_file("/Pictures/ocean.png", gradient_png(320, 240, 0x0B3D91, 0x5EC8F2));
  cloud.put_file("/Pictures/forest.png", gradient_png(240, 320, 0x0F5132, 0xA3D977));
  // A file large enough for a transfer to show its progress.
  std::string big(6u << 20, '\0');
  // A fixed seed gives the same bytes on every run.
  std::mt19937 bits(20240501);
  for (char& c : big) c = static_cast<char>(bits() & 0xFF);
  cloud.put_file("/Videos/holiday_clip.bin", big);
  if (auto music = cloud.local_path("/Music")) std::filesystem::create_directories(*music);
  std::ofstream(marker) << "made\n";
  return true;
}

}  // namespace nimbo_test
