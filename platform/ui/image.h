// Images decoded by gdk-pixbuf into premultiplied ARGB surfaces: PNG, JPEG,
// GIF (every frame, composed, with an active frame) and BMP, from files or
// memory. Every image is untrusted: the header's size is checked before any
// pixel is decoded and an image over the limits is refused. A refused or
// undecodable image has size 0 and draws nothing.
//
// Scale: a picture made for a scaled display (a "2x" picture) has scale x
// scale pixels for each logical pixel. It reports and draws at its logical
// size (its pixels / scale), so it takes the place of its 1x twin and comes
// out crisp on a surface of its scale; a 1x picture on a 2x surface is drawn
// doubled. Its frames carry the scale as cairo's device scale.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/types.h"
#include "platform/ui/window.h"

namespace ui {

struct image_limits {
  int max_side = 16384;
  int64_t max_pixels = 40LL * 1000 * 1000;  // per frame
  int max_frames = 1000;
  int64_t max_bytes = 256LL * 1024 * 1024;  // decoded pixels of all frames
};

class image {
 public:
  image() = default;
  image(const image&) = delete;
  image& operator=(const image&) = delete;
  ~image();

  static std::shared_ptr<image> from_file(const std::string& path, const image_limits& limits = {});
  static std::shared_ptr<image> from_memory(std::span<const uint8_t> bytes, const image_limits& limits = {});
  // Takes a premultiplied ARGB32 surface.
  static std::shared_ptr<image> from_surface(cairo_surface_t* adopt);

  bool load_file(const std::string& path, const image_limits& limits = {});
  bool load_memory(std::span<const uint8_t> bytes, const image_limits& limits = {});
  void free();

  // Logical size: the pixels divided by the scale.
  int width() const { return width_; }
  int height() const { return height_; }
  int scale() const { return scale_; }
  // Marks the pixels as made for `scale`; false (and nothing changes) when
  // the scale is below 1 or does not divide the pixel size.
  bool set_scale(int scale);
  bool empty() const { return frames_.empty(); }
  const std::string& source_path() const { return path_; }

  int frame_count() const { return static_cast<int>(frames_.size()); }
  int active_frame() const { return active_; }
  void set_active_frame(int index);  // ignored outside 0..count-1
  int frame_delay_ms(int index) const;

  // The active frame (its pixel size is scale x the logical size); nullptr
  // when empty.
  cairo_surface_t* surface() const { return frames_.empty() ? nullptr : frames_[static_cast<size_t>(active_)]; }
  // Draws `src` (logical pixels) of the active frame stretched into `dst`.
  void draw(dc& d, const RECT& dst, const RECT& src, uint8_t alpha = 255) const;
  void draw(dc& d, const RECT& dst) const { draw(d, dst, RECT{0, 0, width_, height_}); }
  void draw_at(dc& d, int x, int y) const { draw(d, make_rect(x, y, width_, height_)); }

  // A grey copy (for disabled looks), alpha kept.
  std::shared_ptr<image> grey_copy() const;

 private:
  bool decode(std::span<const uint8_t> bytes, const image_limits& limits);
  std::vector<cairo_surface_t*> frames_;
  std::vector<int> delays_;
  int active_ = 0;
  int width_ = 0;
  int height_ = 0;
  int scale_ = 1;
  std::string path_;
};
using image_ptr = std::shared_ptr<image>;

// The header's size without decoding; false for an unknown format.
bool peek_image_size(std::span<const uint8_t> bytes, int* width, int* height, int* frames);

// File-type icons from the desktop's icon theme: for a file name (by its
// content type guessed from the name only; the file is never read) or a
// folder, at 16, 48 or 96 px. Never empty: a generic icon when nothing fits.
image_ptr file_type_icon(const std::u16string& name, bool folder, int size);

// A cursor from an image with its hot spot (logical pixels of the picture).
struct cursor_image {
  cursor_id id = cursor_id::arrow;  // the system shape when no image
  image_ptr picture;
  POINT hot_spot;
};
cursor make_image_cursor(image_ptr picture, POINT hot_spot);
// A cursor from the bytes of a .cur file: the picture gdk-pixbuf picks (the
// largest) with its hot spot. nullptr when the bytes are no cursor file or
// do not decode.
cursor cursor_from_cur(std::span<const uint8_t> bytes);

}  // namespace ui
