/*
 * Fills a black bitmap with a copy of the requested part of the screen. capture_screen creates and
 * blackens it, then picks one of two helpers by the back end's name, and that helper paints over
 * the black. One copies X pixels straight into the cairo surface's memory, in device pixels; the
 * other draws window pictures through cairo. A helper that gets nothing leaves the black in place,
 * and the caller is not told.
 */
#include "platform/ui/screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/ui/backend.h"
#include "platform/ui/internal.h"

namespace ui {

namespace {

// The root window's pixels into the bitmap (device pixels); false when the
// X server cannot be read.
bool read_root_window(const RECT& r, int scale, bitmap& out) {
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd || !GDK_IS_X11_DISPLAY(gd)) return false;
  Display* d = gdk_x11_display_get_xdisplay(gd);
  const int screen_w = DisplayWidth(d, DefaultScreen(d)), screen_h = DisplayHeight(d, DefaultScreen(d));
  // Only the part that is on the screen can be read; the rest stays black.
  const int x0 = std::max(0, r.left * scale), y0 = std::max(0, r.top * scale);
  const int x1 = std::min(screen_w, r.right * scale), y1 = std::min(screen_h, r.bottom * scale);
  // No overlap with the screen counts as success: the black bitmap is already the right answer,
  // and XGetImage must not be asked for a zero or negative size.
  if (x1 <= x0 || y1 <= y0) return true;
  // Without the trap an X error from XGetImage would end the program. The call waits for the
  // server's reply, so its error has arrived before the pop.
  gdk_x11_display_error_trap_push(gd);
  XImage* img = XGetImage(d, DefaultRootWindow(d), x0, y0, static_cast<unsigned>(x1 - x0),
                          static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
  gdk_x11_display_error_trap_pop_ignored(gd);
  if (!img) return false;
  cairo_surface_t* s = out.surface();
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  // Where the readable part starts inside the bitmap: with r.left at -10 and scale 2, x0 is 0 and
  // dx is 20, so twenty black columns stay on the left.
  const int dx = x0 - r.left * scale, dy = y0 - r.top * scale;
  const bool direct = img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 &&
                      img->blue_mask == 0xFF && img->byte_order == LSBFirst;
  for (int y = 0; y < y1 - y0; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y + dy) * static_cast<size_t>(stride)) + dx;
    if (direct) {
      const auto* src = reinterpret_cast<const uint32_t*>(img->data + static_cast<size_t>(y) * img->bytes_per_line);
      // The top byte of an X pixel need not hold alpha, so it is replaced by full opacity.
      for (int x = 0; x < x1 - x0; ++x) row[x] = 0xFF000000u | (src[x] & 0xFFFFFFu);
    } else {
      for (int x = 0; x < x1 - x0; ++x) row[x] = 0xFF000000u | (static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFFu);
    }
  }
  XDestroyImage(img);
  // The pixels were written behind cairo's back, so it must drop whatever it has cached of them.
  cairo_surface_mark_dirty(s);
  return true;
}

// The headless screen: every visible top-level window, back to front.
void compose_windows(const RECT& r, bitmap& out) {
  cairo_t* cr = cairo_create(out.surface());
  const std::vector<HWND> windows = top_level_windows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (!is_window_visible(*it)) continue;
    RECT wr;
    if (!get_window_rect(*it, &wr) || intersect_rect(wr, r).empty()) continue;
    std::unique_ptr<bitmap> content = window_content(*it);
    if (!content) continue;
    const int cs = content->scale();
    cairo_save(cr);
    cairo_translate(cr, wr.left - r.left, wr.top - r.top);
    // The picture has cs pixels to a logical unit; at cs 2, one 200 pixels wide covers 100 units.
    cairo_scale(cr, 1.0 / cs, 1.0 / cs);
    cairo_surface_t* plain = detail::unscaled_view(content->surface());
    cairo_set_source_surface(cr, plain, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(plain);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
}

}  // namespace

std::unique_ptr<bitmap> capture_screen(const RECT& screen_rect) {
  if (screen_rect.empty()) return nullptr;
  const int scale = ui_scale();
  auto out = std::make_unique<bitmap>(screen_rect.width(), screen_rect.height(), scale);
  {
    // Black where nothing is read.
    cairo_t* cr = cairo_create(out->surface());
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  if (std::string_view(backend_name()) == "gtk") {
    read_root_window(screen_rect, scale, *out);
  } else {
    compose_windows(screen_rect, *out);
  }
  return out;
}

}  // namespace ui
