// The file list's cell painter: the pre-rendered hover, pressed-down and
// shadow pictures of the thumbnail grid, and the routines that paint a
// thumbnail or icon cell (opaque or faded), a details row background, a name
// with the search keyword in red, a grey icon and a header's sort arrow.
//
// One renderer per list, owned by the list; UI thread only. States passed to
// the routines: 0 normal, 1 hot, 2 selected. A skin picture that is missing
// leaves its memory dc empty (nothing copied from it).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/app/large_icons.h"
#include "client/kit/gdi_obj.h"
#include "platform/ui/dc.h"
#include "platform/ui/image.h"

namespace client {

class CThumbItemRenderer {
 public:
  CThumbItemRenderer();
  CThumbItemRenderer(const CThumbItemRenderer&) = delete;
  CThumbItemRenderer& operator=(const CThumbItemRenderer&) = delete;
  ~CThumbItemRenderer();

  ui::memory_dc* down_dc() const { return down_.get(); }
  ui::memory_dc* hover_dc() const { return hover_.get(); }
  ui::memory_dc* shadow_dc() const { return shadow_.get(); }
  ui::memory_dc* scratch_dc() const { return scratch_.get(); }
  const ui::pen& hover_row_pen() const { return hover_row_pen_; }
  const ui::pen& selected_row_pen() const { return selected_row_pen_; }
  const ui::pen& line_pen() const { return line_pen_; }  // the list modes' own lines

  // The search keyword; empty outside a search.
  void SetKeyword(const std::u16string& keyword) { keyword_ = keyword; }
  const std::u16string& GetKeyword() const { return keyword_; }

 private:
  std::unique_ptr<ui::memory_dc> down_;
  std::unique_ptr<ui::memory_dc> hover_;
  std::unique_ptr<ui::memory_dc> shadow_;
  std::unique_ptr<ui::memory_dc> scratch_;
  ui::pen hover_row_pen_;
  ui::pen selected_row_pen_;
  ui::pen line_pen_;
  std::u16string keyword_;
};

// Height of the state pictures and the scratch area; a thumbnail cell's
// picture box leaves the label band below it.
inline constexpr int kThumbStateHeight = 134;
inline constexpr int kThumbLabelBand = 28;

// Copies the source dc's content from its origin into `rect` of `dst`.
void BlitFromDC(const ui::RECT& rect, ui::dc* src, ui::dc* dst);
// The shadow frame around a picture at `rect`.
void DrawThumbShadow(const ui::RECT& rect, ui::dc* dc, CThumbItemRenderer* renderer);
// Where a w x h picture goes in a cell: its own size centred in the box
// above the label band when it fits, else scaled down keeping its ratio.
ui::RECT ThumbnailFitRect(const ui::RECT& cell, int w, int h);
void DrawThumbnailCell(int state, const ui::RECT& cell, CThumbItemRenderer* renderer, ui::dc* dc, CGdiObj* image);
// The cut look: the state background (white for state 0) at alpha 160 over
// the picture, no shadow.
void DrawThumbnailCellFaded(int state, const ui::RECT& cell, CThumbItemRenderer* renderer, ui::dc* dc, CGdiObj* image);
void DrawIconCell(CThumbItemRenderer* renderer, const ui::RECT& cell, ui::dc* dc, int state, ILargeIconDrawer* drawer);
void DrawIconCellFaded(const ui::RECT& cell, CThumbItemRenderer* renderer, ui::dc* dc, int state, ILargeIconDrawer* drawer);
void DrawRowBackground(int state, CThumbItemRenderer* renderer, const ui::RECT& rect, ui::dc* dc);

// The keyword's occurrences in the text ignoring case, adjacent ones joined
// into one run; the runs' texts are the text's own letters.
void FindKeywordRuns(const std::u16string& text, const std::u16string& keyword, std::vector<std::u16string>* runs,
                     std::vector<int>* positions);
// One line in the dc's font and colour with the renderer's keyword in red,
// ending with an ellipsis where it does not fit: left-aligned (details) or
// centred (thumbnails).
void DrawNameWithKeyword(const ui::RECT& rect, ui::dc* dc, CThumbItemRenderer* renderer, const std::u16string& text);
void DrawNameWithKeywordCentred(ui::dc* dc, CThumbItemRenderer* renderer, const std::u16string& text, const ui::RECT& rect);

// A grey copy (each pixel the mean of its channels, alpha kept); nullptr for
// no icon or an empty one. The caller owns the result.
ui::image_ptr MakeGrayIcon(const ui::image_ptr& icon);

// The header's 4-row anti-aliased triangle inside `rect`: direction 1 points
// up, 0 down; other values draw nothing.
void DrawSortArrow(int direction, const ui::RECT& rect, ui::dc* dc);
inline constexpr ui::COLORREF kSortArrowDark = ui::RGB(154, 155, 156);
inline constexpr ui::COLORREF kSortArrowMiddle = ui::RGB(161, 162, 164);
inline constexpr ui::COLORREF kSortArrowLight = ui::RGB(214, 217, 220);

}  // namespace client
