/*
 * Turns picture bytes into premultiplied ARGB cairo surfaces and builds images, file-type icons
 * and cursors on them. For an image, the format is told from the first bytes, the header's size
 * and frame count are held against the limits, and then gdk-pixbuf decodes and each frame is
 * copied into a surface the image owns. Surfaces and delays sit in two parallel lists, which
 * loading empties before decode adds to them. Icons come from a theme or a drawn shape and stay
 * cached for the life of the process. Cursor files have their own entry point with its own
 * directory check.
 */
#include "platform/ui/image.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/text.h"
#include "platform/ui/internal.h"

namespace ui {

namespace {

// The bytes are joined by shifts, so the result does not depend on the machine's byte order or on
// alignment. None of these readers knows the length; the caller checks that the bytes exist.
uint32_t be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int32_t le32(const uint8_t* p) {
  // Each byte is widened to unsigned before the shift: a byte of 0x80 or more shifted by 24 would
  // not fit an int.
  return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24));
}

enum class format { none, png, jpeg, gif, bmp, ico };

// The minimum lengths cover the fixed header fields that peek_image_size reads without a further
// check: a PNG height ends at 20 + 4 = 24, a BMP height at 22 + 4 = 26, the GIF screen header at
// 13, and one icon entry at 6 + 16 = 22. Lowering one of them would let those reads run past the
// bytes.
format sniff(std::span<const uint8_t> b) {
  static const uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 24 && std::memcmp(b.data(), png_sig, 8) == 0) return format::png;
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) return format::jpeg;
  if (b.size() >= 13 && (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0))
    return format::gif;
  if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') return format::bmp;
  // Type 1 is an icon. A cursor file has type 2, so it is not recognised here and goes through
  // cursor_from_cur.
  if (b.size() >= 22 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0 && (b[4] | b[5]) != 0) return format::ico;
  return format::none;
}

// Counts the image descriptors of a GIF; a truncated file counts what it has.
int gif_frames(std::span<const uint8_t> b) {
  // The header and screen descriptor take 13 bytes; a global colour table follows when the top bit
  // of byte 10 is set. Its low three bits give the size: 7 means 2^8 = 256 colours, 768 bytes.
  size_t i = 13;
  if (b[10] & 0x80) i += 3u * (1u << ((b[10] & 0x07) + 1));
  int frames = 0;
  // Steps over length-prefixed blocks up to the zero-length one that ends them. False means the
  // bytes ran out first; i may then lie past the end, so it must not be used as an index without a
  // new check.
  auto skip_sub_blocks = [&] {
    while (i < b.size()) {
      uint8_t n = b[i++];
      if (n == 0) return true;
      i += n;
    }
    return false;
  };
  while (i < b.size()) {
    uint8_t tag = b[i++];
    if (tag == 0x3B) break;
    if (tag == 0x21) {
      if (i >= b.size()) break;
      ++i;  // label
      if (!skip_sub_blocks()) break;
    } else if (tag == 0x2C) {
      // The nine descriptor bytes are position, size and, last, the packed flags, which announce a
      // local colour table in the same way as the global one.
      if (i + 9 > b.size()) break;
      uint8_t packed = b[i + 8];
      i += 9;
      if (packed & 0x80) i += 3u * (1u << ((packed & 0x07) + 1));
      ++i;  // LZW minimum code size
      if (i > b.size()) break;
      // Counted before the pixel data is walked, so a frame cut off inside its data still counts
      // towards the limits.
      ++frames;
      if (!skip_sub_blocks()) break;
    } else {
      break;
    }
  }
  return frames;
}

