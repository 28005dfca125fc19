// The open commands, the files opened from the cache at the last run, and
// what the picture viewer asks of the main window.
#include <algorithm>
#include <filesystem>
#include <memory>

#include "client/app/app_log.h"
#include "client/app/nimbo_mgr.h"
#include "client/base/cloud_path.h"
#include "client/base/file_record.h"
#include "client/base/support.h"
#include "client/base/system_queries.h"
#include "client/base/sync_database.h"
#include "client/mainwnd/download_jobs.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/preview_dlg.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"
#include "client/transfer/thumb_loader.h"
#include "client/tree/comp_tree_ex.h"
#include "client/views/tishi.h"
#include "platform/text.h"
#include "platform/ui/resources.h"

namespace client {

namespace {

constexpr uint32_t IDS_DELETE_ONE = 110;
constexpr int32_t kLargeThumbnail = 3;
// GetLargeThumbnail requests nothing when both sides of the list picture are below this.
constexpr int kSmallThumbnailSide = 100;

}  // namespace

// ---- open -----------------------------------------------------------------------------------------

// An idle file that is not a picture opens from the file cache: at once when
// the cached copy is whole, else after a download-to-open into the cache.
void CMainWnd::OpenFromCache(int index, const std::u16string& cloud_path) {
  FileItemData* d = ItemData(index);
  std::u16string copy = CachedCopyPath(cloud_path);
  // A copy path equal to the cache folder itself names no file, so there is nothing to open or
  // fetch.
  if (!d || copy.empty() || copy == m_fileCacheFolder) return;
  std::error_code ec;
  const std::filesystem::path local(platform::utf16_to_utf8(copy));
  // Whole means that the size on disk equals the listed one; a partial copy of 10 bytes for a
  // 50-byte file is fetched again. The error code is tested last because file_size sets it too.
  if (std::filesystem::is_regular_file(local, ec) &&
      static_cast<int64_t>(std::filesystem::file_size(local, ec)) == d->size && !ec) {
    OpenLocalFile(cloud_path, copy);
    return;
  }
  // The name can change here, so the folder, the task and the open-after-download entry below must
  // all use this value.
  if (search_mode()) copy = MakeUniqueAgainstQueue({}, copy, this);
  create_directory_tree(m_fileCacheFolder);
  // Room is made before the task is queued; if that fails, the item keeps its state and no
  // download starts.
  if (!MakeCacheRoom(d->size)) return;
  // The copy may lie in a subfolder of the cache, which has to exist as well.
  const size_t slash = copy.rfind(u'/');
  if (slash != std::u16string::npos) create_directory_tree(copy.substr(0, slash));
  bool not_added = false;
  // A negative result and a task that was not added both leave the item as it was, so it does not
  // show as opening with no download behind it.
  if (CTaskFactory::Instance().AddDownload(cloud_path, copy, d->size, true, &not_added) < 0 || not_added) return;
  m_openAfterDownload.insert(copy);
  d->state = ITEM_OPENING;
  m_list->InvalidateItem(index);
  if (m_pane) m_pane->Repaint();
}


// Only the first selected item is opened; with no selection OpenItem gets -1.
void CMainWnd::OnOpen() {
  const std::vector<int> selected = m_list->GetSelectedItems();
  OpenItem(selected.empty() ? -1 : selected.front());
}

void CMainWnd::OnOpenContainingFolder() {
  const std::vector<int> selected = m_list->GetSelectedItems();
  const FileItemData* d = selected.empty() ? nullptr : ItemData(selected.front());
  if (!d || d->cloud_path.empty()) return;
  SetPublicFolderFlag(false);
  // The listing selects the item once the folder is shown.
  m_nameToSelect = LeafName(d->cloud_path);
  Navigate(ParentPath(d->cloud_path), 0, 0);
}

// ---- files opened from the cache at the last run --------------------------------------------------

void CMainWnd::CheckOpenedFiles() {
  SyncDatabase* db = SyncDatabase::instance();
  if (!db) return;
  std::vector<opened_file_row> rows;
  // A failed load returns before the clearing below, so the stored rows stay for another run.
  if (!db->use_store([&](file_record& store) { return store.load_opened_files(&rows); }) || rows.empty()) return;

  // Still open: a process of this user holds the copy open.
  std::vector<bool> open(rows.size());
  // The answers are kept by row number, because the last loop needs them after the store has been
  // cleared.
  for (size_t i = 0; i < rows.size(); ++i) open[i] = HeldOpenByUser(rows[i].local_path);

  CRecordWnd* hub = records();
  for (const opened_file_row& row : rows) {
    int64_t size = 0;
    uint64_t time = 0;
    // A copy that can't be read, or whose time equals the stored one, has no edit to upload.
    if (!get_file_size_and_time(row.local_path, size, time) || static_cast<int64_t>(time) == row.time) continue;
    // Edited while the client was away: it goes back to its cloud path.
    if (!hub) continue;
    bool not_added = false;
    hub->AddRecord(LIST_UPLOADS, MakeTaskRecord(TASK_UPLOAD, -1, row.cloud_path, row.local_path, size), true,
                   &not_added);
  }

  // Clearing comes before the loop that saves the rows still open; the other way round it would
  // wipe them again.
  db->use_store([](file_record& store) { return store.clear_opened_files(); });
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!open[i]) continue;
    const opened_file_row& row = rows[i];
    // Paths that differ only in case count as the same file, so it is listed once.
    const bool listed = std::any_of(m_openedCacheFiles.begin(), m_openedCacheFiles.end(),
                                    [&](const std::u16string& p) { return EqualNoCase(p, row.cloud_path); });
    if (!listed) m_openedCacheFiles.push_back(row.cloud_path);
    SaveOpenedFileRow(row.cloud_path, row.local_path, row.file_size, row.time);
  }
}

