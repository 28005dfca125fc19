// The file list's speed: 10,000 generated items (the list gallery's) scrolled
// from top to bottom in each mode, one frame per step with the visible items
// drawn into the window-sized back buffer, beside the same items drawn with
// plain cairo and Pango calls in the same run (icon or picture, name, and in
// details mode the size and date columns). After the frames: the heap in use
// per item at 10,000 and 20,000 items (list record and the owner's own), and
// what a full scroll left allocated.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <malloc.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/kit/thumb_item_renderer.h"
#include "client/views/gallery/list_gallery.h"
#include "client/views/list_details_items.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/image.h"

namespace {

constexpr int kItems = 10000;
// Steps: half a thumbnail row, three detail rows.
constexpr int kThumbStep = 78;
// Both the list and the plain drawing use these steps, so they produce the same number of frames.
constexpr int kDetailStep = 72;

// Filled by report() under keys such as "list details" and read by main() to pair each list run
// with its plain one.
std::map<std::string, double> g_fps;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Bytes the heap has handed out, big blocks (mapped on their own) included.
size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The static's initialiser runs once however many callers there are, and sets up the headless
// backend before the font is asked for.
void init_once() {
  static bool done = [] {
    ui::init_headless(ui::SIZE{1280, 800});
    client::InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
    client::EnsureUiFont();
    return true;
  }();
  (void)done;
}

// One window serves the four scroll benchmarks and lives until the process ends. Callers must
// fetch the current mode after this call, since it may switch modes.
list_gallery::gallery_window& gallery(bool details) {
  init_once();
  static auto* g = new list_gallery::gallery_window(kItems, false, false);
  if (g->details() != details) g->SetDetails(details);
  return *g;
}

// Relies on ScrollTo clamping: it asks for an offset far past the end, reads back where the list
// stopped, and leaves the list at the top again.
int max_offset(client::CListItemsBase* mode) {
  mode->ScrollTo(1 << 28);
  const int max = mode->m_vOffset;
  mode->ScrollTo(0);
  return max;
}

// Frames per second of the run, also kept for the ratios at the end.
void report(benchmark::State& state, const std::string& name, int64_t frames, double seconds) {
  // The rate counter is divided by the library's own measured time, while g_fps uses the caller's
  // seconds. A zero duration stores 0, which makes main() skip the ratio.
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  g_fps[name] = seconds > 0 ? static_cast<double>(frames) / seconds : 0;
}

// ---- the list ----------------------------------------------------------------------------------

void scroll_list(benchmark::State& state, bool details) {
  auto& g = gallery(details);
  client::CListItemsBase* mode = g.list().GetCurrentMode();
  const ui::RECT list = g.list_rect();
  const int step = details ? kDetailStep : kThumbStep;
  const int max = max_offset(mode);
  // The canvas reaches from the window's origin to the list's far corner, so list coordinates can
  // be used without shifting.
  ui::memory_dc canvas(list.right, list.bottom);
  int64_t frames = 0;
  // Taken after the window, the canvas and the scroll range are ready, so setup stays out of the
  // frame rate.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Stops at the last whole step within the range: with max 1000 and a step of 72, the last y is
    // 936, making 14 frames.
    for (int y = 0; y <= max; y += step) {
      mode->ScrollTo(y);
      // The canvas is reused, so the previous frame must be cleared away first.
      canvas.fill_rect(list, ui::RGB(255, 255, 255));
      g.list().Draw(&canvas, &list, true);
      ++frames;
    }
  }
  report(state, std::string("list ") + (details ? "details" : "thumbnails"), frames, seconds_since(start));
}

// ---- the same items with plain cairo --------------------------------------------------------------