// Copies the pixels, so the pixbuf may be released afterwards; its reference stays with the
// caller. The returned surface carries one reference for whoever adopts it.
cairo_surface_t* surface_from_pixbuf(GdkPixbuf* pb) {
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* src = gdk_pixbuf_read_pixels(pb);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  unsigned char* dst = cairo_image_surface_get_data(s);
  int dstride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    // Rows are found by stride, not by width times channels, because both libraries may pad a row.
    const guchar* p = src + static_cast<size_t>(y) * stride;
    auto* q = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstride);
    for (int x = 0; x < w; ++x, p += n) {
      uint32_t a = alpha ? p[3] : 255;
      // Cairo wants colour already multiplied by alpha, while pixbufs keep it plain. Adding 127
      // rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100. At alpha 255 the
      // value is unchanged.
      uint32_t r = (p[0] * a + 127) / 255, g = (p[1] * a + 127) / 255, bl = (p[2] * a + 127) / 255;
      q[x] = (a << 24) | (r << 16) | (g << 8) | bl;
    }
  }
  // The pixels were written behind cairo's back; it has to be told before it draws from them.
  cairo_surface_mark_dirty(s);
  return s;
}

// A loader of `type` that has taken all of `bytes`; nullptr when they do not
// decode. The caller unrefs it.
GdkPixbufLoader* load_bytes(const char* type, std::span<const uint8_t> bytes) {
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &err);
  if (!loader) {
    if (err) g_error_free(err);
    return nullptr;
  }
  // The error is cleared after each call because GLib expects an empty one at the next.
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err) != FALSE;
  if (err) g_clear_error(&err);
  // Close comes first in the condition so that it runs even after a failed write: a loader must be
  // closed before its last reference goes. Close also reports data that ended too early.
  ok = gdk_pixbuf_loader_close(loader, &err) != FALSE && ok;
  if (err) g_clear_error(&err);
  if (!ok) {
    g_object_unref(loader);
    return nullptr;
  }
  return loader;
}

}  // namespace

// Works on the header alone and writes the outputs only once the format's own checks have passed;
// each output pointer may be null. A zero width or height gives false although the outputs are
// written.
bool peek_image_size(std::span<const uint8_t> b, int* width, int* height, int* frames) {
  int w = 0, h = 0, f = 1;
  switch (sniff(b)) {
    case format::none:
      return false;
    case format::png:
      if (std::memcmp(b.data() + 12, "IHDR", 4) != 0) return false;
      // The cap keeps a claimed size of 2^31 or more from turning negative in the cast, which
      // would slip under decode's upper limits.
      w = static_cast<int>(std::min<uint32_t>(be32(b.data() + 16), 0x7FFFFFFF));
      h = static_cast<int>(std::min<uint32_t>(be32(b.data() + 20), 0x7FFFFFFF));
      break;
    case format::gif:
      w = le16(b.data() + 6);
      h = le16(b.data() + 8);
      f = gif_frames(b);
      break;
    case format::bmp: {
      int32_t header = le32(b.data() + 14);
      // The old 12-byte header holds unsigned 16-bit sizes; the later ones hold signed 32-bit
      // sizes, where a negative height means rows stored top down.
      if (header == 12) {
        w = le16(b.data() + 18);
        h = le16(b.data() + 20);
      } else {
        int32_t sw = le32(b.data() + 18), sh = le32(b.data() + 22);
        // INT32_MIN has no positive counterpart in an int, so abs could not answer for it.
        if (sw == INT32_MIN || sh == INT32_MIN) return false;
        w = std::abs(sw);
        h = std::abs(sh);
      }
      break;
    }
    case format::ico: {
      // The decoder shows the largest picture; every entry must lie inside
      // the bytes, and the largest one bounds what is decoded.
      size_t count = static_cast<size_t>(b[4] | (b[5] << 8));
      if (b.size() < 6 + 16 * count) return false;
      for (size_t e = 0; e < count; ++e) {
        const uint8_t* d = b.data() + 6 + 16 * e;
        // The sum is taken in 64 bits, so a large offset plus a large size cannot wrap round to a
        // small number and pass the check.
        uint64_t size = static_cast<uint32_t>(le32(d + 8)), offset = static_cast<uint32_t>(le32(d + 12));
        if (size == 0 || offset < 6 + 16 * count || offset + size > b.size()) return false;
        // The size fields are one byte each, and 0 stands for 256.
        int ew = d[0] ? d[0] : 256, eh = d[1] ? d[1] : 256;
        if (int64_t{ew} * eh > int64_t{w} * h) {
          w = ew;
          h = eh;
        }
      }
      break;
    }
    case format::jpeg: {
      // Walks the segments after the two-byte start marker until a frame header gives the size.
      // Every turn moves forward by at least one byte, so the walk ends on any input.
      size_t i = 2;
      while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) return false;
        uint8_t marker = b[i + 1];
        // A marker may be preceded by extra 0xFF fill bytes; they are passed one at a time.
        if (marker == 0xFF) {
          ++i;
          continue;
        }
        // These markers stand alone, with no length field behind them.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
          i += 2;
          continue;
        }
        uint16_t len = be16(b.data() + i + 2);
        // Frame headers use C0 to CF, except C4, C8 and CC, which mean other things in that range.
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
          if (i + 9 > b.size()) return false;
          // After the marker come the length (2 bytes), the precision (1), the height (2) and the
          // width (2), hence offsets 5 and 7 and the need for 9 bytes.
          h = be16(b.data() + i + 5);
          w = be16(b.data() + i + 7);
          break;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;  // no frame header before the data
        // The length counts its own two bytes but not the marker: a length of 16 puts the next
        // marker 18 bytes on.
        i += 2 + len;
      }
      if (w == 0) return false;
      break;
    }
  }
  if (width) *width = w;
  if (height) *height = h;
  if (frames) *frames = f;
  return w > 0 && h > 0;
}

