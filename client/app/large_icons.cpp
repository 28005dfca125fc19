#include "client/app/large_icons.h"

#include <cairo.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace client {

namespace {

// Geometry of the drawers, from the cell.
constexpr int kJumbo = 96;
constexpr int kJumboLift = 6 + 8;  // above the centre, clear of the label band
constexpr ui::RECT kFrame{25, 6, 119, 100};

void draw_jumbo(ui::dc* dc, const ui::RECT* cell, const ui::image_ptr& bitmap) {
  if (!dc || !cell || !bitmap || bitmap->empty()) return;
  bitmap->draw(*dc, LargeIconRect(*cell), ui::RECT{0, 0, kJumbo, kJumbo});
}

// A fresh 96 x 96 picture at the screen's scale holding `icon`, so that the
// drawer owns what it frees and never shares the theme's cached picture.
ui::image_ptr jumbo_copy(const ui::image_ptr& icon) {
  if (!icon || icon->empty()) return nullptr;
  ui::memory_dc d(kJumbo, kJumbo);
  icon->draw(d, ui::RECT{0, 0, kJumbo, kJumbo});
  cairo_surface_flush(d.bitmap().surface());
  return ui::image::from_surface(cairo_surface_reference(d.bitmap().surface()));
}

bool same_pixels(cairo_surface_t* a, cairo_surface_t* b) {
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return false;
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  int sa = cairo_image_surface_get_stride(a), sb = cairo_image_surface_get_stride(b);
  for (int y = 0; y < h; ++y) {
    if (std::memcmp(pa + static_cast<ptrdiff_t>(y) * sa, pb + static_cast<ptrdiff_t>(y) * sb, static_cast<size_t>(w) * 4) != 0)
      return false;
  }
  return true;
}

// The stand-in for the shell's image list: the theme's pictures met so far
// and the index each one got. The theme caches one picture per content type,
// so a picture object is looked up first; only a new one is compared.
struct icon_table {
  std::mutex m;
  std::vector<std::pair<ui::image_ptr, int>> seen;
  std::vector<ui::image_ptr> by_index;
};

icon_table& table() {
  static icon_table* t = new icon_table;  // lives to the end of the process
  return *t;
}

}  // namespace

ui::RECT LargeIconRect(const ui::RECT& cell) {
  int left = cell.left + (cell.width() - kJumbo) / 2;
  int top = cell.top + (cell.height() - kJumbo) / 2 - kJumboLift;
  return ui::make_rect(left, top, kJumbo, kJumbo);
}

ui::RECT LargeIconFrameRect(ui::POINT cell_origin) { return ui::offset_rect(kFrame, cell_origin.x, cell_origin.y); }

void CWinXPLargeIconDrawer::Draw(ui::dc* dc, const ui::RECT* cell, int state) {
  if (!dc || !cell) return;
  ui::RECT frame = LargeIconFrameRect(ui::POINT{cell->left, cell->top});
  dc->frame_rect(frame, state == 2 ? kLargeIconFrameSelected : kLargeIconFrameNormal);
  if (!icon_ || icon_->empty()) return;
  icon_->draw_at(*dc, frame.left + (frame.width() - icon_->width()) / 2, frame.top + (frame.height() - icon_->height()) / 2);
}

void CWinXPLargeIconDrawer::Free() { delete this; }

void CWin7LargeIconDrawer::Draw(ui::dc* dc, const ui::RECT* cell, int) { draw_jumbo(dc, cell, bitmap_); }

void CWin7LargeIconDrawer::Free() { delete this; }

void CWin8_1LargeIconDrawer::Draw(ui::dc* dc, const ui::RECT* cell, int) { draw_jumbo(dc, cell, bitmap_); }

void CWin8_1LargeIconDrawer::Free() { delete this; }

int GetTypeIconIndex(const std::u16string& name, bool folder) {
  ui::image_ptr pic = ui::file_type_icon(folder ? std::u16string() : name, folder, kJumbo);
  icon_table& t = table();
  std::lock_guard<std::mutex> g(t.m);
  for (const auto& [p, index] : t.seen) {
    if (p == pic) return index;
  }
  int index = -1;
  for (size_t i = 0; i < t.by_index.size(); ++i) {
    if (same_pixels(t.by_index[i]->surface(), pic->surface())) {
      index = static_cast<int>(i);
      break;
    }
  }
  if (index < 0) {
    index = static_cast<int>(t.by_index.size());
    t.by_index.push_back(pic);
  }
  t.seen.emplace_back(pic, index);
  return index;
}

ui::image_ptr GetJumboIconBitmap(int index) {
  ui::image_ptr pic;
  {
    icon_table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    if (index < 0 || static_cast<size_t>(index) >= t.by_index.size()) return nullptr;
    pic = t.by_index[static_cast<size_t>(index)];
  }
  return jumbo_copy(pic);
}

ui::image_ptr GetItemIconBitmap(const std::u16string& path) {
  std::filesystem::path p(platform::utf16_to_utf8(path));
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::exists(st)) return nullptr;
  bool folder = std::filesystem::is_directory(st);
  return jumbo_copy(ui::file_type_icon(platform::utf8_to_utf16(p.filename().string()), folder, kJumbo));
}

ui::image_ptr GetTypeIconBitmap(const std::u16string& name, bool folder) {
  return jumbo_copy(ui::file_type_icon(folder ? std::u16string() : name, folder, kJumbo));
}

}  // namespace client
