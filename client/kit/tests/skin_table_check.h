// The skin table's rows, and the check that a program embeds the rendered
// resources of a manifest at their table sizes, with their 2x twins. Shared
// by the kit's tests and the client program's.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/image.h"
#include "platform/ui/resources.h"

namespace skin_check {

struct skin_row {
  std::string path;  // a skin path, or "TYPE:NAME" for a program resource
  int width = 0;
  int height = 0;
  std::string role;
};

inline std::vector<skin_row> read_table(const std::string& table) {
  std::ifstream in(table);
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

inline bool is_resource(const skin_row& r) { return r.path.find(':') != std::string::npos; }

// "TYPE:NAME" of each row of a resource manifest that the skin build renders.
inline std::set<std::string> rendered_in_manifest(const std::string& manifest) {
  std::ifstream in(manifest);
  std::set<std::string> keys;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string type, name, file;
    if (!(fields >> type >> name >> file) || type[0] == '#') continue;
    if (file.starts_with("rendered:")) keys.insert(type + ":" + name);
  }
  return keys;
}

inline int gif_frames(const std::string& role) {
  std::smatch m;
  return std::regex_search(role, m, std::regex("GIF ([0-9]+) frames")) ? std::stoi(m[1]) : 0;
}

// Pictures and icons decode as images, cursors through the cursor reader.
inline ui::image_ptr decode(std::vector<uint8_t> bytes, const std::string& ext) {
  if (ext != ".cur") return ui::image::from_memory(bytes);
  auto c = ui::cursor_from_cur(bytes);
  return c ? c->picture : nullptr;
}

// The resource of `r` embedded in this program as NAME and NAME@2x, each
// decoding at the table's size times its scale (a GIF with its frames).
inline void expect_embedded(const skin_row& r) {
  SCOPED_TRACE(r.path);
  const std::string type = r.path.substr(0, r.path.find(':'));
  const std::string name = r.path.substr(r.path.find(':') + 1);
  const std::string ext = type == "ICON" ? ".ico" : type == "CURSOR" ? ".cur" : "";
  for (int scale : {1, 2}) {
    auto bytes = ui::find_resource(type, scale == 1 ? name : name + "@2x");
    ASSERT_FALSE(bytes.empty()) << "not embedded at " << scale << "x";
    auto picture = decode(std::vector<uint8_t>(bytes.begin(), bytes.end()), ext);
    ASSERT_TRUE(picture && !picture->empty()) << "does not decode at " << scale << "x";
    EXPECT_EQ(picture->width(), r.width * scale);
    EXPECT_EQ(picture->height(), r.height * scale);
    if (type == "GIF") {
      EXPECT_EQ(picture->frame_count(), gif_frames(r.role));
    }
  }
}

// Every rendered row of `manifest` is a resource row of the table, embedded
// as expect_embedded says; returns how many rows were checked.
inline int expect_manifest_embedded(const std::vector<skin_row>& table, const std::string& manifest) {
  std::set<std::string> wanted = rendered_in_manifest(manifest);
  int checked = 0;
  for (const skin_row& r : table) {
    if (!is_resource(r) || !wanted.erase(r.path)) continue;
    expect_embedded(r);
    ++checked;
  }
  for (const std::string& key : wanted) ADD_FAILURE() << manifest << " names " << key << ", a row the table lacks";
  return checked;
}

}  // namespace skin_check