image::~image() { free(); }

// Drops the image's reference on each surface and returns to the empty state. The path is left
// alone; load_file and load_memory set it themselves.
void image::free() {
  for (auto* s : frames_) cairo_surface_destroy(s);
  frames_.clear();
  delays_.clear();
  active_ = 0;
  width_ = height_ = 0;
  scale_ = 1;
}

bool image::set_scale(int scale) {
  if (scale < 1 || frames_.empty()) return false;
  // Works from the pixel size, not the logical one, so a second call replaces the scale instead of
  // adding to it. A picture 96 pixels wide at scale 2 becomes 48 wide; at 95 pixels it is refused.
  int pw = cairo_image_surface_get_width(frames_[0]), ph = cairo_image_surface_get_height(frames_[0]);
  if (pw % scale != 0 || ph % scale != 0) return false;
  for (auto* f : frames_) cairo_surface_set_device_scale(f, scale, scale);
  scale_ = scale;
  width_ = pw / scale;
  height_ = ph / scale;
  return true;
}

// The result of the load is not passed on: the caller always gets an object and tells a failure by
// empty().
std::shared_ptr<image> image::from_file(const std::string& path, const image_limits& limits) {
  auto i = std::make_shared<image>();
  i->load_file(path, limits);
  return i;
}

std::shared_ptr<image> image::from_memory(std::span<const uint8_t> bytes, const image_limits& limits) {
  auto i = std::make_shared<image>();
  i->load_memory(bytes, limits);
  return i;
}

// Takes over the caller's reference, which free() later releases; a caller that keeps using the
// surface needs a reference of its own. Null gives an empty image. The scale is taken from the
// surface.
std::shared_ptr<image> image::from_surface(cairo_surface_t* adopt) {
  auto i = std::make_shared<image>();
  if (!adopt) return i;
  i->frames_.push_back(adopt);
  i->delays_.push_back(0);
  int scale = detail::surface_scale(adopt);
  i->scale_ = scale;
  i->width_ = cairo_image_surface_get_width(adopt) / scale;
  i->height_ = cairo_image_surface_get_height(adopt) / scale;
  return i;
}

