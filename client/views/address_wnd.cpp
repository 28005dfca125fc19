/*
 * Lays out a folder path as a row of button segments and turns a segment back into its path.
 * SetPath does the layout: it stores the path behind a leading ".", reuses or adds container
 * items, places each segment at the right edge of the one before, then lets CollapseOverflow swap
 * leading folders for the "..." item. Create and SetRect both end up there, so rect must be set
 * first. Segment i holds component i - 1 until a collapse breaks that match, so GetButtonPath
 * rebuilds a path in two ways.
 */
#include "client/views/address_wnd.h"

#include <vector>

#include "client/kit/fonts.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"

namespace client {

namespace {

// Geometry of the box.
constexpr int kIconLeft = 6;
constexpr int kIconSize = 16;
constexpr int kArrowLeft = 27;         // icon, its size and a 5-px gap
constexpr int kRootLeft = 34;          // the breadcrumb starts after the icon and arrow
constexpr int kSegmentPadding = 35;    // segment width = text width + this
// The limit includes the padding, so a name is cut once its text is wider than 115 px: 115 + 35 =
// 150 still fits.
constexpr int kMaxSegmentWidth = 150;  // wider names are cut and get a tooltip
constexpr int kCollapseMargin = 36;    // the breadcrumb ends this far left of the pane's right edge
constexpr int kCaptionInset = 44;
constexpr int kCaptionToolMargin = 34;
constexpr size_t kCaptionToolLength = 50;  // longer keywords get a tooltip
constexpr ui::COLORREF kBoxFill = ui::RGB(255, 255, 255);
constexpr ui::COLORREF kBoxOutline = ui::RGB(218, 220, 221);
constexpr ui::COLORREF kTextColor = ui::RGB(102, 102, 102);

// Segment drawing.
constexpr int kTextInset = 10;
constexpr int kTextRightExtra = 2;
constexpr int kArrowFromRight = 5;
constexpr int kHoverCap = 2;

constexpr UINT kSegmentFlags = KBF_VISIBLE | KBF_FIRES_ON_RELEASE;
constexpr UINT kOverflowFlags = kSegmentFlags | KBF_DISABLED;
constexpr uint32_t kRootText = 150;
constexpr uint32_t kCaptionText = 148;
constexpr UINT kCaptionToolId = 1;

constexpr UINT kSegmentText = ui::DT_END_ELLIPSIS | ui::DT_NOPREFIX | ui::DT_SINGLELINE | ui::DT_VCENTER;

// Skips the leading "." and cuts at each backslash: ".docs\2024" gives "docs" and "2024", while
// "." alone gives no parts.
std::vector<std::u16string> split_components(const std::u16string& stored) {
  std::vector<std::u16string> parts;
  if (stored.size() <= 1) return parts;
  size_t start = 1;
  for (;;) {
    size_t at = stored.find(u'\\', start);
    parts.push_back(stored.substr(start, at == std::u16string::npos ? std::u16string::npos : at - start));
    if (at == std::u16string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

// ---- segment -------------------------------------------------------------------------------------

CAddressBarButton::CAddressBarButton(const ui::RECT& rect_in, const std::u16string& text_in, UINT flags_in,
                                     CGdiObj* arrow_in, CGdiObj* hover_in)
    : arrow(arrow_in), hover_background(hover_in) {
  rect = rect_in;
  text = text_in;
  flags = flags_in;
  command_id = 0;
  EnsureUiUnderlineFont();
}

// The underline font is selected for an active segment only; otherwise the text uses whatever font
// the caller left in the dc. The old font must go back at the end, or the next segment would be
// underlined too.
void CAddressBarButton::Draw(ui::dc* dc, int state) {
  const bool active = (state == KBS_HOVER || state == KBS_PRESSED) && !disabled();
  ui::font_ptr old;
  if (active) {
    if (hover_background) {
      // A segment is as high as the box, so the picture stays one pixel inside it and leaves the
      // outline visible.
      DrawImage3Slice(dc, hover_background, ui::RECT{rect.left, rect.top + 1, rect.right, rect.bottom - 1}, kHoverCap,
                      kHoverCap);
    }
    old = dc->select_font(EnsureUiUnderlineFont());
  }
  ui::RECT text_rect{rect.left + kTextInset, rect.top, rect.right - kTextInset - kTextRightExtra, rect.bottom};
  if (state == KBS_PRESSED && !disabled()) text_rect = ui::offset_rect(text_rect, 1, 1);
  dc->draw_text(text, &text_rect, ui::DT_LEFT | kSegmentText);
  if (arrow && arrow->GetWidth() > 0) {
    const int x = rect.right - kArrowFromRight - arrow->GetWidth();
    const int y = rect.top + (rect.height() - arrow->GetHeight()) / 2;
    DrawImageAt(dc, x, y, arrow);
  }
  if (active) dc->select_font(old);
}

// ---- bar ----------------------------------------------------------------------------------------

CAddressWnd::CAddressWnd(ui::HWND main_window) : main_(main_window) {
  buttons.capture_window = main_;
  buttons.command_target = main_;
  buttons.repaint_callback = this;
  buttons.command_mode = false;  // clicks go out as WM_ADDRESSBAR_CLICK
}

// While collapsed, the container and overflow_ point to the same object. It is taken out without
// being deleted, so that the delete below is the only one.
CAddressWnd::~CAddressWnd() {
  if (collapsed()) buttons.RemoveAt(1, false);
  delete overflow_;
}

void CAddressWnd::Create(const ui::RECT* r) {
  rect = *r;
  // The desktop's folder icon stands for the system image list's.
  folder_icon_ = ui::file_type_icon(u"1", true, kIconSize);
  // Loaded before SetPath runs, because the segments made there keep plain pointers to these
  // pictures.
  arrow_ = LoadSkinImage(u"MainFrame/MainPanel/folder_nav_arrow_right.png");
  hover_ = LoadSkinImage(u"MainFrame/MainPanel/folder_nav_item_bg_hover.png");
  if (!overflow_) overflow_ = new CAddressBarButton(ui::RECT{}, u"...", kOverflowFlags, arrow_.get(), nullptr);
  SetPath(u".");
  if (caption_mode) {
    caption_mode = false;
    keyword.clear();
  }
  tooltip_created_ = tooltip_.create(main_);
}

void CAddressWnd::SetRect(const ui::RECT* r) {
  rect = *r;
  // GetCurrentPath drops the leading "." that SetPath puts back, so the round trip keeps the path
  // and only the layout is redone.
  SetPath(GetCurrentPath());
}

void CAddressWnd::RemoveTools(size_t down_to) {
  if (!tooltip_created_) return;
  // Ids are handed out from 1 without gaps, so the tool count is also the highest id. With three
  // tools and down_to 1 this removes 3, 2 and 1; the test comes before the decrement, so down_to 0
  // ends properly with an unsigned id.
  for (size_t id = tooltip_.tool_count() + 1; id-- > down_to;) tooltip_.remove_tool(main_, static_cast<UINT>(id));
}

std::u16string CAddressWnd::GetCurrentPath() const {
  return stored_path_.size() > 1 ? stored_path_.substr(1) : std::u16string(u".");
}

// Old tools go first, since their rectangles belong to the previous layout. The root segment is
// made on the first call only; folder segments are kept and refilled on later calls.
void CAddressWnd::SetPath(const std::u16string& path) {
  RemoveTools(0);
  stored_path_ = path.empty() || path == u"." ? std::u16string(u".") : u"." + path;

  ui::window_dc measure(main_);
  measure.select_font(EnsureUiFont());
  auto width_of = [&](const std::u16string& t) { return measure.text_extent(t).cx + kSegmentPadding; };

  if (segment_count_ == 0) {
    const std::u16string root_text = ui::load_string(kRootText);
    ui::RECT root = ui::offset_rect(rect, kRootLeft, 0);
    root.right = root.left + width_of(root_text);
    buttons.AddButton(new CAddressBarButton(root, root_text, kSegmentFlags, arrow_.get(), hover_.get()));
    segment_count_ = 1;
  }
  // The "..." item must leave before any index is used below, or every folder would land one place
  // too far right. It is not deleted, because the next collapse inserts it again.
  if (collapsed()) buttons.RemoveAt(1, false);

  const std::vector<std::u16string> parts = split_components(stored_path_);
  segment_count_ = static_cast<int>(parts.size()) + 1;
  // Tops up the items after a longer path, or after a collapse that deleted some. New ones get
  // their text and place in the loop below.
  while (buttons.GetCount() < segment_count_) {
    buttons.AddButton(new CAddressBarButton(ui::RECT{}, u"", kSegmentFlags, arrow_.get(), hover_.get()));
  }
  UINT next_tool = 1;
  for (int i = 1; i < segment_count_; ++i) {
    CKeltoButton* item = buttons.GetAt(i);
    const ui::RECT& prev = buttons.GetAt(i - 1)->rect;
    const std::u16string& name = parts[static_cast<size_t>(i - 1)];
    item->SetVisible(true);
    item->text = name;
    const int width = width_of(name);
    const bool cut = width > kMaxSegmentWidth;
    // Each segment starts where the previous one ends, so the loop has to run from left to right.
    item->rect = ui::RECT{prev.right, prev.top, prev.right + (cut ? kMaxSegmentWidth : width), prev.bottom};
    if (cut && tooltip_created_) tooltip_.add_tool(main_, next_tool++, item->rect, name);
  }
  // Items beyond the path are hidden rather than deleted, ready for a deeper folder later.
  for (int i = segment_count_; i < buttons.GetCount(); ++i) buttons.GetAt(i)->SetVisible(false);
  CollapseOverflow(measure);
  InvalidateRect(&rect);
}

// Replaces as few leading folders as needed by "...", keeping the root. If even replacing all of
// them would not bring the row inside the limit, the layout stays as it is.
void CAddressWnd::CollapseOverflow(ui::dc& measure) {
  // The last segment, not the last item: items left hidden from a longer
  // path keep the places of that layout.
  const int right_edge = buttons.GetAt(segment_count_ - 1)->rect.right;
  const int limit = rect.right - kCollapseMargin;
  if (right_edge < limit) return;
  const int w = measure.text_extent(u"...").cx + kSegmentPadding;
  int sum = 0;
  for (int j = 1; j < segment_count_; ++j) {
    sum += buttons.GetAt(j)->rect.width();
    // The row's right edge if folders 1 to j gave way to "...". With limit 500, right edge 560, w
    // 50 and widths 100 and 120, j = 1 gives 510, which is too wide, and j = 2 gives 390; the
    // segments after j then move left by 220 - 50 = 170.
    if (right_edge + w - sum >= limit) continue;
    for (int k = j + 1; k < segment_count_; ++k) {
      ui::RECT* r = buttons.GetButtonRect(k);
      *r = ui::offset_rect(*r, -(sum - w), 0);
    }
    // Goes from the highest index down, so that a removal does not shift the items still to be
    // removed. These are deleted, and their names then survive only in stored_path_.
    for (int k = j; k >= 1; --k) buttons.RemoveAt(k, true);
    segment_count_ -= j;
    const ui::RECT& root = buttons.GetAt(0)->rect;
    overflow_->rect = ui::RECT{root.right, root.top, root.right + w, root.bottom};
    buttons.InsertAfterFirst(overflow_);
    segment_count_ += 1;
    return;
  }
}

// Finds the segment by its address and never reads through the pointer. Results other than the
// root lose the "." prefix, so they can be passed to SetPath again.
std::u16string CAddressWnd::GetButtonPath(const CKeltoButton* segment) const {
  if (segment_count_ <= 1) return stored_path_.substr(0, 1);
  if (!segment) return {};
  std::u16string result;
  if (collapsed()) {
    if (segment == buttons.GetAt(0)) return u".";
    int j = -1;
    for (int i = 2; i < segment_count_; ++i) {
      if (buttons.GetAt(i) == segment) {
        j = i;
        break;
      }
    }
    // The last segment stands for the whole path, so nothing has to be cut off.
    if (j == -1 || j == segment_count_ - 1) {
      result = stored_path_;
    } else {
      std::u16string tail;
      for (int k = j + 1; k < segment_count_; ++k) tail += u"\\" + buttons.GetAt(k)->text;
      // The collapsed names are gone, so the path is found by cutting off what follows the
      // segment. For ".a\b\c\d" shown as root, "...", c, d, a click on c gives the tail "\d" and
      // the result "a\b\c". Searching from the end matters, as the same names may occur earlier in
      // the path.
      const size_t at = stored_path_.rfind(tail);
      result = at == std::u16string::npos ? stored_path_ : stored_path_.substr(0, at);
    }
  } else {
    int j = -1;
    for (int i = 0; i < segment_count_; ++i) {
      if (buttons.GetAt(i) == segment) {
        j = i;
        break;
      }
    }
    if (j < 0) return {};
    if (j == 0) return u".";
    // The first component as it is: a name may itself start with ".".
    if (j == 1) return buttons.GetAt(1)->text;
    result = u".";
    for (int k = 1; k <= j; ++k) {
      if (k > 1) result += u"\\";
      result += buttons.GetAt(k)->text;
    }
  }
  if (result.size() > 1 && result[0] == u'.') result.erase(0, 1);
  return result;
}

void CAddressWnd::SetCaptionText(const std::u16string& keyword_in, const std::u16string& folder) {
  // Removes the breadcrumb's tools, which would otherwise pop up folder names over the caption,
  // and frees id 1 for the keyword.
  RemoveTools(1);
  keyword = keyword_in;
  search_folder = folder;
  caption_mode = true;
  InvalidateRect(&rect);
  // A keyword of exactly 50 characters gets no tooltip; one of 51 does.
  if (keyword.size() > kCaptionToolLength && tooltip_created_) {
    tooltip_.add_tool(main_, kCaptionToolId, ui::RECT{rect.left, rect.top, rect.right - kCaptionToolMargin, rect.bottom},
                      keyword);
  }
}

bool CAddressWnd::RelayEvent(ui::MSG* msg) {
  const bool taken = buttons.RelayEvent(msg);
  // The tooltip sees the message even when a button has taken it, since it follows the same mouse
  // moves.
  if (tooltip_created_ && msg) tooltip_.relay_event(*msg);
  return taken;
}

void CAddressWnd::Paint(ui::dc* dc, const ui::RECT* clip) {
  // A null clip means the whole box is painted.
  if (clip && ui::intersect_rect(rect, *clip).empty()) return;
  dc->fill_rect(rect, kBoxFill);
  dc->frame_rect(rect, kBoxOutline);
  if (folder_icon_ && !folder_icon_->empty()) {
    folder_icon_->draw_at(*dc, rect.left + kIconLeft, rect.top + (rect.height() - kIconSize) / 2);
  }
  if (arrow_ && arrow_->GetWidth() > 0) {
    DrawImageAt(dc, rect.left + kArrowLeft, rect.top + (rect.height() - arrow_->GetHeight()) / 2, arrow_.get());
  }
  Draw(dc, clip);
}

// The text colour is set here once for caption and segments alike and restored at the end; the
// segments' own Draw does not set it.
void CAddressWnd::Draw(ui::dc* dc, const ui::RECT* clip) {
  const ui::COLORREF old = dc->set_text_color(kTextColor);
  if (caption_mode) {
    if (!clip || !ui::intersect_rect(rect, *clip).empty()) {
      ui::font_ptr old_font = dc->select_font(EnsureUiFont());
      dc->set_bk_mode(ui::TRANSPARENT);
      ui::RECT r{rect.left + kCaptionInset, rect.top, rect.right - kCaptionInset, rect.bottom};
      dc->draw_text(ui::replace_placeholders(ui::load_string(kCaptionText), {keyword}), &r, kSegmentText);
      dc->select_font(old_font);
    }
  } else {
    buttons.Draw(dc, clip);
  }
  dc->set_text_color(old);
}

}  // namespace client
