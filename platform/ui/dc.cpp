/*
 * Draws GDI-style shapes, text and blits with Cairo and Pango on image surfaces. A dc takes
 * logical pixels: the surface's device scale turns them into device pixels, and the dc adds an
 * origin and a clip. memory_dc draws on a bitmap of its own, while paint_dc and window_dc draw on
 * the root window's surface and hand the area to the backend when they are destroyed. Window
 * records are read and changed under the table lock, but drawing and WM_ERASEBKGND happen outside
 * it, so a surface is referenced before the lock is let go.
 */
#include "platform/ui/dc.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/text.h"
#include "platform/ui/internal.h"

namespace ui {

namespace {

// One Pango context per thread with the layer's fixed rendering options.
PangoContext* thread_context() {
  struct holder {
    PangoContext* ctx = nullptr;
    ~holder() {
      if (ctx) g_object_unref(ctx);
    }
  };
  // Pango contexts must not be used by two threads at once, hence one for each; the holder's
  // destructor releases it when the thread ends.
  thread_local holder h;
  if (!h.ctx) {
    h.ctx = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    // Without hinting, glyph shapes and advances are not snapped to the pixel grid, so text keeps
    // its proportions at every surface scale.
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(h.ctx, o);
    cairo_font_options_destroy(o);
    pango_cairo_context_set_resolution(h.ctx, 96);
  }
  return h.ctx;
}

}  // namespace

PangoContext* detail::pango_context() { return thread_context(); }

// Sizes and scale are raised to at least 1, so an empty request still gives a drawable surface: 0
// by 20 at scale 2 becomes 2 by 40 device pixels. The caller owns the result.
cairo_surface_t* detail::create_scaled_surface(int width, int height, int scale) {
  scale = std::max(1, scale);
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, width) * scale, std::max(1, height) * scale);
  cairo_surface_set_device_scale(s, scale, scale);
  return s;
}

// Reads the horizontal factor only, since create_scaled_surface sets both alike; a null surface
// counts as scale 1.
int detail::surface_scale(cairo_surface_t* s) {
  if (!s) return 1;
  double x = 1, y = 1;
  cairo_surface_get_device_scale(s, &x, &y);
  return std::max(1, static_cast<int>(std::lround(x)));
}

// The view shares the pixels of `s` but has no device scale, so it is addressed in device pixels.
// It doesn't keep `s` alive: destroy the view first.
cairo_surface_t* detail::unscaled_view(cairo_surface_t* s) {
  cairo_surface_flush(s);
  return cairo_image_surface_create_for_data(cairo_image_surface_get_data(s), cairo_image_surface_get_format(s),
                                             cairo_image_surface_get_width(s), cairo_image_surface_get_height(s),
                                             cairo_image_surface_get_stride(s));
}

namespace {

font_ptr default_font() {
  static font_ptr f = create_font(font_desc{u"Sans", -12, 0, 400, false, false});
  return f;
}

// Cell height per em of a face, to turn a LOGFONT cell height into an em size.
double cell_per_em(const std::string& face) {
  // Shared by all threads, so the lock is held from lookup to insertion, measuring included.
  static std::mutex m;
  static std::map<std::string, double> cache;
  std::lock_guard<std::mutex> g(m);
  auto it = cache.find(face);
  if (it != cache.end()) return it->second;
  PangoFontDescription* d = pango_font_description_from_string(face.c_str());
  // Measured at a large size to keep rounding small: an ascent of 930 and a descent of 240 pixels
  // give 1.17.
  pango_font_description_set_absolute_size(d, 1000.0 * PANGO_SCALE);
  PangoFontMetrics* fm = pango_context_get_metrics(thread_context(), d, nullptr);
  // Without usable metrics a cell height is taken as the em size unchanged.
  double ratio = 1.0;
  if (fm) {
    double asc = pango_font_metrics_get_ascent(fm), desc = pango_font_metrics_get_descent(fm);
    if (asc + desc > 0) ratio = (asc + desc) / (1000.0 * PANGO_SCALE);
    pango_font_metrics_unref(fm);
  }
  pango_font_description_free(d);
  cache[face] = ratio;
  return ratio;
}

// A COLORREF holds red in its lowest byte, then green, then blue, so shifts 0, 8 and 16 select
// them.
double channel(COLORREF c, int shift) { return ((c >> shift) & 0xFF) / 255.0; }

// The same pixels seen as RGB24, so the source alpha is ignored; the caller
// destroys the view.
cairo_surface_t* opaque_view(cairo_surface_t* s) {
  cairo_surface_flush(s);
  cairo_surface_t* v = cairo_image_surface_create_for_data(cairo_image_surface_get_data(s), CAIRO_FORMAT_RGB24,
                                                           cairo_image_surface_get_width(s),
                                                           cairo_image_surface_get_height(s),
                                                           cairo_image_surface_get_stride(s));
  double x = 1, y = 1;
  cairo_surface_get_device_scale(s, &x, &y);
  // Carries over the device scale, so the same logical coordinates meet the same pixels in both
  // surfaces.
  cairo_surface_set_device_scale(v, x, y);
  return v;
}

}  // namespace

// ---- fonts ----------------------------------------------------------------------