bool image::load_file(const std::string& path, const image_limits& limits) {
  free();
  path_ = path;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // Covers an empty file and a failed tellg (-1). The limit for decoded pixels also bounds the
  // file's length, before the buffer is allocated.
  if (size <= 0 || size > limits.max_bytes) return false;
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return false;
  return decode(bytes, limits);
}

bool image::load_memory(std::span<const uint8_t> bytes, const image_limits& limits) {
  free();
  path_.clear();
  return decode(bytes, limits);
}

// Appends to the frame lists, so the caller must have called free() first; that also leaves the
// scale at 1.
bool image::decode(std::span<const uint8_t> bytes, const image_limits& limits) {
  int w = 0, h = 0, frames = 0;
  if (!peek_image_size(bytes, &w, &h, &frames)) return false;
  // Refused before a pixel is decoded: a small file can claim a huge picture.
  if (w > limits.max_side || h > limits.max_side || int64_t{w} * h > limits.max_pixels) return false;
  if (frames > limits.max_frames) return false;
  frames = std::max(frames, 1);
  // The whole animation is budgeted, not one frame: 1000 x 1000 pixels with 100 frames need
  // 400,000,000 bytes, more than the default 256 MiB, though each frame alone would pass.
  if (int64_t{w} * h * 4 * frames > limits.max_bytes) return false;
  static const std::map<format, const char*> loader_names = {
      {format::png, "png"}, {format::jpeg, "jpeg"}, {format::gif, "gif"}, {format::bmp, "bmp"}, {format::ico, "ico"}};
  // The loader is named from the sniffed format, so gdk-pixbuf cannot choose another decoder than
  // the one whose header was checked. The lookup cannot miss: peek_image_size has already refused
  // unknown formats.
  GdkPixbufLoader* loader = load_bytes(loader_names.at(sniff(bytes)), bytes);
  if (!loader) return false;
  GdkPixbufAnimation* anim = gdk_pixbuf_loader_get_animation(loader);
  if (anim && gdk_pixbuf_animation_is_static_image(anim)) {
    // Borrowed from the loader, as is the animation; the loader is released further down, once the
    // pixels are copied.
    GdkPixbuf* pb = gdk_pixbuf_animation_get_static_image(anim);
    if (pb) {
      frames_.push_back(surface_from_pixbuf(pb));
      delays_.push_back(0);
    }
  } else if (anim) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Time is stepped by each frame's own delay, so every frame is met once.
    GTimeVal t{0, 0};
    GdkPixbufAnimationIter* it = gdk_pixbuf_animation_get_iter(anim, &t);
    for (int i = 0; i < frames; ++i) {
      GdkPixbuf* pb = gdk_pixbuf_animation_iter_get_pixbuf(it);
      if (!pb) break;
      int delay = gdk_pixbuf_animation_iter_get_delay_time(it);
      frames_.push_back(surface_from_pixbuf(pb));
      delays_.push_back(std::max(delay, 0));
      // A delay of -1 means the frame stays for good, and without a positive delay the time could
      // not advance, so the walk ends with this frame kept.
      if (delay <= 0) break;
      // Delays are in milliseconds, g_time_val_add counts microseconds.
      g_time_val_add(&t, static_cast<glong>(delay) * 1000);
      gdk_pixbuf_animation_iter_advance(it, &t);
    }
    g_object_unref(it);
#pragma GCC diagnostic pop
  }
  g_object_unref(loader);
  if (frames_.empty()) return false;
  width_ = cairo_image_surface_get_width(frames_[0]);
  height_ = cairo_image_surface_get_height(frames_[0]);
  return true;
}

void image::set_active_frame(int index) {
  if (index >= 0 && index < frame_count()) active_ = index;
}

int image::frame_delay_ms(int index) const {
  if (index < 0 || index >= frame_count()) return 0;
  return delays_[static_cast<size_t>(index)];
}

