// The main window as the owner of its file list: the items' records, their
// insertion and the lookups the commands share.
#include "client/base/texts.h"
#include "client/mainwnd/main_wnd.h"

namespace client {

// Gives null for a missing list or an index outside it, so callers may pass -1 or an index that
// has gone stale and need only test the result.
FileItemData* CMainWnd::ItemData(int index) const {
  if (!m_list || index < 0 || index >= m_list->GetItemCount()) return nullptr;
  return item_data(m_list->GetItem(index));
}

std::u16string CMainWnd::GetShownFolderPrefix() const {
  // A shown folder of "." or an empty text adds no prefix; "docs" gives "docs\".
  const std::u16string shown = ShownFolder();
  return IsNotSingleChar(shown, u'.') && !shown.empty() ? shown + u"\\" : std::u16string();
}

std::u16string CMainWnd::ItemPath(int index) const {
  const FileItemData* data = ItemData(index);
  // A stored path wins, since a search result need not lie in the shown folder.
  if (data && !data->cloud_path.empty()) return data->cloud_path;
  return GetShownFolderPrefix() + m_list->GetItemText(index);
}

// An item put first moves every other one: the whole list is stale, and the
// status bar may now describe another item.
void CMainWnd::ShowTopInsertion() {
  InvalidateRect(&m_list->GetListRect());
  UpdateStatusText(false);
}

int CMainWnd::InsertFolderItem(const std::u16string& name, const std::u16string& mtime,
                               const std::u16string& share_link, uint8_t share, bool at_end, uint8_t state,
                               uint8_t existed, bool relayout) {
  const int icon = GetIconIndex(name, true);
  const int index = m_list->InsertItem(icon, &name, at_end, relayout);
  // A failed insertion returns before the record is allocated, so nothing is left to free.
  if (index < 0) return index;
  m_list->SetSubItemText(index, 2, &mtime);
  // The item holds this record until OnFreeItemData deletes it. It is attached before the relayout
  // and repaint below, because DrawItem shows no state for an item without one.
  auto* data = new FileItemData;
  data->state = state;
  data->kind = KIND_FOLDER;
  data->mtime = mtime;
  data->share_link = share_link;
  data->share = share;
  data->existed = existed;
  m_list->GetItem(index)->m_data = data;
  if (relayout) m_list->Relayout();
  if (!at_end) ShowTopInsertion();
  return index;
}

int CMainWnd::InsertFileItem(const std::u16string& name, const std::u16string& mtime, int64_t size,
                             const std::u16string& share_link, uint8_t share, bool at_end, uint8_t state,
                             uint8_t percent, uint8_t existed, bool relayout) {
  const int icon = GetIconIndex(name, false);
  const int index = m_list->InsertItem(icon, &name, at_end, relayout);
  if (index < 0) return index;
  const std::u16string size_text = format_size_text(size, false);
  m_list->SetSubItemText(index, 1, &size_text);
  m_list->SetSubItemText(index, 2, &mtime);
  auto* data = new FileItemData;
  data->state = state;
  data->percent = percent;
  // Decided by the ending of the name alone; OpenItem later sends pictures to the preview and
  // other files through the cache.
  data->kind = IsImageFile(name) ? KIND_PICTURE : KIND_FILE;
  data->size = size;
  data->mtime = mtime;
  data->share_link = share_link;
  data->existed = existed;
  data->share = share;
  m_list->GetItem(index)->m_data = data;
  if (relayout) m_list->Relayout();
  if (!at_end) ShowTopInsertion();
  return index;
}

// OnEndEdit excludes the edited item, so that a name does not collide with itself. An index of -1
// excludes nothing.
int CMainWnd::FindItemByName(const std::u16string& name, int excluded) const {
  for (int i = 0; i < m_list->GetItemCount(); ++i)
    if (i != excluded && EqualNoCase(m_list->GetItemText(i), name)) return i;
  return -1;
}

int CMainWnd::FindItemByPath(const std::u16string& path) const {
  for (int i = 0; i < m_list->GetItemCount(); ++i) {
    const FileItemData* data = ItemData(i);
    // The insert methods leave cloud_path empty, so an item is found here only after a path has
    // been stored in its record.
    if (data && EqualNoCase(data->cloud_path, path)) return i;
  }
  return -1;
}

int CMainWnd::FindFolderItemAt(int start, const std::u16string& path) const {
  for (int i = start < 0 ? 0 : start; i < m_list->GetItemCount(); ++i) {
    const FileItemData* data = ItemData(i);
    // The added backslash makes the match end at a folder boundary: "docs" matches "docs\a.txt"
    // but neither "docs2\a.txt" nor "docs" itself. Unlike the two lookups above, this one respects
    // case. A caller can pass the last result plus one as start to find the next match.
    if (data && data->kind == KIND_FOLDER && path.starts_with(ItemPath(i) + u"\\")) return i;
  }
  return -1;
}

// ---- the list's owner -----------------------------------------------------------------------------

void CMainWnd::OnFreeItemData(int /*listId*/, int index) {
  if (!m_list || index < 0 || index >= m_list->GetItemCount()) return;
  CListItem* item = m_list->GetItem(index);
  delete static_cast<FileItemData*>(item->m_data);
  item->m_data = nullptr;
}

}  // namespace client