font::font(const font_desc& desc) : desc_(desc) {
  std::string face = platform::utf16_to_utf8(desc.face.empty() ? u"Sans" : desc.face);
  // Follows LOGFONT: a negative height is the em size, a positive one the cell height, and points
  // count only when the height is 0. So -12 gives 12 px, 14 at a ratio of 1.17 gives about 12, and
  // 90 tenths of a point give 9 * 96 / 72 = 12.
  if (desc.height < 0) {
    px_ = -desc.height;
  } else if (desc.height > 0) {
    px_ = desc.height / cell_per_em(face);
  } else if (desc.point_tenths > 0) {
    px_ = desc.point_tenths / 10.0 * 96.0 / 72.0;
  } else {
    px_ = 12;
  }
  pango_ = pango_font_description_new();
  pango_font_description_set_family(pango_, face.c_str());
  // An absolute size is in device units and isn't converted by the context's resolution; px_ is
  // already in pixels.
  pango_font_description_set_absolute_size(pango_, px_ * PANGO_SCALE);
  // A weight of 0 means unspecified and becomes 400; others are held to 100 to 1000.
  pango_font_description_set_weight(pango_, static_cast<PangoWeight>(std::clamp(desc.weight ? desc.weight : 400, 100, 1000)));
  pango_font_description_set_style(pango_, desc.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
}

font::~font() { pango_font_description_free(pango_); }

font_ptr create_font(const font_desc& desc) { return std::make_shared<font>(desc); }

// Compares whole family names, ignoring case for ASCII letters only.
bool face_installed(const std::u16string& face) {
  std::string want = platform::utf16_to_utf8(face);
  PangoFontFamily** families = nullptr;
  int n = 0;
  pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &n);
  bool found = false;
  for (int i = 0; i < n && !found; ++i) found = g_ascii_strcasecmp(pango_font_family_get_name(families[i]), want.c_str()) == 0;
  // Only the array is freed; the families in it belong to the font map.
  g_free(families);
  return found;
}

namespace {

// Whether a face draws Chinese text itself rather than through fallback.
bool covers_chinese(const char* family) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, family);
  pango_font_description_set_absolute_size(d, 12 * PANGO_SCALE);
  bool ok = false;
  if (PangoFont* f = pango_context_load_font(thread_context(), d)) {
    // The face loaded may be a substitute when `family` is absent.
    PangoFontDescription* got = pango_font_describe(f);
    const char* got_family = pango_font_description_get_family(got);
    if (got_family && g_ascii_strcasecmp(got_family, family) == 0) {
      PangoCoverage* cov = pango_font_get_coverage(f, pango_language_from_string("zh-cn"));
      // Both sample characters must be drawn exactly; an approximate glyph doesn't count.
      ok = cov && pango_coverage_get(cov, 0x4E2D) == PANGO_COVERAGE_EXACT &&
           pango_coverage_get(cov, 0x6587) == PANGO_COVERAGE_EXACT;
      if (cov) pango_coverage_unref(cov);
    }
    pango_font_description_free(got);
    g_object_unref(f);
  }
  pango_font_description_free(d);
  return ok;
}

}  // namespace

// Decided once per process: the first caller's list counts and later arguments are ignored. The
// reference stays valid since the choice is static.
const ui_face_choice& choose_ui_face(const std::vector<std::u16string>& preferred) {
  static std::once_flag once;
  static ui_face_choice choice;
  std::call_once(once, [&] {
    for (auto& p : preferred) {
      // A preferred face wins by being installed, even if it lacks Chinese; the choice only
      // records whether it covers it.
      if (face_installed(p)) {
        choice = ui_face_choice{p, true, covers_chinese(platform::utf16_to_utf8(p).c_str())};
        return;
      }
    }
    // Proportional CJK faces of Linux desktops, best first (scripts/deps.sh
    // installs the first); then any installed face that covers Chinese,
    // proportional before monospaced.
    static const char* const known[] = {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Source Han Sans SC",
                                        "WenQuanYi Zen Hei", "Droid Sans Fallback"};
    for (const char* k : known) {
      // Also false for a face that isn't installed, so no separate check is needed.
      if (covers_chinese(k)) {
        choice = ui_face_choice{platform::utf8_to_utf16(k), false, true};
        return;
      }
    }
    PangoFontFamily** families = nullptr;
    int n = 0;
    pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &n);
    // Pass 0 looks at proportional faces and pass 1 at monospaced ones; both loops end at the
    // first match.
    for (int pass = 0; pass < 2 && choice.face.empty(); ++pass)
      for (int i = 0; i < n && choice.face.empty(); ++i) {
        if (pango_font_family_is_monospace(families[i]) != (pass == 1)) continue;
        const char* name = pango_font_family_get_name(families[i]);
        if (covers_chinese(name)) choice = ui_face_choice{platform::utf8_to_utf16(name), false, true};
      }
    g_free(families);
    if (choice.face.empty()) choice = ui_face_choice{u"Sans", false, false};
  });
  return choice;
}

// ---- bitmaps ------------------------------------------------------------------------

bitmap::bitmap(int width, int height, int scale) : surface_(detail::create_scaled_surface(width, height, scale)) {}

// Takes over the caller's reference, which the destructor gives up.
bitmap::bitmap(cairo_surface_t* adopt) : surface_(adopt) {}

bitmap::~bitmap() { cairo_surface_destroy(surface_); }

