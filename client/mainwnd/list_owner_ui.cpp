// The main window's answers to its file list: the items' badges, progress
// and texts, the owner columns and the sort arrow, renaming and naming rules,
// keys, opening and the context menu.
#include "client/app/app_log.h"
#include "client/kit/fonts.h"
#include "client/base/public_share_folders.h"
#include "client/kit/thumb_item_renderer.h"
#include "client/kit/window_support.h"
#include "client/mainwnd/download_jobs.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"
#include "client/app/stat_client.h"
#include "client/views/tishi.h"
#include "client/views/tool_tip.h"
#include "platform/text.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"

namespace client {

namespace {


// The pointer is borrowed from the shared table and may be null, so test it before asking for its
// size.
CGdiObj* skin(int index) { return CMainWnd::SkinImages()[static_cast<size_t>(index)].get(); }

// The cancel button's two pictures, shared by the process.
struct CDeleteButtonImages {
  std::unique_ptr<CGdiObj> normal = LoadSkinImage(u"MainFrame/MainPanel/ThumbView/delete_normal.png");
  std::unique_ptr<CGdiObj> hover = LoadSkinImage(u"MainFrame/MainPanel/ThumbView/delete_hover.png");
  static CDeleteButtonImages& Instance() {
    static CDeleteButtonImages images;
    return images;
  }
};

// The font that was selected before is put back, so the caller's context keeps its own. An
// ampersand is drawn as it stands, and text too long for the rectangle ends in an ellipsis.
void draw_text_line(ui::dc* dc, const std::u16string& text, ui::RECT r, UINT align, ui::COLORREF color) {
  if (text.empty()) return;
  ui::font_ptr old = dc->select_font(EnsureUiFont());
  dc->set_text_color(color);
  dc->draw_text(text, &r, align | ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_NOPREFIX | ui::DT_END_ELLIPSIS);
  dc->select_font(old);
}

}  // namespace

// The text travels as a heap string whose pointer is the message's parameter, and whoever handles
// the message takes it over. If posting fails, nobody will receive it, so it is freed here.
void CMainWnd::PostTip(uint32_t string_id, const std::u16string& insert) {
  std::u16string text = ui::load_string(string_id);
  if (!insert.empty()) text = ui::replace_placeholders(text, {insert});
  auto* heap = new std::u16string(std::move(text));
  if (!ui::post_message(hwnd(), WM_SHOW_TIP_TEXT, reinterpret_cast<ui::WPARAM>(heap), 0)) delete heap;
}

// ---- drawing --------------------------------------------------------------------------------------

bool CMainWnd::DrawItem(int /*listId*/, ui::dc* dc, const ui::RECT* item, int index, int /*flag*/) {
  // Nothing is drawn here in details mode, where DrawItemColumn puts share and state into cells of
  // their own.
  if (m_list->IsDetailsMode()) return false;
  const FileItemData* d = ItemData(index);
  if (!d) return true;
  const bool folder = d->kind == KIND_FOLDER;
  if (d->share == 1 && !m_publicFolder) {
    // The badge of a downloading folder is drawn at offset 92 and the same height, so the share
    // badge moves left to 72 to stay visible beside it.
    const int left = folder && d->state == ITEM_DOWNLOADING ? 72 : 92;
    DrawImageAt(dc, item->left + left, item->top + 75, skin(17));
  }
  if (d->state == ITEM_PAUSED && skin(23))
    DrawImageAt(dc, item->left + (item->width() - skin(23)->GetWidth()) / 2,
                item->top + (item->height() - skin(23)->GetHeight()) / 2 - 15, skin(23));
  const uint8_t s = d->state;
  if (s == ITEM_UPLOADING || s == ITEM_DOWNLOADING || s == ITEM_OPENING || s == ITEM_CREATING) {
    if (!folder) {
      CGdiObj* frame = skin(11);
      const int h = frame ? frame->GetHeight() : 8;
      const ui::RECT bar{item->left + 20, item->top + 85, item->right - 20, item->top + 85 + h};
      DrawImageFrame(bar, dc, frame);
      // A percentage above 100 would draw the bar beyond its frame.
      const int percent = d->percent > 100 ? 100 : d->percent;
      if (percent > 0 && skin(10)) {
        ui::RECT inner{bar.left + 1, bar.top + 1, bar.right - 1, bar.bottom - 1};
        int w = inner.width() * percent / 100;
        // Small widths are not drawn to scale. In an item 120 wide the inside of the bar is 78: 5
        // percent gives 3, drawn as a 3 pixel strip cut from the picture's left edge; 10 percent
        // gives 7, widened to 10; 50 percent gives 39, drawn as it is.
        if (w < 5) {
          const ui::RECT src{0, 0, 3, skin(10)->GetHeight()};
          inner.right = inner.left + 3;
          skin(10)->Draw(dc, &inner, &src);
        } else {
          inner.right = inner.left + (w < 10 ? 10 : w);
          DrawImage(inner, dc, skin(10));
        }
      }
    } else {
      CGdiObj* badge = s == ITEM_DOWNLOADING ? skin(18) : skin(12);
      DrawImageAt(dc, item->left + 92, item->top + 75, badge);
    }
  } else if (s == ITEM_FAILED) {
    if (folder) DrawImageAt(dc, item->left + 92, item->top + 75, skin(16));
    else if (skin(15))
      DrawImageAt(dc, item->left + (item->width() - skin(15)->GetWidth()) / 2,
                  item->top + (item->height() - skin(15)->GetHeight()) / 2, skin(15));
  }
  std::u16string text = ItemStateText(s, d->percent, folder, d->size);
  // The text for a blocked item replaces any state text, even that of a running transfer. Inside a
  // public folder an unshared item gets its own text as well, except while its name is being
  // typed.
  if (d->share == 2) text = ui::load_string(1056);
  else if (m_publicFolder && d->share == 0 && s != ITEM_NAMING) text = ui::load_string(1073);
  const ui::RECT strip{item->left, item->bottom - 20 + 2, item->right, item->bottom + 2};
  draw_text_line(dc, text, strip, ui::DT_CENTER, 0x808080);
  return true;
}

void CMainWnd::DrawItemColumn(ui::dc* dc, const ui::RECT* cell, int index, int column) {
  const FileItemData* d = ItemData(index);
  if (!d) return;
  const ui::COLORREF grey = ui::RGB(157, 157, 157);
  if (column == 3) {
    const int picture = d->share == 1 ? 21 : d->share == 2 ? 22 : 20;
    const uint32_t text = d->share == 1 ? 140 : d->share == 2 ? 1056 : 139;
    int x = cell->left + 10;
    if (CGdiObj* p = skin(picture)) {
      DrawImageAt(dc, x, cell->top + (cell->height() - p->GetHeight()) / 2, p);
      x += p->GetWidth() + 6;
    }
    draw_text_line(dc, ui::load_string(text), ui::RECT{x, cell->top, cell->right, cell->bottom}, ui::DT_LEFT, grey);
  } else if (column == (search_mode() ? 5 : 4)) {
    // The state cell is column 5 in search mode and column 4 otherwise; the share cell above is
    // column 3 in both.
    draw_text_line(dc, ItemStateText(d->state, d->percent, d->kind == KIND_FOLDER, d->size),
                   ui::RECT{cell->left + 10, cell->top, cell->right, cell->bottom}, ui::DT_LEFT, grey);
  }
}

void CMainWnd::DrawHeaderColumn(ui::dc* dc, const ui::RECT* button, int column, int /*state*/) {
  // Sort column -> header column; type sorting has none.
  const int header_of_sort[] = {0, 2, -1, 1};
  // Size is sort column 3 and maps to header 1, where InsertFileItem puts the size text; date is 1
  // and maps to header 2. The range test must come first, as it guards the array index.
  if (m_sortColumn < 0 || m_sortColumn > 3 || header_of_sort[m_sortColumn] != column) return;
  const int top = button->top + (button->height() - 4) / 2;
  DrawSortArrow(m_sortAscending ? 1 : 0, ui::RECT{button->right - 17, top, button->right - 10, top + 3}, dc);
}

void CMainWnd::DrawItemButton(int /*listId*/, ui::dc* dc, const ui::RECT* button, int index, int /*number*/,
                              bool hot) {
  const FileItemData* d = ItemData(index);
  if (!d) return;
  const uint8_t s = d->state;
  if (s != ITEM_CREATING && s != ITEM_UPLOADING && s != ITEM_DOWNLOADING && s != ITEM_OPENING && s != ITEM_PAUSED)
    return;
  auto& images = CDeleteButtonImages::Instance();
  DrawImage(*button, dc, hot ? images.hover.get() : images.normal.get());
}

// ---- editing --------------------------------------------------------------------------------------

bool CMainWnd::CanEditItem(int index) {
  if (!m_online) return false;
  // An index of -1 names no item, so being online is the only condition.
  if (index == -1) return true;
  const FileItemData* d = ItemData(index);
  return d && (d->state == ITEM_IDLE || d->state == ITEM_NAMING);
}

// Creates the folder under the text the item already shows. OnEndEdit calls this for each name it
// refuses, so a new folder is still made when the typed name is bad. During a rename the state is
// not ITEM_NAMING, and the call does nothing.
void CMainWnd::CreateFolderWithDefaultName(int index) {
  FileItemData* d = ItemData(index);
  if (!d || d->state != ITEM_NAMING) return;
  d->state = ITEM_CREATING;
  QueueNewFolder(GetShownFolderPrefix() + m_list->GetItemText(index));
  m_list->InvalidateItem(index);
}

// The new-folder command's creations live in the operations list, under a
// fresh id.
void CMainWnd::QueueNewFolder(const std::u16string& path) {
  if (!CTaskFactory::Instance().Hub()) app_log("no record hub: the folder creation is dropped");
  bool not_added = false;
  CTaskFactory::Instance().AddCreateFolder(path, LIST_OPERATIONS, -1, true, &not_added);
}

// Serves both the naming of a new folder and the rename of an existing item, told apart by the
// state. The checks run in order and the first that fails returns false, with a tip where the user
// needs one. True means the typed name was accepted and the item has moved on to ITEM_CREATING or
// ITEM_RENAMING.
bool CMainWnd::OnEndEdit(int index, std::u16string* text) {
  FileItemData* d = ItemData(index);
  if (!d || !text) return false;
  const bool naming = d->state == ITEM_NAMING;
  const std::u16string old_name = m_list->GetItemText(index);
  if (text->empty()) {
    CreateFolderWithDefaultName(index);
    return false;
  }
  if ((*text)[0] == u'.') {
    PostTip(129);
    CreateFolderWithDefaultName(index);
    return false;
  }
  // A rename that changes only the case, such as "Report" to "report", counts as no change. A new
  // folder skips this test, because keeping the default name must still create it.
  if (!naming && EqualNoCase(*text, old_name)) return false;
  // Search results come from different folders, so equal names among them are no conflict; the
  // check is made only when the list shows one folder.
  if (!search_mode() && FindItemByName(*text, index) != -1) {
    PostTip(104, *text);
    CreateFolderWithDefaultName(index);
    return false;
  }
  // In search mode the parent comes from the item's own path, not from the shown folder. A parent
  // of "." gives no prefix, as in GetShownFolderPrefix.
  const std::u16string parent = search_mode() ? (IsNotSingleChar(ParentPath(d->cloud_path), u'.')
                                                     ? ParentPath(d->cloud_path) + u"\\"
                                                     : std::u16string())
                                              : GetShownFolderPrefix();
  // The parent's length includes its trailing backslash. With a parent of 100 characters, a name
  // of 80 makes 180 and passes, while one of 81 makes 181 and is refused.
  if (parent.size() + text->size() >= 181) {
    PostTip(118);
    CreateFolderWithDefaultName(index);
    return false;
  }
  if (CheckFileName(*text) != 0) {
    PostTip(120);
    CreateFolderWithDefaultName(index);
    return false;
  }
  UpdateStatusText(true);
  if (naming) {
    d->state = ITEM_CREATING;
    QueueNewFolder(parent + *text);
    return true;
  }
  const std::u16string old_path = d->cloud_path.empty() ? GetShownFolderPrefix() + old_name : d->cloud_path;
  // Built on the parent of the old path, so the item stays in its folder even when it is renamed
  // from search results.
  const std::u16string new_path = ChildPath(ParentPath(old_path), *text);
  // Tested before the state changes, so a refused rename leaves the item idle and editable.
  if (IsCachedCopyLocked(old_path)) {
    ShowTiShiTip(ui::load_string(1114), false, false);
    return false;
  }
  d->state = ITEM_RENAMING;
  if (!CTaskFactory::Instance().Hub()) app_log("no record hub: the rename is dropped");
  CTaskFactory::Instance().AddRename(old_path, new_path);
  return true;
}

// ---- input ----------------------------------------------------------------------------------------

void CMainWnd::OnItemDblClick(int /*listId*/, int index) {
  stat_client::instance().report_user_event("dbclick", "List");
  OpenItem(index);
}

void CMainWnd::OpenItem(int index) {
  if (index < 0) return;
  FileItemData* d = ItemData(index);
  if (!d) return;
  if (!NetworkReadyForChange()) return;
  const std::u16string path = search_mode() && !d->cloud_path.empty() ? d->cloud_path : ItemPath(index);
  if (d->kind == KIND_FOLDER) {
    const uint8_t s = d->state;
    // A folder can be entered while its contents are being transferred or after a failure, but not
    // while it is being created, renamed or deleted. Files are stricter and open only when idle.
    if (s != ITEM_IDLE && s != ITEM_FAILED && s != ITEM_UPLOADING && s != ITEM_DOWNLOADING) return;
    auto& shares = public_share_folders::instance();
    // Keeps the set of public folders in step with what the item shows before navigating. An idle,
    // unshared item inside a folder held to be public contradicts that, so the ancestors' entries
    // and the flag are dropped. Otherwise the folder's own entry is added or removed according to
    // its share value.
    if (m_publicFolder && s == ITEM_IDLE && d->share == 0) {
      shares.erase_ancestors(path);
      SetPublicFolderFlag(false);
    } else if (d->share == 1) {
      shares.insert(path);
    } else {
      shares.erase(path);
    }
    Navigate(path, 0, 0);
    return;
  }
  if (d->state != ITEM_IDLE) return;
  if (d->kind == KIND_PICTURE) OpenPreview(index);
  else OpenFromCache(index, path);
}

void CMainWnd::OnKeyDown(UINT vk) {
  stat_client::instance().report_user_event("KeyDown", "List");
  const bool ctrl = is_ctrl_down();
  // Posted, not called, so the command runs after this key handler has returned.
  auto command = [&](UINT id) { ui::post_message(hwnd(), ui::WM_COMMAND, id, 0); };
  switch (vk) {
    case ui::VK_BACK: GoBack(); break;
    case ui::VK_RETURN: {
      const auto selected = m_list->GetSelectedItems();
      if (!selected.empty()) OpenItem(selected.front());
      break;
    }
    case ui::VK_LEFT:
    case ui::VK_RIGHT:
    case ui::VK_UP:
    case ui::VK_DOWN: UpdateStatusText(false); break;
    case ui::VK_DELETE: command(IDM_DELETE); break;
    case ui::VK_F2: {
      const auto selected = m_list->GetSelectedItems();
      if (!selected.empty()) m_list->BeginRename(selected.front());
      break;
    }
    case ui::VK_F5: command(IDM_REFRESH); break;
    default:
      // The letters below are commands only together with Ctrl; without it they are ignored here.
      if (!ctrl) break;
      if (vk == 'C') command(IDM_COPY);
      else if (vk == 'X') command(IDM_CUT);
      else if (vk == 'V') command(IDM_PASTE);
      else if (vk == 'D') ShowDebugList();
      break;
  }
}

void CMainWnd::OnItemContextMenu(int /*listId*/, int index) { ShowContextMenu(index, true); }

void CMainWnd::OnSelectionChanged() {
  if (!m_loading) UpdateStatusText(false);
}

// Cancels the work behind an item in three steps: collect the ids of its task records, cancel
// them, then bring the item into line. What becomes of the item depends on the state read at the
// start, on the direction of the transfer and on whether the item existed before.
void CMainWnd::OnItemButtonClick(int /*listId*/, int /*button*/, int index) {
  FileItemData* d = ItemData(index);
  if (!d) return;
  const uint8_t s = d->state;
  if (s != ITEM_FAILED && s != ITEM_CREATING && s != ITEM_UPLOADING && s != ITEM_DOWNLOADING && s != ITEM_OPENING &&
      s != ITEM_PAUSED)
    return;
  const bool folder = d->kind == KIND_FOLDER;
  // Opening counts as a download. The other states are taken as uploads, and a paused file is
  // settled below by looking at its records.
  const int kind = s == ITEM_DOWNLOADING || s == ITEM_OPENING ? TASK_DOWNLOAD : TASK_UPLOAD;
  const std::u16string path = d->cloud_path.empty() ? GetShownFolderPrefix() + m_list->GetItemText(index) : d->cloud_path;
  // A folder download run as a job is stopped through that job and has no need of the record
  // search, so the method ends here with the item idle.
  if (folder && s == ITEM_DOWNLOADING && CFolderDownloadJobs::Instance().IsBusyWith(path)) {
    CFolderDownloadJobs::Instance().StopJob(path);
    d->state = ITEM_IDLE;
    m_list->InvalidateItem(index);
    return;
  }
  std::vector<int64_t> ids;
  // A paused file's records tell whether an upload or a download was paused.
  bool paused_download = false;
  if (CRecordWnd* hub = records()) {
    std::vector<TaskRecord*> found;
    if (folder) {
      hub->CollectUnderPath(path, kind, found, false);
      if (s == ITEM_CREATING) hub->CollectUnderPath(path, TASK_CREATE_FOLDER, found, false);
    } else if (s == ITEM_PAUSED) {
      // Uploads are looked up first, and downloads only if there are none. The answer matters
      // later: a paused upload may remove the item, while a paused download leaves it in the list.
      hub->CollectByPath(TASK_UPLOAD, path, ids);
      if (ids.empty()) {
        hub->CollectByPath(TASK_DOWNLOAD, path, ids);
        paused_download = !ids.empty();
      }
    } else {
      hub->CollectByPath(kind, path, ids);
      if (s == ITEM_CREATING) hub->CollectUnderPath(path, TASK_CREATE_FOLDER, found, false);
    }
    // Two lookups can reach the same record, so an id already collected is not added again.
    for (const TaskRecord* r : found)
      if (std::find(ids.begin(), ids.end(), r->task_id) == ids.end()) ids.push_back(r->task_id);
  }
  CancelRecords(ids);
  // The item: a placeholder goes, an item that existed before is idle again.
  d = ItemData(index);
  if (!d) return;
  bool removed = false;
  if (folder) {
    // A folder item is deleted only when its creation was cancelled and it had not existed before.
    // In the other states it stays and turns idle.
    if (s == ITEM_CREATING && !d->existed) {
      m_list->DeleteItem(index);
      removed = true;
    } else {
      d->state = ITEM_IDLE;
    }
    if (s == ITEM_CREATING) m_list->Relayout();
  } else if (s == ITEM_FAILED || s == ITEM_UPLOADING || (s == ITEM_PAUSED && !paused_download)) {
    // An upload that is given up leaves nothing to list unless the file was there before; existed
    // tells the two apart.
    if (!d->existed) {
      m_list->DeleteItem(index);
      m_list->Relayout();
      removed = true;
    } else {
      d->state = ITEM_IDLE;
    }
  } else {
    // Giving up a download does not touch the listed file, so the item stays and only its progress
    // is cleared.
    d->state = ITEM_IDLE;
    d->percent = 0;
  }
  // After a deletion the index belongs to the following item or to none, so the flag may be
  // cleared only if this item is still there.
  if (!removed) m_list->GetItem(index)->m_state &= ~LIST_ITEM_GREY_ICON;
  if (removed || search_mode()) {
    m_list->Invalidate();
    UpdateStatusText(false);
  } else {
    m_list->InvalidateItem(index);
  }
}

context_menu_state CMainWnd::MenuState(int index) {
  context_menu_state s;
  s.index = index;
  const auto selected = m_list->GetSelectedItems();
  s.selected = static_cast<int>(selected.size());
  // Any state other than idle counts as busy here, a failed transfer included.
  for (int i : selected)
    if (const FileItemData* d = ItemData(i); d && d->state != ITEM_IDLE) s.any_busy = true;
  // With no item under the menu, these fields keep the defaults of context_menu_state.
  if (const FileItemData* d = ItemData(index)) {
    s.state = d->state;
    s.share = d->share;
    s.folder = d->kind == KIND_FOLDER;
    s.has_cloud_path = !d->cloud_path.empty();
  }
  s.search_mode = search_mode();
  s.shown_public = m_publicFolder;
  s.offline = !m_online;
  s.failed = m_failed;
  s.details = m_list->IsDetailsMode();
  s.sort_column = m_sortColumn;
  s.ascending = m_sortAscending;
  s.clipboard_has_items = ui::is_clipboard_format_available(OwnTransferFormat()) ||
                         ui::is_clipboard_format_available(ui::kFormatFileList) ||
                         ui::is_clipboard_format_available(ui::kFormatCopiedFiles);
  // The test for an index of -1 comes first, so the search for failed uploads runs only for the
  // menu of the empty area.
  s.failed_uploads_here = index == -1 && HasFailedUploadsHere();
  return s;
}

void CMainWnd::ShowContextMenu(int index, bool mouse) {
  // The item's tip would stay above the menu.
  m_list->GetToolTip().pop();
  const ui::menu m = BuildContextMenu(LoadMainMenu(), MenuState(index));
  ui::POINT at{};
  // A menu opened by mouse or for no item appears at the cursor. Otherwise it opens at the top
  // left corner of the list, converted to screen coordinates.
  if (mouse || index == -1) {
    ui::get_cursor_pos(&at);
  } else if (const CListItemsBase* mode = m_list->GetCurrentMode()) {
    (void)mode;
    at = ui::POINT{m_listRect.left, m_listRect.top};
    ui::client_to_screen(hwnd(), &at);
  }
  ui::track_popup_menu(m, 0, at.x, at.y, hwnd());
  UpdateStatusText(false);
}

// ---- drop target: local files upload, the program's own items move -------------------------------

bool CMainWnd::HasDropFiles(const ui::data_object* data) {
  return data && (data->has_format(ui::kFormatFileList) || data->has_format(ui::kFormatCopiedFiles) ||
                  data->has_format(OwnTransferFormat()));
}

namespace {

// Gives -1 when there is no current mode; OnDragOver then treats the target as the shown folder.
int item_under(CListViewDUI& list, ui::POINT point) {
  CListItemsBase* mode = list.GetCurrentMode();
  return mode ? mode->HitTest(&point, nullptr) : -1;
}

}  // namespace

DWORD CMainWnd::OnDragEnter(ui::HWND, ui::data_object* data, DWORD, ui::POINT point) {
  if (!HasDropFiles(data) || !m_listRect.contains(point)) return ui::DROPEFFECT_NONE;
  ui::set_focus(hwnd());
  return ui::DROPEFFECT_COPY;
}

void CMainWnd::OnDragLeave(ui::HWND) {}

DWORD CMainWnd::OnDragOver(ui::HWND, ui::data_object* data, DWORD, ui::POINT point) {
  if (search_mode() || !HasDropFiles(data) || !m_listRect.contains(point)) {
    if (data) set_drop_description(u"", u"", data, DROPIMAGE_INVALID);
    return ui::DROPEFFECT_NONE;
  }
  const std::u16string shown = ShownFolder();
  std::u16string name = IsNotSingleChar(shown, u'.') && !shown.empty() ? LeafName(shown) : ui::load_string(150);
  const int under = item_under(*m_list, point);
  const FileItemData* d = under >= 0 ? ItemData(under) : nullptr;
  const bool over_folder = d && d->kind == KIND_FOLDER;
  if (over_folder) name = m_list->GetItemText(under);
  // The program's own items can be dropped only onto a folder that is not selected. Dropping them
  // elsewhere in the list would leave them where they are, and a selected folder would be moved
  // into itself.
  if (data->has_format(OwnTransferFormat()) && (!over_folder || m_list->IsItemSelected(under))) {
    set_drop_description(u"", u"", data, DROPIMAGE_INVALID);
    return ui::DROPEFFECT_NONE;
  }
  // The %1 is left in the text on purpose: the name is passed separately and is inserted there
  // when the description is shown.
  const std::u16string text = ui::load_string(1115) + u" %1";
  set_drop_description(text.c_str(), name.c_str(), data, DROPIMAGE_COPY);
  return data->has_format(OwnTransferFormat()) ? ui::DROPEFFECT_MOVE : ui::DROPEFFECT_COPY;
}

DWORD CMainWnd::OnDrop(ui::HWND, ui::data_object* data, DWORD dropDefault, DWORD, ui::POINT point) {
  if (!HasDropFiles(data)) return ui::DROPEFFECT_NONE;
  const int under = item_under(*m_list, point);
  if (data->has_format(OwnTransferFormat())) {
    // Sent, not posted, because the data object is lent only for the duration of the drop; the
    // handler must finish with it before this method returns.
    ui::send_message(hwnd(), WM_DROP_DATAOBJECT, reinterpret_cast<ui::WPARAM>(data), under);
    return dropDefault;
  }
  const std::optional<std::vector<std::u16string>> paths = ui::get_hdrop_files(*data);
  if (!paths || paths->empty()) return ui::DROPEFFECT_NONE;
  // Local files are handled after the drop has returned, so their paths are copied to the heap and
  // go with the message. If posting fails, the copy is freed here and the drop reports no effect.
  auto* heap = new std::vector<std::u16string>(*paths);
  if (!ui::post_message(hwnd(), WM_UPLOAD_FILES, reinterpret_cast<ui::WPARAM>(heap), under)) {
    delete heap;
    return ui::DROPEFFECT_NONE;
  }
  return ui::DROPEFFECT_COPY;
}

}  // namespace client
