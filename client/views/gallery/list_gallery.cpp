/*
 * Generates a predictable set of items, loads them into the client's list control and hosts that
 * control in a popup window. The constructor builds window, pictures, list, columns and items in
 * that order, since each step uses the ones before it. From then on the list calls back into the
 * window for edits, thumbnails and repaints, passing item indexes that are used directly on
 * items_, so items_ must keep the list's order. Input reaches the list through a pretranslate
 * hook, and painting goes through Paint, which draws the caption strip and lets the list draw the
 * rest.
 */
#include "client/views/gallery/list_gallery.h"

#include <cairo.h>

#include <algorithm>

#include "client/app/large_icons.h"
#include "client/base/texts.h"
#include "client/kit/fonts.h"
#include "client/kit/thumb_item_renderer.h"
#include "client/kit/window_support.h"
#include "client/views/list_details_items.h"
#include "platform/ui/dc.h"
#include "platform/ui/message_queue.h"

namespace list_gallery {

using namespace client;

namespace {

const char16_t kClass[] = u"kova_list_gallery";
constexpr ui::COLORREF kStrip = ui::RGB(60, 166, 238);
constexpr ui::COLORREF kStripText = ui::RGB(255, 255, 255);

// Decimal digits of `i`, padded with zeros to at least `digits` but never cut: number(13, 4) is
// "0013", number(5000, 1) is "5000". With `digits` of 1, zero still gives "0". `i` must not be
// negative, as the remainder would then fall below u'0'.
std::u16string number(int i, int digits) {
  std::u16string s;
  for (int d = 0; d < digits || i > 0; ++d) {
    s.insert(s.begin(), static_cast<char16_t>(u'0' + i % 10));
    i /= 10;
  }
  return s;
}

// The kinds of generated items, in turn.
struct kind {
  const char16_t* prefix;
  const char16_t* suffix;
  bool folder;
  int thumbnail;  // the first of the generated pictures, -1 none
};
// The order matters: item i takes entry i % 12, so moving or adding an entry renames the generated
// items, and the tests look for "notes_0013.txt" at index 13.
constexpr kind kKinds[] = {
    {u"资料 ", u"", true, -1},
    {u"notes_", u".txt", false, -1},
    {u"photo_", u".jpg", false, 0},
    {u"manual_", u".pdf", false, -1},
    {u"song_", u".mp3", false, -1},
    {u"backup_", u".zip", false, -1},
    {u"screen_", u".png", false, -1},
    {u"movie_", u".mp4", false, -1},
    {u"报告 ", u".doc", false, -1},
    {u"sheet_", u".xls", false, -1},
    {u"page_", u".html", false, -1},
    {u"a name much longer than a thumbnail cell is wide, ", u".txt", false, -1},
};
// Must equal the number of pictures the constructor puts in thumbnails_, because GetItemThumbnail
// indexes that vector without checking its upper end.
constexpr int kThumbnailCount = 3;

struct column {
  const char16_t* title;
  int width;
};
// Positions are the column numbers Fill writes to: 1 is the size, 2 the date. The widths add up to
// 720 of the window's 980, leaving 260 free on the right.
constexpr column kColumns[] = {{u"名称", 420}, {u"大小", 120}, {u"修改日期", 180}};

// A picture of w x h: a diagonal blend with a frame and a disc, so that
// its place and scale show.
std::unique_ptr<CGdiObj> make_picture(int w, int h, ui::COLORREF from, ui::COLORREF to) {
  ui::memory_dc d(w, h, 1);
  d.gradient_fill_rect(ui::RECT{0, 0, w, h}, from, to, true);
  d.frame_rect(ui::RECT{0, 0, w, h}, ui::RGB(40, 40, 40));
  cairo_t* cr = d.cairo();
  cairo_arc(cr, w / 2.0, h / 2.0, std::min(w, h) / 4.0, 0, 6.2832);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  cairo_surface_flush(d.bitmap().surface());
  auto picture = std::make_unique<CGdiObj>();
  // The extra reference keeps the surface alive once `d` goes out of scope and drops its own.
  picture->Attach(ui::image::from_surface(cairo_surface_reference(d.bitmap().surface())), u"");
  return picture;
}

}  // namespace

std::vector<gallery_item> make_items(int count) {
  std::vector<gallery_item> items;
  // The clamp matters: a negative count cast to size_t would ask for an enormous reservation.
  items.reserve(static_cast<size_t>(std::max(0, count)));
  const int kinds = static_cast<int>(std::size(kKinds));
  for (int i = 0; i < count; ++i) {
    const kind& k = kKinds[i % kinds];
    gallery_item item;
    item.name = std::u16string(k.prefix) + number(i, 4) + k.suffix;
    item.folder = k.folder;
    // Spreads sizes over 0 to just under 64 MiB; item 1 gets 4,854,347 bytes. The cast comes first
    // because the product passes 32 bits from item 443 on.
    item.size = k.folder ? 0 : (static_cast<int64_t>(i) * 7919 * 613) % (64LL << 20);
    // The day stops at 28 so that the date exists in every month. Item 13 gets "2026-02-14 13:13".
    item.date = u"2026-" + number(1 + i % 12, 2) + u"-" + number(1 + i % 28, 2) + u" " + number(i % 24, 2) + u":" +
                number(i % 60, 2);
    // Dividing by the number of kinds gives successive photos successive pictures: items 2, 14, 26
    // and 38 get 0, 1, 2 and 0.
    item.thumbnail = k.thumbnail < 0 ? -1 : (i / kinds) % kThumbnailCount;
    items.push_back(std::move(item));
  }
  return items;
}

gallery_window::gallery_window(int count, bool details, bool quit_on_close)
    : details_(details), quit_on_close_(quit_on_close) {
  register_window_class(kClass);
  const ui::RECT at = ui::make_rect(kLayout.origin.x, kLayout.origin.y, kLayout.window.cx, kLayout.window.cy);
  // Created without the visible style; it is shown only at the end, when the list that Paint
  // relies on exists.
  create(kClass, 0, ui::WS_POPUP | ui::WS_MINIMIZEBOX, at, nullptr, u"List gallery");
  thumbnails_.push_back(make_picture(400, 300, ui::RGB(90, 160, 230), ui::RGB(20, 60, 120)));   // shrunk to 140 x 105
  thumbnails_.push_back(make_picture(300, 400, ui::RGB(240, 170, 80), ui::RGB(150, 60, 20)));   // shrunk to 75 x 100
  thumbnails_.push_back(make_picture(100, 60, ui::RGB(120, 200, 120), ui::RGB(30, 110, 50)));   // its own size

  list_ = std::make_unique<CListViewDUI>(true, this, hwnd(), this, false);
  list_->SetFlags(list_->GetFlags() | LV_DRAG_OUT);
  const ui::RECT r = list_rect();
  list_->Create(&r, kListId);
  // The details columns, narrower than the list so that a band can start
  // to their right.
  auto* details_mode = static_cast<CLVDUIListItems*>(list_->GetDetailsItems());
  for (const auto& [title, width] : kColumns) {
    const std::u16string t = title;
    details_mode->InsertColumn(&t, width);
  }
  Fill(count);
  if (details_) list_->SetDetailsMode();
  list_->Relayout();

  // Returning true consumes the message before it is dispatched. Tab switches modes only when
  // addressed to this window; one meant for another window, such as the name editor, goes on to
  // the list. The lambda holds `this`, so the hook must not outlive the window.
  hook_ = ui::add_pretranslate_hook([this](ui::MSG& m) {
    if (!hwnd() || !list_) return false;
    if (m.message == ui::WM_KEYDOWN && m.wParam == static_cast<ui::WPARAM>(ui::VK_TAB) && m.hwnd == hwnd()) {
      SetDetails(!details_);
      return true;
    }
    return list_->RelayEvent(&m) != 0;
  });
  ui::show_window(hwnd(), ui::SW_SHOW);
  ui::set_foreground_window(hwnd());
}

// The hook goes first, so no message reaches a half-destroyed object. The list is dropped by hand
// because items_ and thumbnails_ are declared after it and would otherwise be destroyed before it.
// The window may already have been closed, hence the check.
gallery_window::~gallery_window() {
  if (hook_) ui::remove_pretranslate_hook(hook_);
  list_.reset();
  if (hwnd()) destroy();
}

ui::RECT gallery_window::list_rect() const {
  return ui::RECT{0, kLayout.strip_height, kLayout.window.cx, kLayout.window.cy};
}

int gallery_window::IconIndex(const gallery_item& item) {
  const int index = GetTypeIconIndex(item.name, item.folder);
  // operator[] adds a false entry for an index not seen before, so the first item of a type
  // registers the icons and later ones skip this.
  if (!registered_icons_[index]) {
    // One drawer per distinct icon; the list keeps and frees it.
    registered_icons_[index] = true;
    list_->AddIconDrawer(new CWin7LargeIconDrawer(GetTypeIconBitmap(item.name, item.folder)), index);
    list_->AddSmallIcon(ui::file_type_icon(item.folder ? std::u16string() : item.name, item.folder, 16), index);
  }
  return index;
}

void gallery_window::Fill(int count) {
  items_ = make_items(count);
  for (const gallery_item& item : items_) {
    // IconIndex runs as an argument, so the icon is registered before the item that refers to it
    // is inserted.
    const int index = list_->InsertItem(IconIndex(item), &item.name, true, false);
    const std::u16string size = item.folder ? std::u16string() : format_size_text(item.size, false);
    list_->SetSubItemText(index, 1, &size);
    list_->SetSubItemText(index, 2, &item.date);
  }
}

void gallery_window::SetDetails(bool details) {
  details_ = details;
  if (details) {
    list_->SetDetailsMode();
  } else {
    list_->SetThumbnailMode();
  }
  ui::invalidate_rect(hwnd(), nullptr, false);
}

// Clips in client coordinates first, then shifts the whole rectangle by the distance its corner
// moves: with the client area at (40, 40) on screen, a corner at (10, 46) becomes (50, 86).
ui::RECT gallery_window::item_screen_rect(int index) {
  ui::RECT r;
  list_->GetCurrentMode()->GetItemWindowRect(&r, index);
  r = ui::intersect_rect(r, list_->GetListRect());
  if (r.empty()) return ui::RECT{};
  ui::POINT corner{r.left, r.top};
  ui::client_to_screen(hwnd(), &corner);
  return ui::offset_rect(r, corner.x - r.left, corner.y - r.top);
}

// ---- the owner's side of the list --------------------------------------------------------------

void gallery_window::OnFreeItemData(int, int) {}

bool gallery_window::DrawItem(int, ui::dc*, const ui::RECT*, int, int) { return false; }

void gallery_window::DrawItemColumn(ui::dc*, const ui::RECT*, int, int) {}

void gallery_window::DrawHeaderColumn(ui::dc*, const ui::RECT*, int, int) {}

void gallery_window::DrawItemButton(int, ui::dc*, const ui::RECT*, int, int, bool) {}

bool gallery_window::CanEditItem(int index) { return index >= 0 && index < static_cast<int>(items_.size()); }

// Returning false refuses the new name and leaves items_ as it was. An accepted name is also kept
// in renamed_index and renamed_to, which the tests read.
bool gallery_window::OnEndEdit(int index, std::u16string* text) {
  if (!text || text->empty() || index < 0 || index >= static_cast<int>(items_.size())) return false;
  items_[static_cast<size_t>(index)].name = *text;
  renamed_index = index;
  renamed_to = *text;
  return true;
}

void gallery_window::OnItemDblClick(int, int) {}

void gallery_window::OnKeyDown(UINT) {}

void gallery_window::OnItemContextMenu(int, int) {}

// The strip shows the number of selected items, so it has to be repainted with each change.
void gallery_window::OnSelectionChanged() {
  ++selection_changes;
  ui::RECT strip{0, 0, kLayout.window.cx, kLayout.strip_height};
  InvalidateRect(&strip);
}

void gallery_window::InvalidateRect(const ui::RECT* rect) {
  if (hwnd()) ui::invalidate_rect(hwnd(), rect, false);
}

void gallery_window::OnItemButtonClick(int, int, int) {}

// Null means the item has no picture or the index is out of range. The picture stays owned by
// thumbnails_.
CGdiObj* gallery_window::GetItemThumbnail(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
  const int t = items_[static_cast<size_t>(index)].thumbnail;
  return t < 0 ? nullptr : thumbnails_[static_cast<size_t>(t)].get();
}

// ---- the window ------------------------------------------------------------------------------------

void gallery_window::Paint(ui::dc* dc, const ui::RECT& clip) {
  const ui::RECT strip{0, 0, kLayout.window.cx, kLayout.strip_height};
  if (!ui::intersect_rect(clip, strip).empty()) {
    dc->fill_rect(strip, kStrip);
    dc->select_font(make_ui_font(1, true));
    dc->set_bk_mode(ui::TRANSPARENT);
    dc->set_text_color(kStripText);
    const size_t selected = list_->GetSelectedItems().size();
    std::u16string caption = u"文件列表 · " + number(list_->GetItemCount(), 1) + u" 项 · " +
                             (details_ ? u"详细信息" : u"缩略图") + u" (Tab) · 已选 " + number(static_cast<int>(selected), 1);
    ui::RECT t{kLayout.caption.x, 0, strip.right - kLayout.caption.x, strip.bottom};
    dc->draw_text(caption, &t, ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_NOPREFIX | ui::DT_END_ELLIPSIS);
  }
  const ui::RECT list = ui::intersect_rect(clip, list_rect());
  if (list.empty()) return;
  dc->fill_rect(list, ui::RGB(255, 255, 255));
  dc->set_text_color(ui::RGB(51, 51, 51));
  list_->Draw(dc, &list, true);
}

ui::LRESULT gallery_window::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_ERASEBKGND:
      return 1;
    case ui::WM_PAINT: {
      ui::paint_dc pd(hwnd());
      Paint(&pd, pd.paint_rect());
      return 0;
    }
    // WM_SETCURSOR is sent, not posted, so the pretranslate hook doesn't see it and it is relayed
    // here. The list may not exist yet, or no longer, while the window does.
    case ui::WM_SETCURSOR: {
      ui::MSG m{hwnd(), msg, wp, lp, 0, {}};
      if (list_ && list_->RelayEvent(&m)) return 1;
      break;
    }
    case ui::WM_DESTROY:
      if (quit_on_close_) ui::post_quit_message(0);
      break;
  }
  return window_base::on_message(msg, wp, lp);
}

bool write_headless_screenshot(gallery_window& g, const std::filesystem::path& png) {
  ui::MSG m;
  // Handles what is already queued, so that pending work shows in the picture, and stops when the
  // queue is empty. The limit of 1000 ends the loop even if handling messages keeps queuing new
  // ones.
  for (int round = 0; round < 1000 && ui::peek_message(&m, nullptr, 0, 0, ui::PM_REMOVE); ++round) {
    if (m.message == ui::WM_QUIT) break;
    if (ui::run_pretranslate_hooks(m)) continue;
    ui::translate_message(&m);
    ui::dispatch_message(&m);
  }
  // A handled message may have closed the window.
  if (!g.hwnd()) return false;
  ui::redraw_window(g.hwnd());
  auto shown = ui::window_content(g.hwnd());
  if (!shown) return false;
  return shown->write_png(png.string());
}

}  // namespace list_gallery