// Counted in device pixels, unlike the constructor's arguments: a bitmap made 10 wide at scale 2
// answers 20. pixel() and set_pixel() use the same units.
int bitmap::width() const { return cairo_image_surface_get_width(surface_); }
int bitmap::height() const { return cairo_image_surface_get_height(surface_); }
int bitmap::scale() const { return detail::surface_scale(surface_); }

// Answers the raw ARGB32 word, its colours premultiplied by alpha; 0 outside the bitmap, which
// looks the same as a fully transparent pixel.
uint32_t bitmap::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) return 0;
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  int stride = cairo_image_surface_get_stride(surface_);
  uint32_t v;
  std::memcpy(&v, data + y * stride + x * 4, 4);
  return v;
}

void bitmap::set_pixel(int x, int y, uint32_t argb) {
  if (x < 0 || y < 0 || x >= width() || y >= height()) return;
  cairo_surface_flush(surface_);
  unsigned char* data = cairo_image_surface_get_data(surface_);
  int stride = cairo_image_surface_get_stride(surface_);
  std::memcpy(data + y * stride + x * 4, &argb, 4);
  // The bytes were changed behind Cairo's back; this makes it drop anything it has cached of them.
  cairo_surface_mark_dirty(surface_);
}

bool bitmap::write_png(const std::string& path) const {
  return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

// ---- dc -----------------------------------------------------------------------------

dc::dc(cairo_surface_t* target, POINT origin, const RECT& clip) { set_target(target, origin, clip); }

dc::~dc() {
  if (cr_) cairo_destroy(cr_);
}

// Starts a fresh context, so earlier clips and transforms are gone. The dc takes no reference
// through `target_`; the Cairo context holds one. With a null target drawing does nothing, but
// text can still be measured.
void dc::set_target(cairo_surface_t* target, POINT origin, const RECT& clip) {
  if (cr_) cairo_destroy(cr_);
  cr_ = nullptr;
  target_ = target;
  origin_ = origin;
  clip_ = clip;
  if (!target) return;
  cr_ = cairo_create(target);
  // Shapes get hard edges, as in GDI.
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  // Moved before clipping, so the clip is given in the dc's own coordinates like everything drawn
  // later.
  cairo_translate(cr_, origin.x, origin.y);
  cairo_rectangle(cr_, clip.left, clip.top, clip.width(), clip.height());
  cairo_clip(cr_);
}

int dc::scale() const { return detail::surface_scale(target_); }

// Each selection answers the one it replaces.
font_ptr dc::select_font(font_ptr f) { return std::exchange(font_, std::move(f)); }
pen dc::select_pen(const pen& p) { return std::exchange(pen_, p); }
brush dc::select_brush(const brush& b) { return std::exchange(brush_, b); }
COLORREF dc::set_text_color(COLORREF c) { return std::exchange(text_color_, c); }
COLORREF dc::set_bk_color(COLORREF c) { return std::exchange(bk_color_, c); }
int dc::set_bk_mode(int mode) { return std::exchange(bk_mode_, mode); }

// A clip can only shrink; to widen it again, bracket the change with save() and restore(). `clip_`
// follows along even without a context.
void dc::intersect_clip_rect(const RECT& r) {
  clip_ = intersect_rect(clip_, r);
  if (!cr_) return;
  cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
  cairo_clip(cr_);
}

// The answer is the depth counted from 1, to be passed to restore(). The pen position isn't part
// of what is saved.
int dc::save() {
  saved_.push_back(saved{font_, pen_, brush_, text_color_, bk_color_, bk_mode_, clip_});
  if (cr_) cairo_save(cr_);
  return static_cast<int>(saved_.size());
}

// Undoes the given level and those above it: after three saves, restore(2) drops the third and
// second and keeps the first. A level above the depth changes nothing. Cairo's stack must go down
// in step with this one.
void dc::restore(int level) {
  while (static_cast<int>(saved_.size()) >= level && !saved_.empty()) {
    saved& s = saved_.back();
    font_ = s.font;
    pen_ = s.pen_;
    brush_ = s.brush_;
    text_color_ = s.text_color;
    bk_color_ = s.bk_color;
    bk_mode_ = s.bk_mode;
    clip_ = s.clip;
    saved_.pop_back();
    if (cr_) cairo_restore(cr_);
  }
}

void dc::source(COLORREF c) const {
  cairo_set_source_rgb(cr_, channel(c, 0), channel(c, 8), channel(c, 16));
}

// The shared base of rectangles, frames, thin lines and pixels, so the check for a missing context
// or an empty size covers them too.
void dc::fill_px(int x, int y, int w, int h, COLORREF c) {
  if (!cr_ || w <= 0 || h <= 0) return;
  source(c);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_fill(cr_);
}

void dc::fill_rect(const RECT& r, COLORREF c) { fill_px(r.left, r.top, r.width(), r.height(), c); }

void dc::fill_rect(const RECT& r, const brush& b) {
  if (!b.null) fill_rect(r, b.color);
}

// Right and bottom are exclusive: for 0,0,10,5 the lower edge is row 4 and the right edge column
// 9.
void dc::frame_rect(const RECT& r, COLORREF c) {
  if (r.empty()) return;
  fill_px(r.left, r.top, r.width(), 1, c);
  fill_px(r.left, r.bottom - 1, r.width(), 1, c);
  fill_px(r.left, r.top, 1, r.height(), c);
  fill_px(r.right - 1, r.top, 1, r.height(), c);
}

void dc::move_to(int x, int y) { pos_ = POINT{x, y}; }

void dc::line_to(int x, int y) {
  POINT from = pos_;
  // The position moves on even if nothing is drawn, so a null pen can still be used to travel.
  pos_ = POINT{x, y};
  if (!cr_ || pen_.style == PS_NULL) return;
  if (pen_.width > 1) {
    source(pen_.color);
    cairo_set_line_width(cr_, pen_.width);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
    // On a scaled surface the stroke's edges are put on logical pixel edges,
    // where sampling at 1x puts them (there no pixel centre lies on an edge).
    double ox = 0.5, oy = 0.5;
    // Example at scale 2 for a flat line at y 10: a pen of 3 is centred on 10.5 and covers 9 to
    // 12, a pen of 2 is centred on 10 and covers 9 to 11.
    if (scale() > 1) {
      double across = pen_.width % 2 ? 0.5 : 0.0;
      bool flat = std::abs(x - from.x) >= std::abs(y - from.y);
      ox = flat ? 0.0 : across;
      oy = flat ? across : 0.0;
    }
    cairo_move_to(cr_, from.x + ox, from.y + oy);
    cairo_line_to(cr_, x + ox, y + oy);
    cairo_stroke(cr_);
    return;
  }
  // Bresenham, the last pixel left out as GDI does.
  if (from.y == y) {
    // From 2 to 5 this fills 2, 3 and 4; the way back, from 5 to 2, fills 3, 4 and 5.
    if (x > from.x) fill_px(from.x, y, x - from.x, 1, pen_.color);
    if (x < from.x) fill_px(x + 1, y, from.x - x, 1, pen_.color);
    return;
  }
  if (from.x == x) {
    if (y > from.y) fill_px(x, from.y, 1, y - from.y, pen_.color);
    if (y < from.y) fill_px(x, y + 1, 1, from.y - y, pen_.color);
    return;
  }
  // `dy` is kept negative so that one error term serves both axes. From 0,0 to 3,1 the error
  // starts at 2 and the pixels are 0,0 then 1,0 then 2,1; the loop stops on reaching 3,1 without
  // drawing it.
  int dx = std::abs(x - from.x), dy = -std::abs(y - from.y);
  int sx = from.x < x ? 1 : -1, sy = from.y < y ? 1 : -1;
  int err = dx + dy;
  int cx = from.x, cy = from.y;
  while (cx != x || cy != y) {
    fill_px(cx, cy, 1, 1, pen_.color);
    int e2 = 2 * err;
    if (e2 >= dy) err += dy, cx += sx;
    if (e2 <= dx) err += dx, cy += sy;
  }
}

void dc::rectangle(const RECT& r) {
  if (r.empty()) return;
  if (pen_.style == PS_NULL) {
    // Without a pen GDI leaves out the right column and bottom row: a 10 by 10 rectangle fills 9
    // by 9.
    fill_rect(RECT{r.left, r.top, r.right - 1, r.bottom - 1}, brush_);
    return;
  }
  // The fill stays inside the outline, which is one pixel wide whatever the pen's width.
  fill_rect(inflate_rect(r, -1, -1), brush_);
  frame_rect(r, pen_.color);
}

void dc::polygon(const std::vector<POINT>& pts) {
  if (!cr_ || pts.size() < 3) return;
  if (!brush_.null) {
    source(brush_.color);
    cairo_move_to(cr_, pts[0].x, pts[0].y);
    for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].x, pts[i].y);
    cairo_close_path(cr_);
    cairo_fill(cr_);
  }
  if (pen_.style != PS_NULL) {
    // Starting from the last point draws the closing edge first. Each thin line omits its end
    // pixel, which the next line then starts with, so the outline has no gaps; the caller's
    // position is put back afterwards.
    POINT keep = pos_;
    move_to(pts.back().x, pts.back().y);
    for (auto& p : pts) line_to(p.x, p.y);
    pos_ = keep;
  }
}

