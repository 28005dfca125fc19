/*
 * Holds pictures and paints them onto device contexts. A load that goes ahead ends in
 * CGdiObj::Attach, which replaces picture, source path and size together. Skin pictures are looked
 * up under the program folder, kept in function-local statics that GetExeDir fills on first use.
 * The drawing helpers read a picture's size and paint through CGdiObj's virtual methods, and the
 * animation steps the active frame of the picture it owns before painting it the same way.
 */
#include "client/kit/gdi_obj.h"

#include <span>

#include "platform/program_info.h"
#include "platform/text.h"
#include "platform/ui/resources.h"

namespace client {

CGdiObj::CGdiObj(const char16_t* path) { LoadFromFile(path); }

CGdiObj::CGdiObj(const uint8_t* bytes, size_t length) { LoadFromMemory(bytes, length); }

CGdiObj::CGdiObj(png_resource_t, const std::string& name) {
  // The layer's loader takes the 2x twin on a scaled screen.
  if (!ui::find_resource("PNG", name).empty()) Attach(ui::load_image_resource("PNG", name), u"");
}

CGdiObj::~CGdiObj() = default;

void CGdiObj::Draw(ui::dc* dc, const ui::RECT* dst, const ui::RECT* src) {
  // bitmap_ is null until the first Attach and again after Free.
  if (!dc || !dst || !src || !bitmap_) return;
  bitmap_->draw(*dc, *dst, *src);
}

int CGdiObj::GetWidth() const { return bitmap_ ? bitmap_->width() : 0; }

int CGdiObj::GetHeight() const { return bitmap_ ? bitmap_->height() : 0; }

// Drops only the picture; path_ and rect_ hold their last values until the next Attach.
void CGdiObj::Free() { bitmap_.reset(); }

int CGdiObj::LoadFromFile(const char16_t* path) {
  if (!path) return 0;
  Attach(ui::image::from_file(platform::utf16_to_utf8(path)), path);
  return 0;
}

bool CGdiObj::LoadFromMemory(const uint8_t* bytes, size_t length) {
  if (!bytes || length == 0) return false;
  // The layer copies what it keeps, as the global block did.
  Attach(ui::image::from_memory(std::span<const uint8_t>(bytes, length)), u"");
  return true;
}

void CGdiObj::Attach(ui::image_ptr picture, std::u16string source_path) {
  Free();
  // A null picture becomes an empty image, so the size can be read below without a check.
  bitmap_ = picture ? std::move(picture) : std::make_shared<ui::image>();
  path_ = std::move(source_path);
  rect_ = ui::RECT{0, 0, bitmap_->width(), bitmap_->height()};
}

namespace {

std::u16string& exe_dir() {
  static std::u16string dir;
  return dir;
}
bool& exe_dir_set() {
  static bool set = false;
  return set;
}

}  // namespace

void InitExeDir() {
  if (exe_dir_set()) return;
  exe_dir() = platform::utf8_to_utf16(platform::program_directory());
  exe_dir_set() = true;
}

void InitExeDir(const std::u16string& folder) {
  exe_dir() = folder;
  // An empty folder clears the flag, so the next GetExeDir works out the program's own folder
  // again.
  exe_dir_set() = !folder.empty();
}

const std::u16string& GetExeDir() {
  InitExeDir();
  return exe_dir();
}

std::u16string GetSkinPath(const std::u16string& program_folder, const std::u16string& relative) {
  return program_folder + u"/default/" + relative;
}

std::filesystem::path GetSkinRoot() {
  return std::filesystem::path(platform::utf16_to_utf8(GetExeDir())) / "default";
}

std::unique_ptr<CGdiObj> LoadSkinImage(const std::u16string& relative) {
  if (relative.empty()) return nullptr;
  auto obj = std::make_unique<CGdiObj>();
  obj->Attach(ui::load_skin_image(GetSkinRoot(), relative), GetSkinPath(GetExeDir(), relative));
  return obj;
}

CGifAnimation::~CGifAnimation() = default;

void CGifAnimation::Adopt(std::unique_ptr<CGdiObj> img) {
  image_ = std::move(img);
  // The count comes from image_, as img has been moved from; it is 0 when the object holds no
  // picture, as after a null path.
  frame_count_ = image_->picture() ? image_->picture()->frame_count() : 0;
  current_ = 0;
}

bool CGifAnimation::LoadFromFile(const char16_t* path) {
  Adopt(std::make_unique<CGdiObj>(path));
  return true;
}

bool CGifAnimation::LoadFromResource(const std::string& name) {
  // Checked before anything is replaced, so a missing resource leaves the current animation as it
  // was.
  if (ui::find_resource("GIF", name).empty()) return false;
  auto img = std::make_unique<CGdiObj>();
  img->Attach(ui::load_image_resource("GIF", name), u"");
  Adopt(std::move(img));
  return true;
}

void CGifAnimation::NextFrame() {
  // With 3 frames current_ runs 0, 1, 2, 0, 1 while the picture shows 0, 1, 2, 2, 1.
  current_ = current_ + 1 == frame_count_ ? 0 : current_ + 1;
  // Frame 0 is shown after loading only: the last frame stays one more step.
  if (image_ && image_->picture() && current_ > 0) image_->picture()->set_active_frame(current_);
}

void CGifAnimation::Draw(int x, int y, ui::dc* dc) {
  if (image_) DrawImageAt(dc, x, y, image_.get());
}

void DrawImage(const ui::RECT& rect, ui::dc* dc, CGdiObj* image) {
  if (!image) return;
  ui::RECT src{0, 0, image->GetWidth(), image->GetHeight()};
  image->Draw(dc, &rect, &src);
}

void DrawImageAt(ui::dc* dc, int x, int y, CGdiObj* image) {
  if (!image) return;
  ui::RECT dst = ui::make_rect(x, y, image->GetWidth(), image->GetHeight());
  ui::RECT src{0, 0, image->GetWidth(), image->GetHeight()};
  image->Draw(dc, &dst, &src);
}

int ProgressPieceCount(int percent, int room, int piece_width) {
  if (piece_width <= 0 || room <= 0) return 0;
  // Whole pieces are counted before the percentage: room 100, pieces of 30 and 50 percent give 3 *
  // 50 / 100 = 1.
  return room / piece_width * percent / 100;
}

void DrawProgressBar(ui::dc* dc, int x, int y, int length, int percent, CGdiObj* left, CGdiObj* piece,
                     CGdiObj* right) {
  if (!left || !piece || !right) return;
  const int width = piece->GetWidth();
  // The end pictures take their width off the length first: length 200, ends of 10, pieces of 20
  // and 50 percent leave room 180, so 9 * 50 / 100 = 4 pieces, and the right end lands at x + 90.
  const int n = ProgressPieceCount(percent, length - left->GetWidth() - right->GetWidth(), width);
  DrawImageAt(dc, x, y, left);
  x += left->GetWidth();
  for (int i = 0; i < n; ++i, x += width) DrawImageAt(dc, x, y, piece);
  DrawImageAt(dc, x, y, right);
}

// A 30-pixel-wide image with caps of 10, drawn into a rectangle 100 wide, maps columns 0-10 to
// 0-10, 10-20 to 10-90 and 20-30 to 90-100.
void DrawImage3Slice(ui::dc* dc, CGdiObj* image, const ui::RECT& r, int left, int right) {
  if (!image) return;
  int w = image->GetWidth(), h = image->GetHeight();
  ui::RECT src{0, 0, left, h}, dst{r.left, r.top, r.left + left, r.bottom};
  image->Draw(dc, &dst, &src);
  src = ui::RECT{left, 0, w - right, h};
  dst = ui::RECT{r.left + left, r.top, r.right - right, r.bottom};
  image->Draw(dc, &dst, &src);
  src = ui::RECT{w - right, 0, w, h};
  dst = ui::RECT{r.right - right, r.top, r.right, r.bottom};
  image->Draw(dc, &dst, &src);
}

void FillGradient(ui::dc* dc, const ui::RECT& r, bool vertical, ui::COLORREF a, ui::COLORREF b) {
  if (!dc) return;
  if (a == b) {
    dc->fill_rect(r, a);
    return;
  }
  // Weights are in 64ths: step 0 is exactly a, and step 63 stops just short of b, so 0 to 255 ends
  // at 251.
  auto mix = [](int x, int y, int e) { return (x * (64 - e) + y * e) / 64; };
  int64_t span = vertical ? r.bottom - r.top : r.right - r.left;
  for (int e = 0; e < 64; ++e) {
    ui::COLORREF c = ui::RGB(mix(ui::GetRValue(a), ui::GetRValue(b), e), mix(ui::GetGValue(a), ui::GetGValue(b), e),
                             mix(ui::GetBValue(a), ui::GetBValue(b), e));
    // Each band starts where the one before ended and the last ends at span, so rounding leaves no
    // gaps. A span below 64 gives some bands no pixels, and those are skipped.
    int from = static_cast<int>(span * e / 64), to = static_cast<int>(span * (e + 1) / 64);
    if (from == to) continue;
    // Vertical bands are measured up from the bottom edge, which puts a at the bottom.
    ui::RECT band = vertical ? ui::RECT{r.left, r.bottom - to, r.right, r.bottom - from}
                             : ui::RECT{r.left + from, r.top, r.left + to, r.bottom};
    dc->fill_rect(band, c);
  }
}

}  // namespace client