struct plain_items {
  // Text conversion and the icon and picture lookups happen here, before timing, so the plain loop
  // measures drawing alone. Index i in each vector belongs to list item i.
  std::vector<std::string> names, sizes, dates;
  std::vector<cairo_surface_t*> icons;  // shared per type; owned by the theme's cache
  std::vector<client::CGdiObj*> pictures;
  explicit plain_items(list_gallery::gallery_window& g, int icon_size) {
    auto items = list_gallery::make_items(kItems);
    for (int i = 0; i < kItems; ++i) {
      const auto& it = items[static_cast<size_t>(i)];
      names.push_back(platform::utf16_to_utf8(it.name));
      client::CListItem* record = g.list().GetItem(i);
      // A missing record or one without columns gives an empty text, which keeps the vectors
      // aligned.
      sizes.push_back(record && !record->m_columns.empty() ? platform::utf16_to_utf8(record->m_columns[0]) : "");
      dates.push_back(platform::utf16_to_utf8(it.date));
      icons.push_back(ui::file_type_icon(it.folder ? std::u16string() : it.name, it.folder, icon_size)->surface());
      // Null when the item has no picture; the drawing loop then uses the icon.
      pictures.push_back(g.GetItemThumbnail(i));
    }
  }
};

// The one layout is shared by all texts, so width and alignment are set on every call. Pango
// counts in 1/1024 pixel, so 100 pixels become 102400; longer text is cut with an ellipsis, as the
// caller set the layout up.
void show_text(cairo_t* cr, PangoLayout* l, const std::string& text, double x, double y, int width, bool centred) {
  pango_layout_set_width(l, width * PANGO_SCALE);
  pango_layout_set_alignment(l, centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
  pango_layout_set_text(l, text.c_str(), -1);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, l);
}

