// The kit's pictures and the drawing routines every window shares: image
// objects (from files, memory or the program's PNG resources), skin pictures
// under "default" beside the program, animated GIFs stepped by their owner's
// timer, stretched, natural-size and three-slice drawing, and the 64-band
// gradient.
//
// UI thread only. A picture that is missing or does not decode still gives an
// image object: its size is 0 and it draws nothing, so layouts sized from it
// collapse instead of failing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/ui/dc.h"
#include "platform/ui/image.h"

namespace client {

// Tag of the constructor that loads a "PNG" resource of the program.
struct png_resource_t {
  explicit png_resource_t() = default;
};
inline constexpr png_resource_t png_resource{};

class CGdiObj {
 public:
  CGdiObj() = default;
  // A null path leaves the object empty.
  explicit CGdiObj(const char16_t* path);
  explicit CGdiObj(const std::u16string& path) : CGdiObj(path.c_str()) {}
  CGdiObj(const uint8_t* bytes, size_t length);
  // A "PNG" resource by name (numeric ids as their decimal text), its "@2x"
  // twin on a scaled screen; a missing or empty one leaves the object empty.
  CGdiObj(png_resource_t, const std::string& name);
  CGdiObj(const CGdiObj&) = delete;
  CGdiObj& operator=(const CGdiObj&) = delete;

  virtual ~CGdiObj();
  // Draws the part `src` (pixels of the picture) stretched into `dst`.
  virtual void Draw(ui::dc* dc, const ui::RECT* dst, const ui::RECT* src);
  virtual int GetWidth() const;
  virtual int GetHeight() const;
  virtual void Free();

  // Always 0; a null path does nothing.
  int LoadFromFile(const char16_t* path);
  // The bytes are copied; false (old picture kept) when there are none.
  bool LoadFromMemory(const uint8_t* bytes, size_t length);
  // Takes a picture decoded elsewhere (the layer's skin loader).
  void Attach(ui::image_ptr picture, std::u16string source_path);

  const ui::image_ptr& picture() const { return bitmap_; }
  const std::u16string& path() const { return path_; }
  const ui::RECT& rect() const { return rect_; }

 private:
  ui::image_ptr bitmap_;
  std::u16string path_;
  ui::RECT rect_{};
};

// The program folder (no trailing separator). InitExeDir fills it once from
// the running program's folder; an explicit folder replaces it (tests), and
// an empty one goes back to the program's folder.
void InitExeDir();
void InitExeDir(const std::u16string& folder);
const std::u16string& GetExeDir();
// program folder + "/default/" + relative, as written (no checks). The
// relative part may still use "\": LoadSkinImage is the way to open it.
std::u16string GetSkinPath(const std::u16string& program_folder, const std::u16string& relative);
// The skin folder: GetExeDir() + "/default".
std::filesystem::path GetSkinRoot();

// nullptr for an empty path (no file is touched); otherwise an image object,
// empty when the picture is missing. Either separator and any letter case.
std::unique_ptr<CGdiObj> LoadSkinImage(const std::u16string& relative);

// An animated GIF; the owner steps it with NextFrame from its own timer.
class CGifAnimation {
 public:
  CGifAnimation() = default;
  CGifAnimation(const CGifAnimation&) = delete;
  CGifAnimation& operator=(const CGifAnimation&) = delete;
  ~CGifAnimation();

  bool LoadFromFile(const char16_t* path);
  // A "GIF" resource of the program (its "@2x" twin on a scaled screen).
  bool LoadFromResource(const std::string& name);
  // After the last frame the last one stays for one more step, then 1, 2...
  void NextFrame();
  void Draw(int x, int y, ui::dc* dc);

  int frame_count() const { return frame_count_; }
  int current_frame() const { return current_; }
  CGdiObj* image() const { return image_.get(); }

 private:
  void Adopt(std::unique_ptr<CGdiObj> img);

  int frame_count_ = 0;
  int current_ = 0;
  std::unique_ptr<CGdiObj> image_;
};

// The whole image stretched into `rect`.
void DrawImage(const ui::RECT& rect, ui::dc* dc, CGdiObj* image);
// The whole image at (x, y) in its own size.
void DrawImageAt(ui::dc* dc, int x, int y, CGdiObj* image);
// Caps of `left` and `right` pixels scaled vertically only, the middle both
// ways; nothing for a null image.
void DrawImage3Slice(ui::dc* dc, CGdiObj* image, const ui::RECT& rect, int left, int right);
// The middle pieces a progress bar shows at `percent` (0-100): the whole
// pieces of `piece_width` that fit in `room` pixels, times the percentage,
// in integer arithmetic.
int ProgressPieceCount(int percent, int room, int piece_width);
// A progress bar of pictures from (x, y), `length` pixels between its outer
// ends: the left end, the middle pieces for `percent`, then the right end
// after the last piece; nothing when a picture is missing.
void DrawProgressBar(ui::dc* dc, int x, int y, int length, int percent, CGdiObj* left, CGdiObj* piece,
                     CGdiObj* right);
// 64 solid bands from `first` to `second`: left to right, or bottom to top
// when vertical.
void FillGradient(ui::dc* dc, const ui::RECT& rect, bool vertical, ui::COLORREF first, ui::COLORREF second);

}  // namespace client