void dc::set_pixel(int x, int y, COLORREF c) { fill_px(x, y, 1, 1, c); }

COLORREF dc::get_pixel(int x, int y) const {
  if (!target_) return 0xFFFFFFFF;
  int s = scale();
  // Takes the top left device pixel of a logical one: 3,4 with origin 10,20 at scale 2 reads
  // 26,48.
  int px = (x + origin_.x) * s, py = (y + origin_.y) * s;
  if (px < 0 || py < 0 || px >= cairo_image_surface_get_width(target_) || py >= cairo_image_surface_get_height(target_))
    return 0xFFFFFFFF;
  cairo_surface_flush(target_);
  uint32_t v;
  std::memcpy(&v, cairo_image_surface_get_data(target_) + py * cairo_image_surface_get_stride(target_) + px * 4, 4);
  uint32_t a = v >> 24;
  // Cairo stores colours multiplied by alpha; this divides it out with rounding. At alpha 128 a
  // stored 64 becomes (64 * 255 + 64) / 128 = 128. A fully transparent pixel answers black.
  auto un = [&](uint32_t c) { return a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0; };
  return RGB(static_cast<int>(un((v >> 16) & 0xFF)), static_cast<int>(un((v >> 8) & 0xFF)), static_cast<int>(un(v & 0xFF)));
}