// Takes positions from the list's own mode, so both runs place items alike, but draws them with
// direct cairo and Pango calls.
void scroll_plain(benchmark::State& state, bool details) {
  auto& g = gallery(details);
  client::CListItemsBase* mode = g.list().GetCurrentMode();
  const ui::RECT list = g.list_rect();
  const int step = details ? kDetailStep : kThumbStep;
  const int max = max_offset(mode);
  const int pitch = mode->GetRowPitch();
  int columns = 1;
  ui::RECT first, next;
  mode->GetItemRect(&first, 0);
  // Counts the items per row by finding the first whose top differs from item 0. With four to a
  // row, items 1 to 3 share its top and item 4 does not, so columns ends at 4. Details mode stops
  // at once with 1.
  for (;; ++columns) {
    mode->GetItemRect(&next, columns);
    if (details || next.top != first.top) break;
  }
  plain_items items(g, details ? 16 : 96);
  std::vector<ui::RECT> header_columns;
  if (details) {
    // The cast holds only in details mode, whose item class has the header. The column rectangles
    // are copied once, before timing.
    auto& header = static_cast<client::CLVDUIListItems*>(mode)->header();
    for (int c = 0; c < header.GetColumnCount(); ++c) header_columns.push_back(header.GetColumnRect(c));
  }
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, list.right, list.bottom);
  cairo_t* cr = cairo_create(target);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(layout, client::EnsureUiFont()->pango());
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  // In details mode the top 28 pixels belong to the header, so rows are visible only below it.
  const int top = list.top + (details ? 28 : 0);
  const int view = list.bottom - top;
  int64_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int y = 0; y <= max; y += step) {
      // Clipping can only shrink the region, so each frame saves the state and restores it at the
      // end.
      cairo_save(cr);
      cairo_rectangle(cr, list.left, list.top, list.width(), list.height());
      cairo_clip(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      // Goes straight to the visible rows, with a spare one at the end. With pitch 24, view 600
      // and y 72, rows 3 to 29 are tried; the exact test below drops those outside.
      const int first_row = y / pitch, last_row = (y + view) / pitch + 1;
      const int from = first_row * columns, to = std::min(kItems - 1, (last_row + 1) * columns - 1);
      for (int i = from; i <= to; ++i) {
        ui::RECT r;
        mode->GetItemRect(&r, i);
        // max_offset left the mode at 0 and this loop never scrolls it, so y is subtracted by
        // hand.
        r = ui::offset_rect(r, list.left, list.top - y);
        if (r.bottom <= top || r.top >= list.bottom) continue;
        const size_t k = static_cast<size_t>(i);
        if (!details) {
          if (client::CGdiObj* pic = items.pictures[k]) {
            const ui::RECT fit = client::ThumbnailFitRect(r, pic->GetWidth(), pic->GetHeight());
            // The picture's clip, translation and scaling are undone before the border, which is
            // drawn in unscaled pixels.
            cairo_save(cr);
            cairo_rectangle(cr, fit.left, fit.top, fit.width(), fit.height());
            cairo_clip(cr);
            cairo_translate(cr, fit.left, fit.top);
            // The casts avoid integer division: a picture 200 wide shown at 100 needs 0.5, not 0.
            // The source is set after scaling so that it is scaled too.
            cairo_scale(cr, static_cast<double>(fit.width()) / pic->GetWidth(),
                        static_cast<double>(fit.height()) / pic->GetHeight());
            cairo_set_source_surface(cr, pic->picture()->surface(), 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
            // A one-pixel line centred 1.5 pixels out covers whole pixels and leaves a one-pixel
            // gap round the picture.
            cairo_rectangle(cr, fit.left - 1.5, fit.top - 1.5, fit.width() + 3, fit.height() + 3);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
          } else {
            // Centres the 96-pixel icon, then lifts it 14 pixels towards the top, away from the
            // name. A cell 120 wide puts it 12 pixels in.
            const double x = r.left + (r.width() - 96) / 2, iy = r.top + (r.height() - 96) / 2 - 14;
            cairo_set_source_surface(cr, items.icons[k], x, iy);
            cairo_rectangle(cr, x, iy, 96, 96);
            cairo_fill(cr);
          }
          cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
          show_text(cr, layout, items.names[k], r.left + 13, r.top + 104, r.width() - 26, true);
        } else {
          cairo_set_source_surface(cr, items.icons[k], r.left + 5, r.top + 4);
          cairo_rectangle(cr, r.left + 5, r.top + 4, 16, 16);
          cairo_fill(cr);
          cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
          show_text(cr, layout, items.names[k], r.left + 39, r.top + 4, header_columns[0].width() - 45, false);
          cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
          show_text(cr, layout, items.sizes[k], header_columns[1].left + 10, r.top + 4, header_columns[1].width() - 20, false);
          show_text(cr, layout, items.dates[k], header_columns[2].left + 10, r.top + 4, header_columns[2].width() - 20, false);
        }
      }
      // Drawn after the rows, because a row partly scrolled under the header passes the visibility
      // test and must be covered.
      if (details) {
        cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
        cairo_rectangle(cr, list.left, list.top, list.width(), 28);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
        for (const ui::RECT& c : header_columns) show_text(cr, layout, "column", c.left + 10, list.top + 6, c.width() - 20, false);
      }
      // The scroll bar: track and thumb.
      cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
      cairo_rectangle(cr, list.right - 17, top, 17, view);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
      // Position follows the share of the whole content: with max 2400, view 600 and y 1200, the
      // thumb sits 1200 / 3000 * 600 = 240 pixels down. Its height is a fixed 40.
      cairo_rectangle(cr, list.right - 15, top + static_cast<double>(y) / (max + view) * view, 13, 40);
      cairo_fill(cr);
      cairo_restore(cr);
      // Finishes any pending drawing inside the timed frame.
      cairo_surface_flush(target);
      ++frames;
    }
  }
  report(state, std::string("plain ") + (details ? "details" : "thumbnails"), frames, seconds_since(start));
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(target);
}

void BM_ListScrollThumbnails(benchmark::State& state) { scroll_list(state, false); }
void BM_PlainCairoScrollThumbnails(benchmark::State& state) { scroll_plain(state, false); }
void BM_ListScrollDetails(benchmark::State& state) { scroll_list(state, true); }
void BM_PlainCairoScrollDetails(benchmark::State& state) { scroll_plain(state, true); }
// One iteration is already a full scroll through 10,000 items. Real time is used so the library's
// rate is on the same wall-clock basis as g_fps.
BENCHMARK(BM_ListScrollThumbnails)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCairoScrollThumbnails)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListScrollDetails)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCairoScrollDetails)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- memory ---------------------------------------------------------------------------------------

