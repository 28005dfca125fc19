// Build-time helper of the skin:
//   skin_tool icon <png> <out.ico>
//   skin_tool cursor <png> <out.cur> <hot x> <hot y>
//   skin_tool sheet <table> <work folder> <out.png>
// Icons and cursors hold one 32-bit picture (a DIB with its mask, the form
// every reader takes). The contact sheet shows every row of the table at 1x
// with its path, from the PNG each row's rendering leaves in the work folder
// (<work>/<path>/preview.png, <work>/resources/<file>/preview.png); a row
// whose picture is missing or has another size than the table's is labelled
// in red. The tests decode the staged files themselves.
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>


namespace {

// Turns a PNG into an icon or cursor file holding that one picture, or lays the pictures named in
// a table out on one PNG sheet. main picks the job from the first word and the argument count, and
// the job's return value is the exit code. Icon files are built whole in memory, because the
// headers carry byte counts known only once the pixels are converted. The sheet takes three passes
// over two parallel lists, rows and cells: load, measure, paint. Measuring comes first because the
// sheet's height must be known before its surface can be created.
void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
// The low half goes first, so the bytes come out little-endian: 40 is written as 28 00 00 00 in
// hex.
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// Returns 1 on failure. The output is opened only after the picture has been read and checked, so
// an unreadable PNG leaves an existing file as it was. The hot spot counts only for cursors.
int write_icon(const std::string& png, const std::string& path, bool cursor, int hot_x, int hot_y) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  // Cairo returns an error surface rather than null, so the status is what tells, and the surface
  // is still destroyed.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    std::cerr << "cannot read " << png << "\n";
    cairo_surface_destroy(s);
    return 1;
  }
  // Cairo requires a flush before its pixel memory is read directly.
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s);
  const int h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* px = cairo_image_surface_get_data(s);
  // The directory entry has one byte each for width and height, so 256 is the largest size it can
  // express.
  if (w > 256 || h > 256) {
    std::cerr << png << " is larger than an icon may be\n";
    cairo_surface_destroy(s);
    return 1;
  }
  // One bit a pixel, each row padded to 4 bytes: 17 px take 48 / 32 * 4 = 4 bytes, 33 px take 8.
  const int mask_stride = (w + 31) / 32 * 4;
  std::string pixels, mask;
  for (int y = h - 1; y >= 0; --y) {  // bottom-up rows
    std::string mask_row(static_cast<size_t>(mask_stride), '\0');
    auto row = reinterpret_cast<const uint32_t*>(px + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      uint32_t p = row[x];
      uint32_t a = p >> 24;
      // Cairo keeps colours multiplied by alpha, the icon wants them straight. With a = 128 and c
      // = 64 this gives (16320 + 64) / 128 = 128. Alpha 0 is answered first, as it would divide by
      // zero.
      auto straight = [a](uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
      pixels.push_back(static_cast<char>(straight(p & 0xff)));
      pixels.push_back(static_cast<char>(straight((p >> 8) & 0xff)));
      pixels.push_back(static_cast<char>(straight((p >> 16) & 0xff)));
      pixels.push_back(static_cast<char>(a));
      // A set bit marks a fully transparent pixel, the leftmost in the top bit: x = 10 sets 0x20
      // in byte 1.
      if (a == 0) mask_row[static_cast<size_t>(x / 8)] = static_cast<char>(mask_row[static_cast<size_t>(x / 8)] | (0x80 >> (x % 8)));
    }
    // Kept apart from the colours because all the mask rows follow all the colour rows in the DIB.
    mask += mask_row;
  }
  cairo_surface_destroy(s);

  std::string dib;
  // The header's own length; the fields from here to the pixels add up to 40 bytes.
  put32(dib, 40);
  put32(dib, static_cast<uint32_t>(w));
  put32(dib, static_cast<uint32_t>(h * 2));  // the colour rows and the mask rows
  put16(dib, 1);
  put16(dib, 32);
  put32(dib, 0);
  put32(dib, static_cast<uint32_t>(pixels.size() + mask.size()));
  put32(dib, 0);
  put32(dib, 0);
  put32(dib, 0);
  put32(dib, 0);
  dib += pixels;
  dib += mask;

  std::string file;
  put16(file, 0);
  put16(file, cursor ? 2 : 1);
  put16(file, 1);
  // 256 does not fit a byte and is stored as 0.
  file.push_back(static_cast<char>(w == 256 ? 0 : w));
  file.push_back(static_cast<char>(h == 256 ? 0 : h));
  file.push_back(0);
  file.push_back(0);
  // These two fields hold the hot spot in a cursor, but the planes and bits per pixel in an icon.
  put16(file, cursor ? static_cast<uint32_t>(hot_x) : 1);
  put16(file, cursor ? static_cast<uint32_t>(hot_y) : 32);
  put32(file, static_cast<uint32_t>(dib.size()));
  // Where the DIB starts: 6 bytes of file header plus one 16-byte entry.
  put32(file, 22);
  file += dib;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  return out.good() ? 0 : 1;
}

// Copies share the surface pointer and nothing frees it automatically; the paint pass of
// write_sheet destroys it once.
struct row {
  std::string path;  // as shown
  std::string file;  // on disk
  int width = 0;
  int height = 0;
  cairo_surface_t* picture = nullptr;  // null when missing
  // Falls back to the table's size, so a missing picture still gets a cell of the expected size.
  int picture_width() const { return picture ? cairo_image_surface_get_width(picture) : width; }
  int picture_height() const { return picture ? cairo_image_surface_get_height(picture) : height; }
};

