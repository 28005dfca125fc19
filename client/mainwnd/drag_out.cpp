// Cloud items dragged out of the list: the drag, its picture, and the
// download into the folder the target named.
#include <memory>
#include <string>
#include <vector>

#include "client/app/app_log.h"
#include "client/app/large_icons.h"
#include "client/kit/fonts.h"
#include "client/mainwnd/clip_state.h"
#include "client/mainwnd/main_wnd.h"
#include "platform/text.h"
#include "platform/ui/drag_source.h"
#include "platform/ui/message_queue.h"

namespace client {

// Runs a drag of the selected cloud items out of the list and starts their download once a target
// folder is known. OnListBeginDrag builds the data source, keeps it in the state that Clip()
// returns, adds a picture from BuildDragImage and waits in do_drag_drop. A cancelled or refused
// drag is cleaned up right there, while after an accepted drop the listeners stay on.
// OnDragOutTarget stops them, deletes the marker and downloads into the folder it was handed.
static_assert(kDragOutTargetMessage == WM_DRAGOUT_TARGET);

void CMainWnd::ForgetDragSource() { Clip().drag = nullptr; }

ui::LRESULT CMainWnd::OnListBeginDrag() {
  if (!m_list || m_list->GetItemCount() == 0) return 1;
  clip_state& c = Clip();
  std::shared_ptr<CNDataSource> source;
  {
    wait_cursor busy;
    source = CreateOleDataSource(TT_DRAG_AND_DROP, 0);
  }
  c.drag = source;
  if (!source || !c.drop_source.OnBeginDrag(hwnd())) {
    if (source) source->Empty();
    c.drag = nullptr;
    return 1;
  }
  // A target speaking X Direct Save names the folder during the drag; it
  // never asks for the contents, so the object listens from the start.
  c.notify.start_all(hwnd());
  source->SetAsyncMode(true);
  ui::drag_options options;
  options.allowed_effects = ui::DROPEFFECT_COPY | ui::DROPEFFECT_MOVE;
  options.direct_save_name = DragMarkerName();
  options.on_direct_save = [this](const std::u16string& folder) { Clip().notify.OnDirectSave(folder); };
  options.feedback = [this](DWORD effect) { Clip().drop_source.GiveFeedback(effect); };
  ui::POINT hotspot{};
  if (std::shared_ptr<ui::memory_dc> picture = BuildDragImage(&hotspot)) {
    // The aliasing pointer shows only the bitmap but shares ownership of the whole memory_dc, so
    // the picture lives as long as the options hold it.
    options.image = std::shared_ptr<const ui::bitmap>(picture, &picture->bitmap());
    options.image_hotspot = hotspot;
  }
  DWORD effect = ui::DROPEFFECT_NONE;
  c.dragging = true;
  const HRESULT hr = ui::do_drag_drop(source, options, &effect);
  clip_state& after = Clip();
  after.dragging = false;
  // Without a drop that has an effect the listeners stop and the source is emptied. The stored
  // source is cleared only if it is still this one, since a handler may have replaced or forgotten
  // it during the drag.
  if (hr == ui::DRAGDROP_S_CANCEL || hr != ui::DRAGDROP_S_DROP || effect == ui::DROPEFFECT_NONE) {
    after.notify.stop_all();
    source->Empty();
    if (after.drag == source) after.drag = nullptr;
  }
  return 1;
}

std::unique_ptr<ui::memory_dc> CMainWnd::BuildDragImage(ui::POINT* offset) {
  const std::vector<int> selected = m_list->GetSelectedItems();
  if (selected.empty()) return nullptr;
  constexpr int kWidth = 105, kHeight = 125;
  auto image = std::make_unique<ui::memory_dc>(kWidth, kHeight);
  const size_t shown = selected.size() < 6 ? selected.size() : 6;
  for (size_t n = 0; n < shown; ++n) {
    const int i = selected[n];
    if (CGdiObj* thumb = GetItemThumbnail(i)) {
      const int w = thumb->GetWidth(), h = thumb->GetHeight();
      // Centres the thumbnail at its own size: a width of 48 gives left (105 - 48) / 2 = 28 and
      // right 76. Later items are drawn over earlier ones.
      const ui::RECT dst{(kWidth - w) / 2, (kHeight - h) / 2, (kWidth - w) / 2 + w, (kHeight - h) / 2 + h};
      const ui::RECT src{0, 0, w, h};
      thumb->Draw(image.get(), &dst, &src);
      continue;
    }
    const CListItem* item = m_list->GetItem(i);
    if (!item || item->m_imageIndex < 0) continue;
    // The large file-type icon, drawn into the whole picture.
    large_icon_drawer_ptr drawer(new CWin8_1LargeIconDrawer(GetJumboIconBitmap(item->m_imageIndex)));
    const ui::RECT whole{0, 0, kWidth, kHeight};
    drawer->Draw(image.get(), &whole, 0);
  }
  if (selected.size() > 1) {
    const std::u16string count = platform::utf8_to_utf16(std::to_string(selected.size()));
    ui::font_ptr old = image->select_font(EnsureUiFont());
    const ui::SIZE extent = image->text_extent(count);
    // Both axes use kWidth, so the count sits in the middle of the upper 105 by 105 square, like
    // the text rectangle below. A text of 10 by 16 gives a box from (42, 41) to (62, 63).
    const ui::RECT box{(kWidth - extent.cx) / 2 - 5, (kWidth - extent.cy) / 2 - 3, (kWidth + extent.cx) / 2 + 5,
                       (kWidth + extent.cy) / 2 + 3};
    image->fill_rect(box, ui::RGB(0, 108, 210));
    image->frame_rect(box, ui::RGB(255, 255, 255));
    image->set_bk_mode(ui::TRANSPARENT);
    image->set_text_color(ui::RGB(255, 255, 255));
    ui::RECT text{0, 0, kWidth, kWidth};
    image->draw_text(count, &text, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE);
    image->select_font(old);
  }
  if (offset) *offset = ui::POINT{52, kHeight - 16};
  return image;
}

ui::LRESULT CMainWnd::OnDragOutTarget(ui::WPARAM wp, ui::LPARAM) {
  Clip().notify.stop_all();
  std::unique_ptr<std::u16string> folder(reinterpret_cast<std::u16string*>(wp));
  if (!folder) return 1;
  const std::u16string& marker = DragMarkerName();
  if (!marker.empty()) {
    const std::u16string path = (folder->ends_with(u'/') ? *folder : *folder + u"/") + marker;
    if (!DeleteWithShell(path)) StartTempDelete(path);
  }
  if (DownloadSelection(*folder, g_vClipData) != 0) {
    // With no selection left, the first visible row serves as the starting point.
    std::vector<int> from = m_list->GetSelectedItems();
    if (from.empty())
      if (CListItemsBase* mode = m_list->GetCurrentMode(); mode && m_list->GetItemCount() > 0)
        from.push_back(mode->GetFirstVisibleIndex());
    StartFlyBall(from);
  }
  return 1;
}

}  // namespace client