void image::draw(dc& d, const RECT& dst, const RECT& src, uint8_t alpha) const {
  if (empty()) return;
  // The source is cut to the picture, while the destination is passed on unchanged.
  RECT s = intersect_rect(src, RECT{0, 0, width_, height_});
  if (s.empty()) return;
  d.draw_surface(surface(), dst, s, alpha);
}

std::shared_ptr<image> image::grey_copy() const {
  auto g = std::make_shared<image>();
  for (size_t f = 0; f < frames_.size(); ++f) {
    cairo_surface_t* src = frames_[f];
    // Drawing cairo still holds back must reach the memory before it is read directly.
    cairo_surface_flush(src);
    int w = cairo_image_surface_get_width(src), h = cairo_image_surface_get_height(src);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    for (int y = 0; y < h; ++y) {
      auto* p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(src) + y * cairo_image_surface_get_stride(src));
      auto* q = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
      for (int x = 0; x < w; ++x) {
        uint32_t v = p[x];
        uint32_t r = (v >> 16) & 0xFF, gr = (v >> 8) & 0xFF, b = v & 0xFF;
        // The weights add up to 100, so white stays 255. Working on premultiplied values is fine
        // for a weighted mean: no channel exceeds alpha, so the grey does not either.
        uint32_t l = (r * 30 + gr * 59 + b * 11) / 100;
        q[x] = (v & 0xFF000000u) | (l << 16) | (l << 8) | l;
      }
    }
    cairo_surface_mark_dirty(s);
    cairo_surface_set_device_scale(s, scale_, scale_);
    g->frames_.push_back(s);
    g->delays_.push_back(delays_[f]);
  }
  g->width_ = width_;
  g->height_ = height_;
  g->scale_ = scale_;
  g->active_ = active_;
  return g;
}

// ---- file-type icons ----------------------------------------------------------------

namespace {

// A plain page or folder shape when the theme has nothing.
image_ptr drawn_icon(bool folder, int size) {
  memory_dc d(size, size);
  // The margin is an eighth of the size. At 48 it is 6: the folder's tab spans 6 to 24 across and
  // its body 6 to 42.
  int m = std::max(1, size / 8);
  if (folder) {
    d.fill_rect(RECT{m, m * 2, size / 2, m * 3}, RGB(230, 180, 60));
    d.fill_rect(RECT{m, m * 3, size - m, size - m}, RGB(240, 195, 80));
  } else {
    d.fill_rect(RECT{m * 2, m, size - m * 2, size - m}, RGB(120, 120, 120));
    d.fill_rect(RECT{m * 2 + 1, m + 1, size - m * 2 - 1, size - m - 1}, RGB(250, 250, 250));
  }
  // from_surface adopts a reference, so one is added for the image, apart from the one the drawing
  // context's bitmap holds.
  cairo_surface_t* s = cairo_surface_reference(d.bitmap().surface());
  return image::from_surface(s);
}

}  // namespace

