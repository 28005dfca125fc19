// Large file-type icons of the thumbnail view. Each icon is wrapped in a
// drawer that the file list keeps for the program's lifetime and releases
// with Free; the list's cells and the drag image draw through it.
//
// The client makes one drawer per distinct icon: GetTypeIconIndex gives every
// distinct 96-px picture of the desktop's icon theme one index (as the
// shell's image list does), and the 96-px drawer is fed by GetTypeIconBitmap
// or GetJumboIconBitmap. The framed drawer shows a 48-px icon instead, for a
// list that registers drawers of that kind. Pictures are made once at
// 96 x 96 (logical pixels, at the screen's scale) and only blended afterwards.
//
// No dummy file is made or renamed to learn a type's icon: the theme answers
// from the name alone, so a cloud name (even "..") never reaches the disk.
//
// UI thread for drawing; the index table may be read from any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/dc.h"
#include "platform/ui/image.h"

namespace client {

// A drawer owns its picture. Free releases the picture and deletes the
// drawer, so drawers live on the heap and are never deleted otherwise.
class ILargeIconDrawer {
 public:
  virtual void SetIcon(ui::image_ptr icon) = 0;
  // `cell` is the item's cell; the framed drawer uses only its top-left
  // corner. `state`: 0 normal, 1 hot, 2 selected.
  virtual void Draw(ui::dc* dc, const ui::RECT* cell, int state) = 0;
  virtual ui::image_ptr GetIcon() const = 0;
  virtual void Free() = 0;

 protected:
  ~ILargeIconDrawer() = default;
};

struct large_icon_drawer_free {
  void operator()(ILargeIconDrawer* d) const {
    if (d) d->Free();
  }
};
using large_icon_drawer_ptr = std::unique_ptr<ILargeIconDrawer, large_icon_drawer_free>;

// A 48-px icon centred in a thin frame at (25, 6)-(119, 100) from the cell's
// corner; the frame is darker for a selected item. The frame is drawn even
// without an icon.
class CWinXPLargeIconDrawer final : public ILargeIconDrawer {
 public:
  explicit CWinXPLargeIconDrawer(ui::image_ptr icon = nullptr) : icon_(std::move(icon)) {}
  void SetIcon(ui::image_ptr icon) override { icon_ = std::move(icon); }
  void Draw(ui::dc* dc, const ui::RECT* cell, int state) override;
  ui::image_ptr GetIcon() const override { return icon_; }
  void Free() override;

 private:
  ~CWinXPLargeIconDrawer() = default;
  ui::image_ptr icon_;
};

// A 96 x 96 picture blended with its own alpha, centred in the cell and
// raised by 14 px above the label band. Nothing without a picture.
class CWin7LargeIconDrawer final : public ILargeIconDrawer {
 public:
  explicit CWin7LargeIconDrawer(ui::image_ptr bitmap = nullptr) : bitmap_(std::move(bitmap)) {}
  void SetIcon(ui::image_ptr bitmap) override { bitmap_ = std::move(bitmap); }
  void Draw(ui::dc* dc, const ui::RECT* cell, int state) override;
  ui::image_ptr GetIcon() const override { return bitmap_; }
  void Free() override;

 private:
  ~CWin7LargeIconDrawer() = default;
  ui::image_ptr bitmap_;
};

// The same drawing as CWin7LargeIconDrawer, for a picture of the index table.
class CWin8_1LargeIconDrawer final : public ILargeIconDrawer {
 public:
  explicit CWin8_1LargeIconDrawer(ui::image_ptr bitmap = nullptr) : bitmap_(std::move(bitmap)) {}
  void SetIcon(ui::image_ptr bitmap) override { bitmap_ = std::move(bitmap); }
  void Draw(ui::dc* dc, const ui::RECT* cell, int state) override;
  ui::image_ptr GetIcon() const override { return bitmap_; }
  void Free() override;

 private:
  ~CWin8_1LargeIconDrawer() = default;
  ui::image_ptr bitmap_;
};

// Where the drawers put their pictures in a cell.
ui::RECT LargeIconRect(const ui::RECT& cell);              // the 96-px drawers
ui::RECT LargeIconFrameRect(ui::POINT cell_origin);          // the framed drawer's frame
inline constexpr ui::COLORREF kLargeIconFrameSelected = ui::RGB(198, 215, 225);
inline constexpr ui::COLORREF kLargeIconFrameNormal = ui::RGB(226, 226, 226);

// The index of a name's type icon (a folder's for `folder`, the name then
// ignored): equal pictures share one index, from 0 upwards in the order met.
int GetTypeIconIndex(const std::u16string& name, bool folder);
// A new 96 x 96 picture of an index; nullptr for an index never given out.
ui::image_ptr GetJumboIconBitmap(int index);
// A new 96 x 96 picture of the type icon of a local file or folder; nullptr
// when the path does not exist. The file's content is never read.
ui::image_ptr GetItemIconBitmap(const std::u16string& path);
// A new 96 x 96 picture of the type icon of a (cloud) name, or of a folder.
ui::image_ptr GetTypeIconBitmap(const std::u16string& name, bool folder);

}  // namespace client