// ---- text -------------------------------------------------------------------------------

namespace {

struct prepared_text {
  std::string utf8;
  // Owned by whoever called prepare(), which must release it after the layout is done with.
  PangoAttrList* attrs = nullptr;
};

// "&x" underlines x and "&&" is "&", unless DT_NOPREFIX.
prepared_text prepare(const std::u16string& text, UINT flags, const font& f) {
  prepared_text p;
  std::u16string shown;
  std::vector<size_t> underline_at;  // UTF-16 index in `shown`
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if ((flags & DT_SINGLELINE) && (c == u'\r' || c == u'\n')) c = u' ';
    // "S&ave" becomes "Save" with index 1 underlined, and "A&&B" becomes "A&B". A lone "&" at the
    // very end is kept as text.
    if (!(flags & DT_NOPREFIX) && c == u'&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != u'&') underline_at.push_back(shown.size());
      shown.push_back(text[i]);
      continue;
    }
    shown.push_back(c);
  }
  p.utf8 = platform::utf16_to_utf8(shown);
  p.attrs = pango_attr_list_new();
  if (f.desc().underline) pango_attr_list_insert(p.attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  for (size_t at : underline_at) {
    // Pango wants byte offsets in UTF-8, so the text before the mark is converted to find its
    // length: after one two-byte letter, an underlined ASCII letter spans bytes 2 to 3.
    size_t start = platform::utf16_to_utf8(shown.substr(0, at)).size();
    size_t len = platform::utf16_to_utf8(shown.substr(at, 1)).size();
    PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    a->start_index = static_cast<guint>(start);
    a->end_index = static_cast<guint>(start + len);
    pango_attr_list_insert(p.attrs, a);
  }
  return p;
}

PangoLayout* make_layout(cairo_t* cr, const font& f, const prepared_text& t) {
  PangoContext* ctx = thread_context();
  // Brings the target's transform and font options into the thread's shared context before the
  // layout is made from it.
  if (cr) pango_cairo_update_context(cr, ctx);
  PangoLayout* l = pango_layout_new(ctx);
  pango_layout_set_font_description(l, f.pango());
  pango_layout_set_text(l, t.utf8.data(), static_cast<int>(t.utf8.size()));
  pango_layout_set_attributes(l, t.attrs);
  return l;
}

}  // namespace

int dc::line_height() const { return text_extent(u"Ag").cy; }

// Measures one line with "&" taken literally and line breaks as spaces. It needs no target;
// without a selected font the default is used.
SIZE dc::text_extent(const std::u16string& text) const {
  font_ptr f = font_ ? font_ : default_font();
  prepared_text t = prepare(text, DT_NOPREFIX | DT_SINGLELINE, *f);
  PangoLayout* l = make_layout(nullptr, *f, t);
  int w, h;
  pango_layout_get_pixel_size(l, &w, &h);
  g_object_unref(l);
  pango_attr_list_unref(t.attrs);
  return SIZE{w, h};
}

void dc::text_out(int x, int y, const std::u16string& text) {
  SIZE s = text_extent(text);
  RECT r = make_rect(x, y, s.cx, s.cy);
  // Not clipped, so glyphs that reach beyond their measured box aren't cut off.
  draw_text(text, &r, DT_NOPREFIX | DT_SINGLELINE | DT_NOCLIP);
}