// ---- the picture viewer's services ----------------------------------------------------------------

namespace {

// The listed item of a picture the viewer names: by path in search mode,
// else by name.
int viewer_item(const CMainWnd& wnd, const std::u16string& path) {
  return wnd.search_mode() ? wnd.FindItemByPath(path) : wnd.FindItemByName(LeafName(path), -1);
}

}  // namespace

// The scan includes start and stops at either end of the list without wrapping. A start outside
// the list, such as -1 when the first item has no predecessor, gives an empty path and sets *index
// to -1. Pictures being deleted are passed over.
std::u16string CMainWnd::FindImageFrom(int start, bool forward, int* index) {
  const int count = m_list ? m_list->GetItemCount() : 0;
  for (int i = start; i >= 0 && i < count; i += forward ? 1 : -1) {
    const FileItemData* d = ItemData(i);
    if (d && d->kind == KIND_PICTURE && d->state != ITEM_DELETING) {
      if (index) *index = i;
      return ItemPath(i);
    }
  }
  if (index) *index = -1;
  return {};
}

// Starting one item before the current picture keeps the search from returning that picture
// itself. The current one may already be marked as deleting: its state is not looked at, so the
// viewer can still step on from it.
std::u16string CMainWnd::PrevImagePath(const std::u16string& path) {
  const int at = viewer_item(*this, path);
  if (at < 0) return {};
  int found = -1;
  return FindImageFrom(at - 1, false, &found);
}

std::u16string CMainWnd::NextImagePath(const std::u16string& path) {
  const int at = viewer_item(*this, path);
  if (at < 0) return {};
  int found = -1;
  return FindImageFrom(at + 1, true, &found);
}

bool CMainWnd::DeleteFileByPath(const std::u16string& path) {
  const int index = viewer_item(*this, path);
  FileItemData* d = ItemData(index);
  if (!d) return false;
  // A busy item first goes through its own button handler. The item is then fetched again, as the
  // pointer from before the call is not relied on.
  if (d->state == ITEM_DOWNLOADING || d->state == ITEM_OPENING) {
    OnItemButtonClick(kMainListId, 0, index);
    d = ItemData(index);
    if (!d) return false;
  }
  // Only an idle item can be deleted, so one that is still busy after the click is refused and no
  // task is added.
  if (d->state != ITEM_IDLE) return false;
  CTaskFactory::Instance().AddDelete(path);
  d->state = ITEM_DELETING;
  m_list->InvalidateItem(index);
  return true;
}