std::string resource_file(const std::string& type, const std::string& name) {
  if (type == "PNG") return name + ".png";
  if (type == "GIF") return name + ".gif";
  if (type == "BITMAP") return name + ".bmp";
  if (type == "ICON") return name + ".ico";
  if (type == "CURSOR") return name + ".cur";
  return name;
}

int write_sheet(const std::string& table, const std::string& work, const std::string& path) {
  std::ifstream in(table);
  std::vector<row> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    row r;
    // Blank lines, # lines and lines without two numbers are skipped. The path is extracted first,
    // so path[0] exists when it is tested.
    if (!(fields >> r.path) || r.path[0] == '#' || !(fields >> r.width >> r.height)) continue;
    // "ICON:app" leads to <work>/resources/app.ico/preview.png; a path without a colon is used as
    // it stands.
    auto colon = r.path.find(':');
    r.file = colon == std::string::npos
                 ? work + "/" + r.path + "/preview.png"
                 : work + "/resources/" + resource_file(r.path.substr(0, colon), r.path.substr(colon + 1)) + "/preview.png";
    r.picture = cairo_image_surface_create_from_png(r.file.c_str());
    if (cairo_surface_status(r.picture) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(r.picture);
      r.picture = nullptr;
    }
    rows.push_back(r);
  }

  const int sheet_width = 1400, pad = 8, label_height = 14;
  // A 1 x 1 surface is enough to measure text before the sheet exists. Its font must match the
  // paint pass, or the labels would not fit their cells.
  cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* pc = cairo_create(probe);
  cairo_select_font_face(pc, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(pc, 10);
  // Flow layout: cells as wide as the picture or the label, rows as high as
  // their tallest cell.
  struct cell {
    int x, y, w, h;
  };
  std::vector<cell> cells;
  int x = pad, y = pad, line_h = 0;
  for (auto& r : rows) {
    cairo_text_extents_t te;
    cairo_text_extents(pc, r.path.c_str(), &te);
    int pw = r.picture_width(), ph = r.picture_height();
    int w = std::max(pw, static_cast<int>(te.x_advance)) + pad;
    int h = ph + label_height + pad;
    // A cell wider than the sheet stays at the row's start and is cut at the sheet's right edge.
    if (x + w > sheet_width && x > pad) {
      x = pad;
      y += line_h;
      line_h = 0;
    }
    cells.push_back({x, y, w, h});
    x += w + pad;
    line_h = std::max(line_h, h + pad);
  }
  cairo_destroy(pc);
  cairo_surface_destroy(probe);

  const int sheet_height = y + line_h + pad;
  cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sheet_width, sheet_height);
  cairo_t* cr = cairo_create(sheet);
  cairo_set_source_rgb(cr, 0.86, 0.86, 0.86);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 10);
  int bad = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto& r = rows[i];
    auto& c = cells[i];
    // A light checker behind the picture shows its transparent parts.
    int pw = r.picture_width(), ph = r.picture_height();
    for (int cy = 0; cy < ph; cy += 4) {
      for (int cx = 0; cx < pw; cx += 4) {
        bool dark = ((cx / 4) + (cy / 4)) % 2 != 0;
        cairo_set_source_rgb(cr, dark ? 0.80 : 0.93, dark ? 0.80 : 0.93, dark ? 0.80 : 0.93);
        // The last squares are trimmed to the picture: 10 px are covered by 4, 4 and 2.
        cairo_rectangle(cr, c.x + cx, c.y + cy, std::min(4, pw - cx), std::min(4, ph - cy));
        cairo_fill(cr);
      }
    }
    bool ok = r.picture && pw == r.width && ph == r.height;
    if (r.picture) {
      cairo_set_source_surface(cr, r.picture, c.x, c.y);
      cairo_paint(cr);
      // The context keeps its own reference to its source, so this one can go right after
      // painting.
      cairo_surface_destroy(r.picture);
      r.picture = nullptr;
    }
    if (!ok) {
      ++bad;
      std::cerr << "contact sheet: " << r.path << " is missing or not " << r.width << " x " << r.height << "\n";
    }
    cairo_set_source_rgb(cr, ok ? 0.1 : 0.85, ok ? 0.1 : 0.0, ok ? 0.1 : 0.0);
    // Text is placed by its baseline; the 3 px below it leave room for descenders.
    cairo_move_to(cr, c.x, c.y + ph + label_height - 3);
    cairo_show_text(cr, r.path.c_str());
  }
  cairo_destroy(cr);
  cairo_status_t st = cairo_surface_write_to_png(sheet, path.c_str());
  cairo_surface_destroy(sheet);
  return st == CAIRO_STATUS_SUCCESS ? 0 : 1;
}

}  // namespace

// Arguments that fit no form end with 2, apart from the 1 of a failed job.
int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "icon") return write_icon(a[1], a[2], false, 0, 0);
  if (a.size() == 5 && a[0] == "cursor") return write_icon(a[1], a[2], true, std::stoi(a[3]), std::stoi(a[4]));
  if (a.size() == 4 && a[0] == "sheet") return write_sheet(a[1], a[2], a[3]);
  std::cerr << "usage: skin_tool icon <png> <out> | cursor <png> <out> <x> <y> | sheet <table> <work> <out>\n";
  return 2;
}