// Lays the text out, finds its place in the rectangle, then either reports the size through `r`
// (DT_CALCRECT) or draws. `r` must not be null, and drawing leaves it unchanged.
int dc::draw_text(const std::u16string& text, RECT* r, UINT flags) {
  font_ptr f = font_ ? font_ : default_font();
  prepared_text t = prepare(text, flags, *f);
  PangoLayout* l = make_layout(cr_, *f, t);
  int width = r->width();
  // DT_SINGLELINE overrides DT_WORDBREAK.
  bool wrap = (flags & DT_WORDBREAK) && !(flags & DT_SINGLELINE);
  bool ellipsis = (flags & DT_END_ELLIPSIS) != 0;
  if (flags & DT_SINGLELINE) pango_layout_set_single_paragraph_mode(l, TRUE);
  PangoAlignment align = (flags & DT_CENTER) ? PANGO_ALIGN_CENTER : (flags & DT_RIGHT) ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
  pango_layout_set_alignment(l, align);
  if (wrap || ellipsis) {
    // Once the layout has a width, Pango aligns the lines within it; otherwise x is worked out by
    // hand below.
    pango_layout_set_width(l, std::max(0, width) * PANGO_SCALE);
    if (wrap) pango_layout_set_wrap(l, PANGO_WRAP_WORD);
    if (ellipsis) {
      pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
      // Word-wrapped text is cut at the rectangle's last full line.
      if (wrap) pango_layout_set_height(l, std::max(1, r->height()) * PANGO_SCALE);
    }
  }
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(l, &ink, &logical);
  int text_w = logical.width, text_h = logical.height;
  bool laid_out_in_width = wrap || ellipsis;
  int x = r->left;
  if (!laid_out_in_width) {
    // Text 40 wide in a rectangle of 100 starts 30 from the left; text wider than the rectangle
    // starts left of it.
    if (flags & DT_CENTER) x = r->left + (width - text_w) / 2;
    if (flags & DT_RIGHT) x = r->right - text_w;
  }
  int y = r->top;
  if (flags & DT_SINGLELINE) {
    if (flags & DT_VCENTER) y = r->top + (r->height() - text_h) / 2;
    if (flags & DT_BOTTOM) y = r->bottom - text_h;
  }
  if (flags & DT_CALCRECT) {
    // An ellipsised single line is cut at the rectangle; wrapped text keeps its own width.
    int w = ellipsis && !wrap ? std::min(width, text_w) : text_w;
    r->right = r->left + w;
    r->bottom = r->top + text_h;
    g_object_unref(l);
    pango_attr_list_unref(t.attrs);
    return text_h;
  }
  if (cr_) {
    cairo_save(cr_);
    if (!(flags & DT_NOCLIP)) {
      cairo_rectangle(cr_, r->left, r->top, r->width(), r->height());
      cairo_clip(cr_);
    }
    int draw_x = laid_out_in_width ? r->left : x;
    if (bk_mode_ == OPAQUE) {
      source(bk_color_);
      // When Pango did the aligning, `logical.x` holds the shift, so the background lies behind
      // the text and not at the rectangle's left.
      cairo_rectangle(cr_, draw_x + logical.x, y + logical.y, logical.width, logical.height);
      cairo_fill(cr_);
    }
    // Lasts until cairo_restore() below; shapes drawn afterwards have hard edges again.
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);
    source(text_color_);
    cairo_move_to(cr_, draw_x, y);
    pango_cairo_show_layout(cr_, l);
    cairo_restore(cr_);
  }
  g_object_unref(l);
  pango_attr_list_unref(t.attrs);
  // With vertical placement the answer is the distance from the rectangle's top to the text's
  // bottom: height 20 and text 14 give 3 + 14 = 17.
  return (flags & (DT_VCENTER | DT_BOTTOM)) && (flags & DT_SINGLELINE) ? y - r->top + text_h : text_h;
}

// ---- blits ------------------------------------------------------------------------------------

