// The built skin against its table: every picture staged at 1x and 2x,
// decodable, of the table's size; the kit's program resources embedded with
// their 2x twins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/image.h"
#include "platform/ui/resources.h"

namespace {

struct skin_row {
  std::string path;
  int width = 0;
  int height = 0;
  std::string role;
};

std::vector<skin_row> read_table() {
  std::ifstream in(NIMBO_SKIN_TABLE);
  std::vector<skin_row> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    skin_row r;
    if (!(fields >> r.path) || r.path[0] == '#') continue;
    fields >> r.width >> r.height;
    std::getline(fields >> std::ws, r.role);
    rows.push_back(r);
  }
  return rows;
}

bool is_resource(const skin_row& r) { return r.path.find(':') != std::string::npos; }

std::string extension(const std::string& path) {
  auto dot = path.rfind('.');
  return dot == std::string::npos ? "" : path.substr(dot);
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Icons and cursors are decoded by the window layer's cursor reader; an icon
// container differs from a cursor's only in its type field.
ui::image_ptr decode(std::vector<uint8_t> bytes, const std::string& ext) {
  if (ext != ".ico" && ext != ".cur") return ui::image::from_memory(bytes);
  if (bytes.size() > 2 && ext == ".ico") {
    if (bytes[2] != 1) return nullptr;
    bytes[2] = 2;
  }
  auto c = ui::cursor_from_cur(bytes);
  return c ? c->picture : nullptr;
}

int gif_frames(const std::string& role) {
  std::smatch m;
  return std::regex_search(role, m, std::regex("GIF ([0-9]+) frames")) ? std::stoi(m[1]) : 0;
}

TEST(Skin, EveryPictureIsStagedAtItsSizeInBothScales) {
  auto rows = read_table();
  ASSERT_GT(rows.size(), 100u);
  std::set<std::string> seen;
  for (auto& r : rows) {
    if (is_resource(r)) continue;
    SCOPED_TRACE(r.path);
    EXPECT_TRUE(seen.insert(r.path).second) << "listed twice";
    EXPECT_GT(r.width, 0);
    EXPECT_GT(r.height, 0);
    for (int scale : {1, 2}) {
      auto root = std::filesystem::path(NIMBO_BIN_DIR) / (scale == 1 ? "default" : "default@2x");
      auto file = root / r.path;
      ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
      auto picture = decode(read_file(file), extension(r.path));
      ASSERT_TRUE(picture && !picture->empty()) << file << " does not decode";
      EXPECT_EQ(picture->width(), r.width * scale) << file;
      EXPECT_EQ(picture->height(), r.height * scale) << file;
      if (extension(r.path) == ".gif") {
        EXPECT_EQ(picture->frame_count(), gif_frames(r.role)) << file;
      }
    }
  }
}

TEST(Skin, ButtonStatesShareOneSize) {
  std::map<std::string, std::vector<skin_row>> buttons;
  std::regex state("state ([^ ]+) ([^ ]+)");
  for (auto& r : read_table()) {
    std::smatch m;
    if (std::regex_search(r.role, m, state)) buttons[m[1]].push_back(r);
  }
  EXPECT_FALSE(buttons.empty());
  for (auto& [name, rows] : buttons) {
    EXPECT_GE(rows.size(), 2u) << name << " has one state only";
    for (auto& r : rows) {
      EXPECT_EQ(r.width, rows[0].width) << r.path << " against " << rows[0].path;
      EXPECT_EQ(r.height, rows[0].height) << r.path << " against " << rows[0].path;
    }
  }
}

TEST(Skin, KitResourcesAreEmbeddedWithTheir2xTwins) {
  int count = 0;
  for (auto& r : read_table()) {
    if (!is_resource(r)) continue;
    SCOPED_TRACE(r.path);
    ++count;
    std::string type = r.path.substr(0, r.path.find(':'));
    std::string name = r.path.substr(r.path.find(':') + 1);
    std::string ext = type == "ICON" ? ".ico" : type == "CURSOR" ? ".cur" : "";
    for (int scale : {1, 2}) {
      auto bytes = ui::find_resource(type, scale == 1 ? name : name + "@2x");
      ASSERT_FALSE(bytes.empty()) << "not embedded at " << scale << "x";
      auto picture = decode(std::vector<uint8_t>(bytes.begin(), bytes.end()), ext);
      ASSERT_TRUE(picture && !picture->empty());
      EXPECT_EQ(picture->width(), r.width * scale);
      EXPECT_EQ(picture->height(), r.height * scale);
    }
    if (type == "CURSOR") {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(r.role, m, std::regex("hot spot ([0-9]+) ([0-9]+)")));
      auto cursor = ui::load_cursor_resource(name);
      ASSERT_TRUE(cursor);
      EXPECT_EQ(cursor->hot_spot.x, std::stoi(m[1]));
      EXPECT_EQ(cursor->hot_spot.y, std::stoi(m[2]));
    }
  }
  EXPECT_GT(count, 0);
}

}  // namespace
