// Device contexts over cairo with GDI's rules: pixel-exact fills, lines that
// leave out their end point, a selected font, pen and brush, text colour and
// background mode, DrawText with its flags, clip rectangles, blits, stretch
// blits, alpha blends, gradients and layered-window updates.
//
// Pixels are 32-bit premultiplied ARGB (cairo's ARGB32, the layout of a
// 32-bit DIB section). A dc is used on one thread; fonts may be shared.
// Text is shaped by Pango with fixed rendering options (grey antialiasing, no
// hinting), so the headless and the GTK back end produce the same pixels.
//
// Scale: a surface may have scale x scale device pixels for each logical
// pixel (cairo's device scale; window surfaces and memory dcs are made at
// ui_scale()). A dc takes logical coordinates only, so what it draws comes
// out at the device's resolution: a fill, a 1-px line or set_pixel covers
// scale x scale device pixels, text is shaped in logical pixels and rendered
// at device resolution, and blits and blends copy device pixels one to one
// between surfaces of one scale (a source of a lower scale is enlarged
// without smoothing). At scale 1 a logical pixel is a device pixel, exactly
// as GDI has it. Bitmaps count device pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/types.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoFontDescription PangoFontDescription;

namespace ui {

// LOGFONT-like description. height < 0: character (em) height in pixels;
// height > 0: cell height (ascent + descent) in pixels; height 0 with
// point_tenths > 0: size in tenths of a point at 96 dpi.
struct font_desc {
  std::u16string face;
  int height = 0;
  int point_tenths = 0;
  int weight = 400;  // 100..900, 700 bold
  bool italic = false;
  bool underline = false;
  friend bool operator==(const font_desc&, const font_desc&) = default;
};

class font {
 public:
  explicit font(const font_desc& desc);
  font(const font&) = delete;
  font& operator=(const font&) = delete;
  ~font();
  const font_desc& desc() const { return desc_; }
  double pixel_size() const { return px_; }  // em size in pixels
  PangoFontDescription* pango() const { return pango_; }

 private:
  font_desc desc_;
  double px_ = 12;
  PangoFontDescription* pango_ = nullptr;
};
using font_ptr = std::shared_ptr<const font>;
font_ptr create_font(const font_desc& desc);

// The UI face: the first of `preferred` that is installed, else an installed
// face that covers Chinese text, else "Sans". Chosen once per process.
struct ui_face_choice {
  std::u16string face;
  bool preferred = false;  // one of the preferred faces is in use
  bool cjk = false;        // the face covers Chinese text
};
const ui_face_choice& choose_ui_face(const std::vector<std::u16string>& preferred);
bool face_installed(const std::u16string& face);

constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;
struct pen {
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};
struct brush {
  bool null = false;
  COLORREF color = RGB(255, 255, 255);
};
inline brush solid_brush(COLORREF c) { return brush{false, c}; }
inline brush null_brush() { return brush{true, 0}; }

// A 32-bit surface (a DIB section): width x height logical pixels at
// `scale`, so (width * scale) x (height * scale) device pixels, cleared to
// transparent black. width(), height(), pixel() and set_pixel() count
// device pixels.
class bitmap {
 public:
  bitmap(int width, int height, int scale = 1);
  explicit bitmap(cairo_surface_t* adopt);
  bitmap(const bitmap&) = delete;
  bitmap& operator=(const bitmap&) = delete;
  ~bitmap();
  int width() const;
  int height() const;
  int scale() const;
  uint32_t pixel(int x, int y) const;  // premultiplied 0xAARRGGBB; 0 outside
  void set_pixel(int x, int y, uint32_t argb);
  cairo_surface_t* surface() const { return surface_; }
  bool write_png(const std::string& path) const;

 private:
  cairo_surface_t* surface_;
};

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// DrawText flags.
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_CALCRECT = 0x0400;
constexpr UINT DT_NOPREFIX = 0x0800;
constexpr UINT DT_END_ELLIPSIS = 0x8000;

class dc {
 public:
  // Draws on `target` with the logical origin at `origin` (in the target's
  // logical pixels), clipped to `clip` (logical coordinates). A null target
  // makes a dc that draws nothing.
  dc(cairo_surface_t* target, POINT origin, const RECT& clip);
  dc(const dc&) = delete;
  dc& operator=(const dc&) = delete;
  virtual ~dc();

  bool valid() const { return cr_ != nullptr; }
  cairo_t* cairo() const { return cr_; }
  cairo_surface_t* target() const { return target_; }
  POINT origin() const { return origin_; }
  int scale() const;  // the target's device pixels per logical pixel