void dc::draw_surface(cairo_surface_t* src, const RECT& dst, const RECT& s, uint8_t constant_alpha) {
  if (!cr_ || !src || dst.empty() || s.empty()) return;
  // The operator is left as the caller set it: stretch_blt relies on this to replace pixels, while
  // alpha_blend gets the default blending.
  cairo_save(cr_);
  cairo_rectangle(cr_, dst.left, dst.top, dst.width(), dst.height());
  cairo_clip(cr_);
  cairo_translate(cr_, dst.left, dst.top);
  double sx = static_cast<double>(dst.width()) / s.width(), sy = static_cast<double>(dst.height()) / s.height();
  cairo_scale(cr_, sx, sy);
  // Stretching must not pull in pixels from outside the source rectangle:
  // a part of the source is drawn from a surface of just that part.
  const int src_scale = detail::surface_scale(src);
  // `s` is in logical pixels and the surface size in device pixels: 50 by 30 at scale 2 matches a
  // surface of 100 by 60.
  bool whole = s.left == 0 && s.top == 0 && s.right * src_scale == cairo_image_surface_get_width(src) &&
               s.bottom * src_scale == cairo_image_surface_get_height(src);
  if (whole) {
    cairo_set_source_surface(cr_, src, 0, 0);
  } else {
    cairo_surface_t* sub = cairo_surface_create_for_rectangle(src, s.left, s.top, s.width(), s.height());
    cairo_set_source_surface(cr_, sub, 0, 0);
    cairo_surface_destroy(sub);  // the pattern holds it
  }
  cairo_pattern_t* pat = cairo_get_source(cr_);
  // Unstretched, each source pixel lands on whole device pixels (one, or a
  // block when the source has a lower scale): copied, never smoothed.
  bool unstretched = sx == 1.0 && sy == 1.0 && scale() % src_scale == 0;
  // A 2x source on a 1x target leaves a remainder (1 % 2 = 1), so it is smoothed even at equal
  // logical size.
  cairo_pattern_set_filter(pat, unstretched ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  // Repeats the edge pixels, or smoothing would mix transparency into the border.
  cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
  if (constant_alpha == 255) {
    cairo_paint(cr_);
  } else {
    cairo_paint_with_alpha(cr_, constant_alpha / 255.0);
  }
  cairo_restore(cr_);
}

void dc::bit_blt(int x, int y, int w, int h, const dc& src, int sx, int sy) {
  if (!cr_ || !src.target_) return;
  cairo_save(cr_);
  // Replaces the target's pixels, alpha included, instead of blending over them.
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_clip(cr_);
  // Shifts the source so that its sx,sy lands on x,y: with x 10, sx 3 and no origin it is placed
  // at 7.
  cairo_set_source_surface(cr_, src.target_, x - sx - src.origin_.x, y - sy - src.origin_.y);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void dc::stretch_blt(const RECT& dst, const dc& src, const RECT& s) {
  if (!cr_ || !src.target_) return;
  cairo_save(cr_);
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  // draw_surface saves the state again inside, so the operator set here reaches its paint call.
  draw_surface(src.target_, dst, offset_rect(s, src.origin_.x, src.origin_.y), 255);
  cairo_restore(cr_);
}

void dc::alpha_blend(const RECT& dst, const dc& src, const RECT& s, uint8_t constant_alpha, bool per_pixel) {
  if (!cr_ || !src.target_) return;
  RECT sr = offset_rect(s, src.origin_.x, src.origin_.y);
  if (per_pixel) {
    draw_surface(src.target_, dst, sr, constant_alpha);
    return;
  }
  // The view borrows the source's pixels, so it is made for this one call and destroyed right
  // after.
  cairo_surface_t* opaque = opaque_view(src.target_);
  draw_surface(opaque, dst, sr, constant_alpha);
  cairo_surface_destroy(opaque);
}

// The colours run from the rectangle's first edge to its last, so the ramp depends on its full
// size even if the clip shows only a part.
void dc::gradient_fill_rect(const RECT& r, COLORREF from, COLORREF to, bool vertical) {
  if (!cr_ || r.empty()) return;
  cairo_pattern_t* p = vertical ? cairo_pattern_create_linear(0, r.top, 0, r.bottom)
                                : cairo_pattern_create_linear(r.left, 0, r.right, 0);
  cairo_pattern_add_color_stop_rgb(p, 0, channel(from, 0), channel(from, 8), channel(from, 16));
  cairo_pattern_add_color_stop_rgb(p, 1, channel(to, 0), channel(to, 8), channel(to, 16));
  cairo_set_source(cr_, p);
  cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
  cairo_fill(cr_);
  cairo_pattern_destroy(p);
}

// ---- memory, paint and window dcs -------------------------------------------------------------

memory_dc::memory_dc(int width, int height, int scale)
    : dc(nullptr, POINT{}, RECT{}),
      bitmap_(std::make_unique<::ui::bitmap>(width, height, scale > 0 ? scale : ui_scale())) {
  // The base class is built before `bitmap_` exists, so it starts without a target and gets it
  // here. The clip is at least 1 by 1, like the surface.
  set_target(bitmap_->surface(), POINT{}, RECT{0, 0, std::max(1, width), std::max(1, height)});
}

namespace {

// The surface, origin and visible client area (clipped by the ancestors) of
// a window, under the table lock.
struct window_target {
  // Borrowed from the root's record: take a reference before releasing the lock if it is used
  // later.
  cairo_surface_t* surface = nullptr;
  POINT origin;
  RECT visible;  // client coordinates
  HWND root = nullptr;
};

// The caller must hold the table lock. An unknown window or root gives a null surface and an empty
// area.
window_target target_locked(HWND hwnd) {
  using namespace detail;
  window_target t;
  window_rec* w = find_rec_locked(hwnd);
  if (!w) return t;
  t.root = root_locked(hwnd);
  window_rec* r = find_rec_locked(t.root);
  if (!r) return t;
  // Content given by update_layered_window is kept as it is; the other roots have their surface
  // ensured here.
  if (!r->layered_content) ensure_surface_locked(*r);
  t.surface = r->surface;
  t.origin = client_origin_in_root_locked(hwnd);
  RECT vis{0, 0, w->rect.width(), w->rect.height()};
  // Clip by every ancestor's client area, in this window's coordinates.
  POINT off{0, 0};
  window_rec* c = w;
  while (c && (c->style & WS_CHILD)) {
    off.x += c->rect.left;
    off.y += c->rect.top;
    window_rec* p = find_rec_locked(c->parent);
    if (!p) break;
    // `off` is this window's position inside the ancestor, so the ancestor's area starts at -off.
    // A 50 by 20 child at -10,5 in a parent of 30 by 100 meets 10,-5,40,95 and keeps 10,0,40,20.
    vis = intersect_rect(vis, RECT{-off.x, -off.y, p->rect.width() - off.x, p->rect.height() - off.y});
    c = p;
  }
  t.visible = vis;
  return t;
}

void present(HWND hwnd, const RECT& client_area) {
  using namespace detail;
  // The window is looked up afresh, as it may have moved or gone since the dc was made; a missing
  // one is skipped.
  std::lock_guard<std::mutex> g(table_mutex());
  window_target t = target_locked(hwnd);
  window_rec* r = find_rec_locked(t.root);
  if (!r) return;
  current_backend().present(*r, offset_rect(intersect_rect(client_area, t.visible), t.origin.x, t.origin.y));
}

}  // namespace

paint_dc::paint_dc(HWND hwnd) : dc(nullptr, POINT{}, RECT{}), hwnd_(hwnd) {
  using namespace detail;
  cairo_region_t* region = nullptr;
  bool erase = false;
  window_target t;
  std::shared_ptr<thread_queue> q;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(hwnd);
    if (!w) return;
    t = target_locked(hwnd);
    // Ownership of the region moves to this constructor, which destroys it below. With the record
    // cleared, an invalidation during painting starts a new region and isn't lost.
    region = w->update;
    w->update = nullptr;
    erase = w->erase;
    w->erase = false;
    ++w->update_gen;
    q = w->queue;
    // Keeps the surface alive between unlocking and set_target, in case another thread replaces it
    // meanwhile.
    if (t.surface) cairo_surface_reference(t.surface);
  }
  queue_mark_paint(q, hwnd, false);
  RECT area = t.visible;
  if (region) {
    cairo_rectangle_int_t e;
    cairo_region_get_extents(region, &e);
    area = intersect_rect(area, make_rect(e.x, e.y, e.width, e.height));
  } else {
    // Nothing was invalid: the area is empty, so drawing is clipped away, no erase is sent and
    // nothing is presented.
    area = RECT{};
  }
  paint_ = area;
  set_target(t.surface, t.origin, area);
  if (t.surface) cairo_surface_destroy(t.surface);  // the cairo context holds it now
  // The bounding box would also cover the gaps between separate rectangles, so the clip is
  // narrowed to their union.
  if (region && cairo() && cairo_region_num_rectangles(region) > 1) {
    for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
      cairo_rectangle_int_t rr;
      cairo_region_get_rectangle(region, i, &rr);
      cairo_rectangle(cairo(), rr.x, rr.y, rr.width, rr.height);
    }
    cairo_clip(cairo());
  }
  if (region) cairo_region_destroy(region);
  // Sent last, when the dc is ready for the handler to draw with, and without the lock, which a
  // handler's own window calls may need. The cast to `dc*` fixes which pointer travels in wParam.
  if (erase && !area.empty()) send_message(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(static_cast<dc*>(this)), 0);
}