// Looks in the cache by content type and size, then asks the theme, then draws a shape. Names of
// one content type share an icon object, so a change made to a returned image shows wherever it is
// used.
image_ptr file_type_icon(const std::u16string& name, bool folder, int size) {
  static std::mutex m;
  static std::map<std::pair<std::string, int>, image_ptr> cache;
  std::string key;
  GIcon* icon = nullptr;
  if (folder) {
    key = "inode/directory";
  } else {
    std::string n = platform::utf16_to_utf8(name);
    gboolean uncertain = FALSE;
    gchar* ct = g_content_type_guess(n.c_str(), nullptr, 0, &uncertain);
    key = ct ? ct : "application/octet-stream";
    g_free(ct);
  }
  // Held to the end of the function: it covers both caches and the theme object.
  std::lock_guard<std::mutex> g(m);
  auto it = cache.find({key, size});
  if (it != cache.end()) return it->second;
  icon = folder ? g_themed_icon_new("folder") : g_content_type_get_icon(key.c_str());
  image_ptr result;
  // The theme object is private to the layer so no display is needed.
  static GtkIconTheme* theme = [] {
    GtkIconTheme* t = gtk_icon_theme_new();
    gtk_icon_theme_set_custom_theme(t, "Adwaita");
    return t;
  }();
  if (icon) {
    GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(theme, icon, size, GTK_ICON_LOOKUP_FORCE_SIZE);
    // Only files have this second choice; a folder the theme lacks goes on to the drawn shape.
    if (!info && !folder) info = gtk_icon_theme_lookup_icon(theme, "text-x-generic", size, GTK_ICON_LOOKUP_FORCE_SIZE);
    if (info) {
      // Many content types share one icon file; decoding and scaling a
      // large theme picture is what costs, so it is done once per file.
      static std::map<std::pair<std::string, int>, image_ptr> by_file;
      const gchar* file = gtk_icon_info_get_filename(info);
      const std::pair<std::string, int> file_key{file ? file : "", size};
      auto known = file ? by_file.find(file_key) : by_file.end();
      if (known != by_file.end()) {
        result = known->second;
      } else {
        GError* err = nullptr;
        GdkPixbuf* pb = gtk_icon_info_load_icon(info, &err);
        if (err) g_error_free(err);
        if (pb) {
          result = image::from_surface(surface_from_pixbuf(pb));
          g_object_unref(pb);
        }
        // A failed load is stored too, as null, so the same file is not tried again at this size.
        if (file) by_file[file_key] = result;
      }
      g_object_unref(info);
    }
    g_object_unref(icon);
  }
  // Anything missing, empty or not exactly as wide as asked is replaced, and the replacement is
  // cached like a theme icon.
  if (!result || result->empty() || result->width() != size) result = drawn_icon(folder, size);
  cache[{key, size}] = result;
  return result;
}

// ---- cursors -----------------------------------------------------------------------

cursor make_image_cursor(image_ptr picture, POINT hot_spot) {
  auto c = std::make_shared<cursor_image>();
  c->picture = std::move(picture);
  c->hot_spot = hot_spot;
  return c;
}

cursor cursor_from_cur(std::span<const uint8_t> b) {
  // The directory is checked first so the decoder only sees what it names:
  // a cursor (type 2) whose pictures lie inside the bytes.
  if (b.size() < 6 || le16(b.data()) != 0 || le16(b.data() + 2) != 2) return nullptr;
  size_t count = le16(b.data() + 4);
  if (count == 0 || b.size() < 6 + 16 * count) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = b.data() + 6 + 16 * i;
    uint64_t size = static_cast<uint32_t>(le32(e + 8)), offset = static_cast<uint32_t>(le32(e + 12));
    if (size == 0 || offset < 6 + 16 * count || offset + size > b.size()) return nullptr;
  }
  // The icon decoder reads cursor files as well; the two share one layout apart from the type
  // number.
  GdkPixbufLoader* loader = load_bytes("ico", b);
  if (!loader) return nullptr;
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  cursor result;
  if (pb) {
    auto read_hot = [&](const char* key, int limit) {
      const gchar* v = gdk_pixbuf_get_option(pb, key);
      int n = v ? std::atoi(v) : 0;
      // The hot spot is kept inside the picture: 40 in a picture 32 wide becomes 31, and a missing
      // value becomes 0.
      return std::clamp(n, 0, std::max(0, limit - 1));
    };
    POINT hot{read_hot("x_hot", gdk_pixbuf_get_width(pb)), read_hot("y_hot", gdk_pixbuf_get_height(pb))};
    result = make_image_cursor(image::from_surface(surface_from_pixbuf(pb)), hot);
  }
  // The pixbuf and its option strings belong to the loader, so this comes after the last use of
  // both.
  g_object_unref(loader);
  return result;
}

namespace detail {
cursor make_system_cursor(cursor_id id) {
  auto c = std::make_shared<cursor_image>();
  c->id = id;
  return c;
}
}  // namespace detail

}  // namespace ui