  font_ptr select_font(font_ptr f);  // answers the previous one
  font_ptr current_font() const { return font_; }
  pen select_pen(const pen& p);
  brush select_brush(const brush& b);
  COLORREF set_text_color(COLORREF c);
  COLORREF text_color() const { return text_color_; }
  COLORREF set_bk_color(COLORREF c);
  int set_bk_mode(int mode);

  RECT clip_box() const { return clip_; }
  void intersect_clip_rect(const RECT& r);
  int save();          // answers a level for restore
  void restore(int level);

  void fill_rect(const RECT& r, COLORREF c);
  void fill_rect(const RECT& r, const brush& b);
  void frame_rect(const RECT& r, COLORREF c);
  void move_to(int x, int y);
  void line_to(int x, int y);  // the end point is not drawn
  void rectangle(const RECT& r);  // outline with the pen, inside with the brush
  void polygon(const std::vector<POINT>& pts);
  void set_pixel(int x, int y, COLORREF c);
  // The top-left device pixel of a logical pixel; 0xFFFFFFFF outside the surface.
  COLORREF get_pixel(int x, int y) const;

  void text_out(int x, int y, const std::u16string& text);
  // Answers the text height; with DT_CALCRECT only sets `r` to the text's extent.
  int draw_text(const std::u16string& text, RECT* r, UINT flags);
  SIZE text_extent(const std::u16string& text) const;
  int line_height() const;

  // Copies (SRCCOPY) from `src` at (sx, sy).
  void bit_blt(int x, int y, int w, int h, const dc& src, int sx, int sy);
  void stretch_blt(const RECT& dst, const dc& src, const RECT& src_rect);
  // Source-over blend: with per_pixel the source's own alpha counts (it must
  // be premultiplied), otherwise the source is taken as opaque; the constant
  // alpha applies on top.
  void alpha_blend(const RECT& dst, const dc& src, const RECT& src_rect, uint8_t constant_alpha, bool per_pixel);
  // `src_rect` is in the source's logical pixels (its device scale counts).
  void draw_surface(cairo_surface_t* src, const RECT& dst, const RECT& src_rect, uint8_t constant_alpha = 255);
  // A linear blend from `from` to `to`, left to right or top to bottom.
  void gradient_fill_rect(const RECT& r, COLORREF from, COLORREF to, bool vertical);

 protected:
  void set_target(cairo_surface_t* target, POINT origin, const RECT& clip);

 private:
  struct saved {
    font_ptr font;
    pen pen_;
    brush brush_;
    COLORREF text_color, bk_color;
    int bk_mode;
    RECT clip;
  };
  void source(COLORREF c) const;
  void fill_px(int x, int y, int w, int h, COLORREF c);

  cairo_t* cr_ = nullptr;
  cairo_surface_t* target_ = nullptr;
  POINT origin_;
  RECT clip_;
  font_ptr font_;
  pen pen_;
  brush brush_;
  COLORREF text_color_ = 0;
  COLORREF bk_color_ = RGB(255, 255, 255);
  int bk_mode_ = OPAQUE;
  POINT pos_;
  std::vector<saved> saved_;
};

// A dc over a bitmap of its own (CreateCompatibleDC + a 32-bit DIB section):
// width x height logical pixels at `scale` (0: the screen's, ui_scale()).
class memory_dc : public dc {
 public:
  memory_dc(int width, int height, int scale = 0);
  ::ui::bitmap& bitmap() { return *bitmap_; }
  const ::ui::bitmap& bitmap() const { return *bitmap_; }

 private:
  std::unique_ptr<::ui::bitmap> bitmap_;
};

// BeginPaint/EndPaint: clipped to the update region, which it validates;
// sends WM_ERASEBKGND (wParam = the dc) when the region asked for erasing.
class paint_dc : public dc {
 public:
  explicit paint_dc(HWND hwnd);
  ~paint_dc() override;
  RECT paint_rect() const { return paint_; }

 private:
  HWND hwnd_;
  RECT paint_;
};

// GetDC/ReleaseDC: the whole client area.
class window_dc : public dc {
 public:
  explicit window_dc(HWND hwnd);
  ~window_dc() override;

 private:
  HWND hwnd_;
};

// UpdateLayeredWindow: the window shows `size` pixels of `src` from `src_pt`
// at `dst` (nullptr: where it is), blended with `constant_alpha`; per_pixel
// keeps the source's own (premultiplied) alpha, otherwise it is opaque.
bool update_layered_window(HWND hwnd, const POINT* dst, const SIZE* size, const dc& src, POINT src_pt,
                           uint8_t constant_alpha, bool per_pixel);

// What a window shows now (children included), as a copy at the surface's
// scale (device pixels); nullptr for a child or an invalid window. For tests
// and screenshots of the headless back end.
std::unique_ptr<bitmap> window_content(HWND hwnd);

}  // namespace ui
