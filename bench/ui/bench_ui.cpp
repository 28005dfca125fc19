// The window layer's speed: messages posted and dispatched on a UI thread,
// and a full repaint of an 800 × 600 layered window of 200 pictures and 200
// text runs, beside the same drawing done with plain cairo and Pango calls.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/ui/dc.h"
#include "platform/ui/image.h"
#include "platform/ui/window.h"

using namespace ui;

namespace {

// Counts the WM_USER messages that reach it. BM_PostAndDispatch posts and dispatches on one
// thread, so `handled` is a plain integer with no lock.
struct counter_window : window_base {
  int64_t handled = 0;
  counter_window() {
    register_class(window_class{u"bench_counter", nullptr, 0, nullptr, 0xFFFFFFFF});
    create(u"bench_counter", 0, WS_POPUP, make_rect(0, 0, 10, 10), nullptr);
  }
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_USER) {
      ++handled;
      return 0;
    }
    // The other messages keep the base class's handling; only WM_USER is taken out for the count.
    return window_base::on_message(msg, wp, lp);
  }
};

// One iteration posts 1,000 messages and then drains the queue, so the time reported per iteration
// is that of a whole batch, not of one message.
void BM_PostAndDispatch(benchmark::State& state) {
  counter_window w;
  const int batch = 1000;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) post_message(w.hwnd(), WM_USER, static_cast<WPARAM>(i), 0);
    // The null window takes messages for any window of this thread, and the loop ends once the
    // queue has none left, so no message is carried into the next iteration.
    MSG m;
    while (peek_message(&m, nullptr, 0, 0, PM_REMOVE)) dispatch_message(&m);
  }
  // Items are computed from the messages posted, while the counter uses those the window handled;
  // the two rates agree only if every post arrived.
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["messages_per_s"] = benchmark::Counter(static_cast<double>(w.handled), benchmark::Counter::kIsRate);
}
// Wall time is the divisor for the rates; without UseRealTime it would be the CPU time of the
// benchmark's thread.
BENCHMARK(BM_PostAndDispatch)->UseRealTime();

// Picture, font and texts used by both repaint benchmarks, so that they draw the same content at
// the same places.
struct scene {
  image_ptr picture;
  font_ptr font = create_font(font_desc{u"DejaVu Sans", -12});
  std::vector<std::u16string> texts;
  scene() {
    memory_dc d(32, 32);
    d.fill_rect(RECT{0, 0, 32, 32}, RGB(40, 120, 200));
    d.fill_rect(RECT{8, 8, 24, 24}, RGB(250, 250, 250));
    // The added reference lets the surface outlive `d`, which is destroyed when this constructor
    // ends.
    picture = image::from_surface(cairo_surface_reference(d.bitmap().surface()));
    for (int i = 0; i < 200; ++i) texts.push_back(u"file_" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u".txt");
  }
  // Twenty cells to a row: cell 45 is column 5, row 2, at (200, 120). The last, 199, starts at
  // (760, 540) and ends at (796, 596), inside the 800 x 600 frame.
  RECT cell(int i) const { return make_rect((i % 20) * 40, (i / 20) * 60, 36, 56); }
};

// Window, drawing surface and scene are made before the loop, so that only the drawing and the
// window update are timed.
void BM_LayeredRepaint(benchmark::State& state) {
  scene s;
  register_class(window_class{u"bench_layered", nullptr, 0, nullptr, 0xFFFFFFFF});
  HWND w = create_window_ex(WS_EX_LAYERED | WS_EX_TOOLWINDOW, u"bench_layered", u"", WS_POPUP, 0, 0, 800, 600, nullptr);
  memory_dc d(800, 600);
  d.select_font(s.font);
  d.set_bk_mode(TRANSPARENT);
  for (auto _ : state) {
    // Clears the last frame; otherwise the smoothed edges of the text would be blended over
    // themselves and grow darker.
    d.fill_rect(RECT{0, 0, 800, 600}, RGB(255, 255, 255));
    for (int i = 0; i < 200; ++i) {
      RECT c = s.cell(i);
      // The 32-pixel picture sits 2 pixels in from each side of the 36-pixel cell, and the text
      // starts at 34, 2 pixels below it.
      s.picture->draw_at(d, c.left + 2, c.top);
      RECT t{c.left, c.top + 34, c.right, c.bottom};
      d.draw_text(s.texts[static_cast<size_t>(i)], &t, DT_CENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
    POINT at{0, 0};
    SIZE size{800, 600};
    update_layered_window(w, &at, &size, d, POINT{0, 0}, 255, true);
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  destroy_window(w);
}
BENCHMARK(BM_LayeredRepaint)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline for BM_LayeredRepaint. It has no window; the copy to `shown` at the end of each
// frame takes the place of the window update.
void BM_PlainCairo(benchmark::State& state) {
  scene s;
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
  cairo_surface_t* shown = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
  cairo_t* cr = cairo_create(target);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(layout, s.font->pango());
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  // Ellipsizing needs a width to take effect; this is the cell's 36 pixels in Pango units.
  pango_layout_set_width(layout, 36 * PANGO_SCALE);
  std::vector<std::string> utf8;
  // Converted before the loop, so this side's timing holds no UTF-16 conversion.
  for (auto& t : s.texts) utf8.push_back(platform::utf16_to_utf8(t));
  for (auto _ : state) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (int i = 0; i < 200; ++i) {
      RECT c = s.cell(i);
      cairo_set_source_surface(cr, s.picture->surface(), c.left + 2, c.top);
      cairo_paint(cr);
      // The picture is still the source here; without this the text would be painted with its
      // pixels.
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_move_to(cr, c.left, c.top + 34);
      pango_layout_set_text(layout, utf8[static_cast<size_t>(i)].c_str(), -1);
      pango_cairo_show_layout(cr, layout);
    }
    cairo_t* copy = cairo_create(shown);
    cairo_set_source_surface(copy, target, 0, 0);
    cairo_paint(copy);
    cairo_destroy(copy);
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(target);
  cairo_surface_destroy(shown);
}
BENCHMARK(BM_PlainCairo)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