struct memory_figures {
  double per_item = 0;        // heap bytes per item, list and owner together
  double owner_per_item = 0;  // of which the owner's own records
  double record_estimate = 0;
  double scroll_growth = 0;   // bytes left after a full scroll in both modes
};

memory_figures measure_memory() {
  init_once();
  memory_figures m;
  // Returns the window with the byte count so the caller decides how long it lives; the large one
  // is needed again for the scrolling below.
  auto build = [](int n) {
    const size_t before = heap_in_use();
    auto g = std::make_unique<list_gallery::gallery_window>(n, false, false);
    return std::make_pair(std::move(g), heap_in_use() - before);
  };
  auto owner = [](int n) {
    const size_t before = heap_in_use();
    auto items = list_gallery::make_items(n);
    // The count is taken while `items` is still alive; the vector is freed only after the result
    // is computed.
    return heap_in_use() - before;
  };
  // Warm the process-wide caches (icons, fonts) first.
  build(100);
  auto [small, small_bytes] = build(kItems);
  auto [large, large_bytes] = build(2 * kItems);
  // Subtracting the smaller build cancels costs that do not depend on the item count. If 10,000
  // items took 5,000,000 bytes and 20,000 took 9,000,000, the result would be 400 per item.
  m.per_item = static_cast<double>(large_bytes - small_bytes) / kItems;
  m.owner_per_item = static_cast<double>(owner(2 * kItems) - owner(kItems)) / kItems;
  // A list record: the item object, its column vector of two texts, the
  // text buffers that do not fit a string's own (name, date; 16-byte
  // blocks with their 8-byte header) and its slot in the queue.
  double texts = 0;
  for (const auto& it : list_gallery::make_items(kItems)) {
    // Up to 7 UTF-16 units fit inside the string object. A text of 20 needs 21 * 2 + 8 = 50 bytes,
    // rounded up to 64.
    for (size_t length : {it.name.size(), it.date.size()})
      if (length > 7) texts += static_cast<double>(((length + 1) * 2 + 8 + 15) / 16 * 16);
  }
  m.record_estimate = static_cast<double>(sizeof(client::CListThumbItem) + 2 * sizeof(std::u16string) + 8 +
                                          sizeof(void*)) +
                      texts / kItems;
  const ui::RECT list = large->list_rect();
  ui::memory_dc canvas(list.right, list.bottom);
  // Read after the canvas exists, so its pixels do not count as growth.
  const size_t before = heap_in_use();
  for (bool details : {false, true}) {
    large->SetDetails(details);
    // Fetched again after the switch, as the previous pointer belongs to the other mode.
    client::CListItemsBase* mode = large->list().GetCurrentMode();
    const int max = max_offset(mode);
    for (int y = 0; y <= max; y += details ? kDetailStep : kThumbStep) {
      mode->ScrollTo(y);
      large->list().Draw(&canvas, &list, true);
    }
  }
  // Converting before subtracting lets a shrinking heap show as a negative number instead of
  // wrapping round.
  m.scroll_growth = static_cast<double>(heap_in_use()) - static_cast<double>(before);
  return m;
}

}  // namespace

// Written out instead of using the library's macro because the ratios and memory figures are
// printed after the benchmarks have run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* mode : {"thumbnails", "details"}) {
    // A benchmark that was filtered out has no entry; operator[] then yields 0 and the line is
    // left out, which also avoids dividing by zero.
    const double list = g_fps[std::string("list ") + mode], plain = g_fps[std::string("plain ") + mode];
    if (list > 0 && plain > 0)
      std::printf("%s: list %.0f frames/s, plain cairo %.0f frames/s, ratio %.2f\n", mode, list, plain, list / plain);
  }
  // Runs whichever benchmarks were selected. A shared gallery window left from them is in both
  // readings of each difference, so it cancels out.
  const memory_figures m = measure_memory();
  std::printf("heap per item: %.0f bytes (the owner's own records %.0f, so the list's %.0f; a list record is about %.0f)\n",
              m.per_item, m.owner_per_item, m.per_item - m.owner_per_item, m.record_estimate);
  std::printf("heap left after scrolling %d items through both modes: %.0f bytes\n", 2 * kItems, m.scroll_growth);
  return 0;
}