void CMainWnd::DownloadFileByPath(const std::u16string& path) {
  const FileItemData* d = ItemData(viewer_item(*this, path));
  if (!d) return;
  // Without a local path for this name nothing is queued.
  const std::optional<std::u16string> local = LocalPathUnder(m_downloadFolder, LeafName(path));
  if (!local) return;
  create_directory_tree(m_downloadFolder);
  // A file of that name stays: the download takes a free name.
  bool not_added = false;
  CTaskFactory::Instance().AddDownload(path, MakeUniqueLocalPath(*local), d->size, false, &not_added);
}

// The result is filled in steps, and each early return hands back what is known so far: nothing
// for an item that is no picture, the list picture alone when the tree lacks the path, and hash
// and file name even when request is false.
large_thumbnail CMainWnd::GetLargeThumbnail(const std::u16string& path, bool request) {
  large_thumbnail out;
  const int index = viewer_item(*this, path);
  const FileItemData* d = ItemData(index);
  if (!d || d->kind != KIND_PICTURE || d->state == ITEM_DELETING) return out;
  out.list_image = GetItemThumbnail(index);
  comp_tree_ex* tree = comp_tree_ex::instance();
  tree_entry node;
  if (!tree || !tree->copy_node(path, node)) return out;
  out.hash = node.item.sha1;
  out.file = ThumbnailFileName(m_fileCacheFolder, node.item.sha1, u".xl");
  if (out.file.empty() || !request) return out;
  // Both sides must be below the limit: 99 by 40 is small and requests nothing, while 120 by 90
  // goes on. A missing list picture does not count as small, so the large one is requested.
  const bool small = out.list_image && out.list_image->GetWidth() < kSmallThumbnailSide &&
                     out.list_image->GetHeight() < kSmallThumbnailSide;
  if (small) return out;
  const auto id = static_cast<int64_t>(NextUiRequestId());
  CNimboMgr* mgr = CNimboMgr::Instance();
  // Only requests that were accepted are noted, so that OpenPreview can cancel them when the
  // viewer closes.
  if (mgr && mgr->GetThumbnail(id, path, out.file, kLargeThumbnail)) m_largeRequests.emplace_back(id, path);
  return out;
}

void CMainWnd::OpenPreview(int index) {
  const FileItemData* d = ItemData(index);
  // One viewer at a time: m_preview is set for as long as a dialog is up.
  if (!d || d->kind != KIND_PICTURE || m_preview) return;
  preview_services services;
  services.get_large_thumbnail = [this](const std::u16string& p, bool request) { return GetLargeThumbnail(p, request); };
  services.next_image = [this](const std::u16string& p) { return NextImagePath(p); };
  services.prev_image = [this](const std::u16string& p) { return PrevImagePath(p); };
  services.download = [this](const std::u16string& p) { DownloadFileByPath(p); };
  services.confirm_delete = [this](const std::u16string& name) {
    // The question belongs to the viewer's window while there is one, else to the main window.
    return TiShiMsgBoxIdDetail(IDS_DELETE_ONE, name, 0x20, m_preview ? m_preview->hwnd() : hwnd()) == ui::IDOK;
  };
  services.delete_file = [this](const std::u16string& p) { return DeleteFileByPath(p); };
  // The list's tip would stay above the viewer.
  m_list->GetToolTip().pop();
  CPreViewDlg dlg(ItemPath(index), GetItemThumbnail(index), hwnd(), std::move(services));
  // This points at a local object, so it is valid only until DoModal returns and is reset right
  // after.
  m_preview = &dlg;
  dlg.DoModal();
  m_preview = nullptr;
  // Large pictures still on their way are not needed any more.
  if (CNimboMgr* mgr = CNimboMgr::Instance())
    for (const auto& [id, path] : m_largeRequests) mgr->CancelTask(id, 0);
  // Emptied so that the next viewer does not cancel these ids a second time.
  m_largeRequests.clear();
}

}  // namespace client