paint_dc::~paint_dc() {
  // Finishes pending drawing so that the backend reads complete pixels.
  if (cairo()) cairo_surface_flush(target());
  if (!paint_.empty()) present(hwnd_, paint_);
}

window_dc::window_dc(HWND hwnd) : dc(nullptr, POINT{}, RECT{}), hwnd_(hwnd) {
  using namespace detail;
  window_target t;
  {
    std::lock_guard<std::mutex> g(table_mutex());
    t = target_locked(hwnd);
    if (t.surface) cairo_surface_reference(t.surface);
  }
  // The whole visible area may be drawn on; unlike paint_dc, the update region is neither used nor
  // cleared.
  set_target(t.surface, t.origin, t.visible);
  if (t.surface) cairo_surface_destroy(t.surface);
}

window_dc::~window_dc() {
  if (!cairo()) return;
  cairo_surface_flush(target());
  present(hwnd_, clip_box());
}

// ---- layered windows ------------------------------------------------------------------------------

bool update_layered_window(HWND hwnd, const POINT* dst, const SIZE* size, const dc& src, POINT src_pt,
                           uint8_t constant_alpha, bool per_pixel) {
  using namespace detail;
  if (!src.target()) return false;
  RECT now;
  // Children are refused: they draw on their root's surface and have none to replace.
  if (!get_window_rect(hwnd, &now) || (get_window_style(hwnd) & WS_CHILD)) return false;
  // A null position or size keeps the window's present one.
  int x = dst ? dst->x : now.left, y = dst ? dst->y : now.top;
  int w = size ? size->cx : now.width(), h = size ? size->cy : now.height();
  if (w <= 0 || h <= 0) return false;
  if (x != now.left || y != now.top || w != now.width() || h != now.height())
    set_window_pos(hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  // Built in full before the lock is taken, so other threads see the old content or the finished
  // new one.
  cairo_surface_t* content = create_scaled_surface(w, h, ui_scale());
  {
    cairo_surface_flush(src.target());
    cairo_t* cr = cairo_create(content);
    cairo_surface_t* opaque = per_pixel ? nullptr : opaque_view(src.target());
    // Moves the source so that src_pt lands on the content's top left corner.
    cairo_set_source_surface(cr, opaque ? opaque : src.target(), -(src_pt.x + src.origin().x),
                             -(src_pt.y + src.origin().y));
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    // The constant alpha goes into the pixels themselves: 128 leaves about half of each one's
    // alpha.
    cairo_paint_with_alpha(cr, constant_alpha / 255.0);
    cairo_destroy(cr);
    if (opaque) cairo_surface_destroy(opaque);
  }
  std::lock_guard<std::mutex> g(table_mutex());
  // Searched again under the lock, since the window can be destroyed in the meantime; the unused
  // content is then freed.
  window_rec* r = find_rec_locked(hwnd);
  if (!r) {
    cairo_surface_destroy(content);
    return false;
  }
  if (r->surface) cairo_surface_destroy(r->surface);
  // The record now owns the surface. The flag below keeps target_locked from ensuring another in
  // its place.
  r->surface = content;
  r->layered_content = true;
  current_backend().present(*r, RECT{0, 0, w, h});
  return true;
}

// Copies the surface while the lock is held, so later drawing in the window doesn't alter the
// answer. Null for an unknown window, a child, or one with no surface yet.
std::unique_ptr<bitmap> window_content(HWND hwnd) {
  using namespace detail;
  std::lock_guard<std::mutex> g(table_mutex());
  window_rec* w = find_rec_locked(hwnd);
  if (!w || (w->style & WS_CHILD) || !w->surface) return nullptr;
  cairo_surface_flush(w->surface);
  int scale = surface_scale(w->surface);
  int width = cairo_image_surface_get_width(w->surface), height = cairo_image_surface_get_height(w->surface);
  // Divided by the scale because create_scaled_surface multiplies by it again: 200 device pixels
  // at scale 2 are asked for as 100. The bitmap adopts the new surface.
  auto b = std::make_unique<bitmap>(create_scaled_surface(width / scale, height / scale, scale));
  cairo_t* cr = cairo_create(b->surface());
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, w->surface, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return b;
}

}  // namespace ui
