// Transfer progress and task results on the main window's items, and the
// transfer pane's calls into the window.
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "client/app/app_log.h"
#include "client/app/logic_events.h"
#include "client/app/nimbo_mgr.h"
#include "client/base/client_records.h"
#include "client/base/cloud_path.h"
#include "client/base/public_share_folders.h"
#include "client/base/support.h"
#include "client/base/sync_database.h"
#include "client/base/texts.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/speed_tracker.h"
#include "client/transfer/task_record.h"
#include "client/tree/comp_tree_ex.h"
#include "client/views/tishi.h"
#include "platform/text.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"
#include "platform/ui/shell.h"

namespace client {

namespace {

// Takes the progress and result messages of tasks, finds each task's record by id and carries the
// news on to the list items, the speed tracker and the byte totals that all transfers share. A
// result first corrects the totals, then goes to the hub, and only then do the record's new values
// drive the follow-up work and the item's state; the record is released last. When the path lies
// deeper than the shown folder, the folder item above it takes a state worked out from the
// remaining records. Pausing, requeueing and cancelling change the records first and the items
// afterwards, for the same reason.
constexpr int kErrorNotFound = 40403;
constexpr int kErrorNameExists = 40302;
// Set by AdjustTaskError in place of the reported error when the failed upload came from the
// cached copy of its own cloud path.
constexpr int kErrorEditedCacheCopy = 70001;

bool contains_no_case(const std::u16string& text, const std::u16string& part) { return FindNoCase(text, part) >= 0; }

// `path` lies below `folder` ("." holds everything).
bool lies_below(const std::u16string& path, const std::u16string& folder) {
  if (folder == u".") return true;
  // The separator must stand right after the folder's length, so "docs2\a" is not below "docs",
  // and a folder is not below itself. The size test comes first because it guards the index.
  return path.size() > folder.size() && path[folder.size()] == u'\\' &&
         EqualNoCase(path.substr(0, folder.size()), folder);
}

// A range test on the enum's order: the transfer kinds must stay adjacent, from TASK_UPLOAD to
// TASK_DOWNLOAD_TO_OPEN.
bool is_transfer_kind(int kind) { return kind >= TASK_UPLOAD && kind <= TASK_DOWNLOAD_TO_OPEN; }

std::u16string extension_of(const std::u16string& name) {
  // The last dot counts and stays in the result: "a.tar.gz" gives ".gz", a name without a dot
  // gives an empty string.
  const size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? std::u16string() : name.substr(dot);
}

// The tree node's folder hash goes, so that the folder is listed afresh.
void forget_folder_hash(const std::u16string& folder) {
  comp_tree_ex* tree = comp_tree_ex::instance();
  if (!tree) return;
  // Held until the function returns, since the node pointer is used after the lookup.
  auto lock = tree->lock();
  if (comp_tree_node* node = tree->find(folder)) node->hash.clear();
}

// A program, a script or a desktop entry: opening it by its kind would run it.
bool runs_when_opened(const std::u16string& local_path) {
  const std::string path = platform::utf16_to_utf8(local_path);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  // One execute bit is enough, whether it is the owner's, the group's or the others'.
  if (S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return true;
  if (EqualNoCase(extension_of(LeafName(local_path)), u".desktop")) return true;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char head[2] = {};
    // A script is recognised by its "#!" even without an execute bit; the count keeps files
    // shorter than two bytes out of the comparison.
    const size_t n = fread(head, 1, 2, f);
    fclose(f);
    if (n == 2 && head[0] == '#' && head[1] == '!') return true;
  }
  return false;
}

}  // namespace

// ---- lookups --------------------------------------------------------------------------------------

int CMainWnd::IsShownFolder(const std::u16string& path) const {
  // Results: -1 during a search, 1 for a path directly in the shown folder, 2 for one deeper down,
  // 0 for one elsewhere. With "docs" shown, "docs\a.txt" gives 1 and "docs\sub\a.txt" gives 2.
  if (search_mode()) return -1;
  const std::u16string shown = ShownFolder();
  if (EqualNoCase(ParentPath(path), shown)) return 1;
  if (shown != u"." && lies_below(path, shown)) return 2;
  // The root has no name to compare as a prefix, so a separator in the path is what tells that it
  // lies deeper.
  if (shown == u"." && path.find(u'\\') != std::u16string::npos) return 2;
  return 0;
}

// Search results come from many folders and need the whole path; in a folder the name is enough
// once the parent is known to be the shown one. Callers hand a -1 straight to ItemData and test
// the pointer they get.
int CMainWnd::FindVisibleItem(const std::u16string& path) const {
  if (!m_list) return -1;
  if (search_mode()) return FindItemByPath(path);
  if (EqualNoCase(ParentPath(path), ShownFolder())) return FindItemByName(LeafName(path), -1);
  return -1;
}

// ---- progress -------------------------------------------------------------------------------------

ui::LRESULT CMainWnd::OnTaskProgress(ui::WPARAM, ui::LPARAM lp) {
  // The message's ownership arrives with lp, so every return frees it.
  std::unique_ptr<TaskProgressMsg> msg(reinterpret_cast<TaskProgressMsg*>(lp));
  if (!msg) return 0;
  // A negative count is taken as 0 and an unknown total gives 0. The division rounds down: 3 of
  // 200 bytes make 1 percent.
  int percent = msg->total > 0 ? static_cast<int>(static_cast<uint64_t>(std::max<int64_t>(msg->done, 0)) * 100 /
                                                  static_cast<uint64_t>(msg->total))
                               : 0;
  // At least 1, so that an item's percent of 0 still means that no progress has arrived; the
  // repaint test at the end depends on it.
  if (percent == 0) percent = 1;
  if (percent > 100) percent = 100;
  const int64_t id = msg->task_id;
  const int64_t done = msg->done;
  msg.reset();

  CRecordWnd* hub = records();
  TaskRecord* r = hub ? hub->FindRecord(id) : nullptr;
  if (!r) return 0;
  transfer_byte_totals& totals = TransferByteTotals();
  if (done < r->bytes_done) {
    // The transfer started again from an earlier point.
    AddClamped(totals.done, -r->bytes_done);
    // With the base back at 0 the steps below add the new count in full. If 500 bytes were counted
    // and 200 are reported, the totals lose 500 and then gain 200.
    r->bytes_done = 0;
    GetSpeedTracker().Reset(id);
  }
  // Reports are cumulative, so only the difference counts: 800 after 500 adds 300. This has to
  // happen before bytes_done is overwritten.
  GetSpeedTracker().AddBytes(id, done - r->bytes_done);
  AddClamped(totals.done, done - r->bytes_done);
  if (totals.queued != 0) UpdateTotalProgress();
  r->bytes_done = done;
  // The percentage never falls here, even when the transfer went back and bytes_done did.
  r->progress_or_error = std::max(r->progress_or_error, percent);

  if (r->kind < TASK_UPLOAD || r->kind > TASK_CREATE_FOLDER) return 0;
  const std::u16string& path = r->cloud_path();
  // A name without the keyword is not among the search results, which saves walking the list on
  // every report.
  if (search_mode() && !contains_no_case(LeafName(path), m_address->keyword)) return 0;
  const int index = FindVisibleItem(path);
  FileItemData* d = ItemData(index);
  if (!d) return 0;
  d->state = r->kind == TASK_DOWNLOAD ? ITEM_DOWNLOADING : r->kind == TASK_DOWNLOAD_TO_OPEN ? ITEM_OPENING
                                                                                           : ITEM_UPLOADING;
  const uint8_t previous = d->percent;
  d->percent = static_cast<uint8_t>(std::max<int>(d->percent, percent));
  // In details mode only the first report repaints the item from here; in the other modes each one
  // does.
  if (!m_list->IsDetailsMode() || previous == 0) m_list->InvalidateItem(index);
  return 0;
}

// ---- results --------------------------------------------------------------------------------------

ui::LRESULT CMainWnd::OnTaskState(ui::WPARAM, ui::LPARAM lp) {
  std::unique_ptr<TaskStateMsg> msg(reinterpret_cast<TaskStateMsg*>(lp));
  if (!msg) return 0;
  CRecordWnd* hub = records();
  TaskRecord* r = hub ? hub->FindRecord(msg->task_id) : nullptr;
  if (!r) return 0;

  // Decided from the message, before the hub handles it, and acted on at the very end.
  bool release = true;
  if (msg->failed || msg->error != 0) {
    // Failed folder creations and transfers stay for a retry.
    if (r->kind == TASK_CREATE_FOLDER || is_transfer_kind(msg->kind)) release = false;
  }

  transfer_byte_totals& totals = TransferByteTotals();
  // bytes_done is what the progress reports have added so far. An error takes the size and those
  // bytes out again; a success adds the remainder, so 900 counted of 1000 adds 100.
  if (is_transfer_kind(r->kind)) {
    if (msg->error != 0) {
      AddClamped(totals.queued, -r->item.size);
      AddClamped(totals.done, -r->bytes_done);
    } else {
      AddClamped(totals.done, r->item.size - r->bytes_done);
    }
    UpdateTotalProgress();
    // Once everything queued is done, the counters start from zero again, but only after the
    // finished state has been passed to the progress display.
    if (totals.done == totals.queued && r->kind == TASK_DOWNLOAD_TO_OPEN) totals = transfer_byte_totals{};
  }

  // The hub is only lent the message, which is freed right after. From here on progress_or_error
  // is read as the result, where 0 means success.
  hub->OnTaskState(msg.get());
  msg.reset();

  const bool failed = r->progress_or_error != 0;
  if (failed) {
    // Logged before AdjustTaskError, which may replace the error code.
    AddDebugRow(r->task_id, r->progress_or_error, r->cloud_path(), r->second_path());
    AdjustTaskError(r);
  } else {
    OnTaskSucceeded(r);
  }

  const int kind = r->kind;
  // Rename, move and copy end at the second path, so that is where the item is looked for. The
  // range test relies on these kinds being adjacent in the enum.
  const std::u16string& path = kind >= TASK_RENAME && kind <= TASK_COPY ? r->second_path() : r->cloud_path();
  if (RefreshAffectedItem(ShownFolder(), path, kind)) {
    // A renamed item shows its new name already; a search result keeps its
    // old cloud path until the rename is done.
    int index = kind == TASK_RENAME && search_mode() ? FindItemByPath(r->cloud_path()) : FindVisibleItem(path);
    // A 0 from OnRenameFinished means the row is gone or back in editing, so the index must not be
    // used any further.
    if (kind == TASK_RENAME && index >= 0 && OnRenameFinished(r, index) == 0) index = -1;
    if (FileItemData* d = ItemData(index)) {
      // The item's state, not the record's kind, picks the handler. Handlers may delete the row,
      // so d is not used after they return.
      if (d->state == ITEM_DELETING) {
        OnDeleteItemDone(r, index);
      } else if (d->state == ITEM_CREATING) {
        OnCreateFolderItemDone(r, index);
      } else {
        m_list->GetItem(index)->m_state &= ~LIST_ITEM_GREY_ICON;
        if (!failed) {
          OnTransferItemDone(r, index);
          m_list->InvalidateItem(index);
        } else if (kind == TASK_UPLOAD) {
          d->state = ITEM_FAILED;
          // A failed folder keeps its row as failed. A file's row may be removed, and it is
          // repainted only if it stayed.
          if (r->item.is_folder) m_list->InvalidateItem(index);
          else if (RemoveFailedUploadItem(index)) m_list->InvalidateItem(index);
        } else {
          d->state = ITEM_IDLE;
          m_list->InvalidateItem(index);
        }
      }
    }
  }
  // This comes last because path refers to a string held by the record. The record is given back
  // only if the window still has the hub it came from.
  if (release && hub == records()) hub->ReleaseRecord(r);
  return 0;
}

// Returns nonzero when the caller should go on to look for the path's own item. For a path deeper
// than the shown folder it updates the folder item above it and returns 0, and for one outside it
// just returns 0.
int CMainWnd::RefreshAffectedItem(const std::u16string& shown, const std::u16string& path, int kind) {
  if (!search_mode()) {
    const bool direct = EqualNoCase(ParentPath(path), shown);
    if (direct || lies_below(path, shown)) {
      if (direct || path.find(u'\\') == std::u16string::npos) return 1;
      UpdateFolderItemState(shown, path, kind);
      return 0;
    }
    return 0;
  }
  if (kind == TASK_RENAME) return 1;
  // Folder results above the path are updated even when the path has a result of its own, which
  // then makes the answer 1.
  const int updated = UpdateSearchItemStates(path, kind);
  return FindItemByPath(path) < 0 ? updated : 1;
}

namespace {

// The state a folder item takes from the records below it; -1: unchanged.
int folder_state_from_records(const CRecordWnd& hub, const std::u16string& folder, int kind, uint8_t current,
                              bool* clear_grey) {
  *clear_grey = false;
  int32_t only_failed = 0;
  const bool downloads = kind == TASK_DOWNLOAD || kind == TASK_DOWNLOAD_TO_OPEN;
  bool any = false;
  if (downloads) {
    // Both flags start as 1 so that a download kind without records does not sway the combined
    // answer.
    int32_t failed3 = 1, failed4 = 1;
    const bool d3 = hub.HasTaskUnder(folder, TASK_DOWNLOAD, &failed3);
    const bool d4 = hub.HasTaskUnder(folder, TASK_DOWNLOAD_TO_OPEN, &failed4);
    any = d3 || d4;
    // Only failures remain if that holds for each kind that was found. Failed plain downloads next
    // to a running TASK_DOWNLOAD_TO_OPEN give 0, and the folder stays at downloading.
    only_failed = (d3 ? failed3 : 1) && (d4 ? failed4 : 1);
  } else {
    any = hub.HasTaskUnder(folder, TASK_UPLOAD, &only_failed);
  }
  // With no records left the folder returns to idle; one that is idle already is reported as
  // unchanged.
  if (!any) {
    *clear_grey = current != ITEM_IDLE;
    return current != ITEM_IDLE ? ITEM_IDLE : -1;
  }
  // Downloads that have all failed leave the folder idle, while failed uploads below mark it as
  // failed.
  if (downloads) return only_failed ? ITEM_IDLE : ITEM_DOWNLOADING;
  if (only_failed) {
    *clear_grey = true;
    return ITEM_FAILED;
  }
  // A folder still being created keeps that state, because OnTaskState uses it to send the
  // creation's result to OnCreateFolderItemDone.
  return current == ITEM_CREATING ? -1 : ITEM_UPLOADING;
}

}  // namespace

void CMainWnd::UpdateFolderItemState(const std::u16string& shown, const std::u16string& path, int kind) {
  CRecordWnd* hub = records();
  if (!hub) return;
  // With "docs" shown and "docs\a\b.txt" as the path, the prefix is "docs\", the rest "a\b.txt"
  // and the item "a"; the records are then looked up below "docs\a". At the root the prefix is
  // empty.
  const std::u16string prefix = shown == u"." ? std::u16string() : shown + u"\\";
  // The minimum keeps substr from throwing when the path is shorter than the prefix.
  const std::u16string rest = path.substr(std::min(prefix.size(), path.size()));
  const std::u16string first = rest.substr(0, rest.find(u'\\'));
  const int index = FindItemByName(first, -1);
  FileItemData* d = ItemData(index);
  if (!d || d->kind != KIND_FOLDER) return;
  bool clear_grey = false;
  const int state = folder_state_from_records(*hub, prefix + first, kind, d->state, &clear_grey);
  if (state >= 0) d->state = static_cast<uint8_t>(state);
  if (clear_grey) m_list->GetItem(index)->m_state &= ~LIST_ITEM_GREY_ICON;
  m_list->InvalidateItem(index);
}

// Several results can lie above one path, such as "docs" and "docs\a" for "docs\a\b.txt", so the
// whole list is walked. The return value is a flag, not the number of items changed.
int CMainWnd::UpdateSearchItemStates(const std::u16string& path, int kind) {
  CRecordWnd* hub = records();
  if (!hub) return 0;
  const std::u16string folder = ParentPath(path);
  int changed = 0;
  for (int i = 0; i < m_list->GetItemCount(); ++i) {
    FileItemData* d = ItemData(i);
    if (!d || d->kind != KIND_FOLDER || d->cloud_path.empty()) continue;
    // Folders above the path: the path's folder is one of them or lies below one.
    if (!EqualNoCase(d->cloud_path, folder) && !lies_below(folder, d->cloud_path)) continue;
    bool clear_grey = false;
    const int state = folder_state_from_records(*hub, d->cloud_path, kind, d->state, &clear_grey);
    if (state >= 0) d->state = static_cast<uint8_t>(state);
    if (clear_grey) m_list->GetItem(i)->m_state &= ~LIST_ITEM_GREY_ICON;
    m_list->InvalidateItem(i);
    ++changed;
  }
  return changed > 0 ? 1 : 0;
}

// A rename onto a taken name is explained by a tip and keeps its error code.
void CMainWnd::AdjustTaskError(TaskRecord* r) {
  if (r->kind == TASK_RENAME && r->progress_or_error == kErrorNameExists) {
    ShowTiShiTip(ui::load_string(1111), false, false);
    return;
  }
  if (r->kind == TASK_UPLOAD && r->local_path() == CachedCopyPath(r->cloud_path()))
    r->progress_or_error = kErrorEditedCacheCopy;
}

void CMainWnd::OnTaskSucceeded(TaskRecord* r) {
  switch (r->kind) {
    case TASK_UPLOAD: {
      const std::u16string& path = r->cloud_path();
      // Only files opened from the cache have a row to refresh; it takes the local file's present
      // size and time, and is left alone if those cannot be read.
      if (std::find(m_openedCacheFiles.begin(), m_openedCacheFiles.end(), path) == m_openedCacheFiles.end()) break;
      int64_t size = 0;
      uint64_t time = 0;
      if (get_file_size_and_time(r->local_path(), size, time))
        SaveOpenedFileRow(path, r->local_path(), size, static_cast<int64_t>(time));
      break;
    }
    case TASK_DOWNLOAD:
    case TASK_DOWNLOAD_TO_OPEN: OpenAfterDownload(r); break;
    case TASK_MOVE:
    case TASK_COPY: OnMoveCopyDone(r); break;
    default: break;
  }
}

void CMainWnd::OpenAfterDownload(TaskRecord* r) {
  auto it = m_openAfterDownload.find(r->local_path());
  if (it == m_openAfterDownload.end()) return;
  // Erased before opening, so that one request opens the file once.
  m_openAfterDownload.erase(it);
  OpenLocalFile(r->cloud_path(), r->local_path());
}

void CMainWnd::OnMoveCopyDone(TaskRecord* r) {
  const std::u16string& source = r->cloud_path();
  const std::u16string& destination = r->second_path();
  const bool search = search_mode();
  // The new item appears if its folder is shown or, in a search, if its name contains the keyword.
  if (search || EqualNoCase(ParentPath(destination), ShownFolder())) {
    const std::u16string name = LeafName(source);
    if (!search || contains_no_case(name, m_address->keyword)) {
      const std::u16string now = format_local_now();
      const int index = r->item.is_folder
                            ? InsertFolderItem(name, now, u"", 0, search, ITEM_IDLE, 0, false)
                            : InsertFileItem(name, now, r->item.size, u"", 0, search, ITEM_IDLE, 0, 0, false);
      if (FileItemData* d = ItemData(index)) {
        m_list->Relayout();
        if (d->kind == KIND_PICTURE) RequestNewPictureThumbnail(destination);
        if (search) {
          const std::u16string parent = ParentPath(destination);
          const std::u16string location = parent == u"." ? ui::load_string(150) : parent;
          // In search mode the location is the last column but one, and the root is shown by a
          // text instead of ".".
          m_list->SetSubItemText(index, m_list->GetHeaderColumnCount() - 2, &location);
          // A search result is found by its cloud path, so the new item needs one before later
          // results can reach it.
          d->cloud_path = destination;
        }
        if (m_publicFolder) d->share = 1;
        if (m_list->GetItemCount() == 1) m_list->Invalidate();
        else m_list->InvalidateItem(index);
        UpdateStatusText(false);
      }
    }
  }
  // The source row is not deleted here; its path is queued in m_deletedPaths, and only if the row
  // is in view.
  if (r->kind == TASK_MOVE && FindVisibleItem(source) >= 0) {
    m_deletedPaths.push_back(source);
    if (r->item.is_folder) public_share_folders::instance().erase(source);
  }
}

void CMainWnd::OnDeleteItemDone(TaskRecord* r, int index) {
  FileItemData* d = ItemData(index);
  if (!d) return;
  if (r->progress_or_error != 0) {
    d->state = ITEM_IDLE;
    m_list->GetItem(index)->m_state &= ~LIST_ITEM_GREY_ICON;
    m_list->InvalidateItem(index);
    // The item is already gone from the service, so the listing is out of date. The hash is
    // cleared before the refresh is posted, and the refresh runs after this handler has returned.
    if (r->progress_or_error == kErrorNotFound) {
      if (!search_mode()) forget_folder_hash(ShownFolder());
      ui::post_message(hwnd(), ui::WM_COMMAND, IDM_REFRESH, 0);
    }
    return;
  }
  if (m_preview) m_preview->OnFileDeleted(r->cloud_path());
  // As with a move, the row itself stays for now and only its path is queued.
  m_deletedPaths.push_back(r->cloud_path());
  if (d->kind == KIND_FOLDER && d->share == 1) public_share_folders::instance().erase(r->cloud_path());
}

void CMainWnd::OnCreateFolderItemDone(TaskRecord* r, int index) {
  FileItemData* d = ItemData(index);
  CRecordWnd* hub = records();
  if (!d || !hub) return;
  const bool failed = r->progress_or_error != 0;
  int32_t only_failed = 0;
  // Uploads waiting below the folder decide its state: one failed creation, or nothing but failed
  // uploads, marks it as failed, and otherwise it goes on as uploading.
  if (hub->HasTaskUnder(r->cloud_path(), TASK_UPLOAD, &only_failed)) {
    if (only_failed || failed) {
      d->state = ITEM_FAILED;
    } else {
      d->state = ITEM_UPLOADING;
      m_list->GetItem(index)->m_state &= ~LIST_ITEM_GREY_ICON;
    }
  } else if (failed) {
    // A failed creation with nothing to upload below it leaves no trace: the row goes first, then
    // the record. The record is not used after RemoveRecordTree, and OnTaskState does not release
    // a failed creation.
    m_list->DeleteItem(index);
    m_list->Relayout();
    m_list->Invalidate();
    UpdateStatusText(false);
    hub->RemoveFailedFolder(r);
    hub->RemoveRecordTree(r);
    ui::post_message(hwnd(), WM_TRANSFERS_FINISHED, 0, 1);
    return;
  } else {
    m_list->GetItem(index)->m_state &= ~LIST_ITEM_GREY_ICON;
    d->state = ITEM_IDLE;
    if (m_publicFolder) d->share = 1;
  }
  m_list->InvalidateItem(index);
}

void CMainWnd::OnTransferItemDone(TaskRecord* r, int index) {
  FileItemData* d = ItemData(index);
  if (!d) return;
  if (r->kind == TASK_UPLOAD) {
    d->existed = 1;  // on the service now: a cancel later never removes it
    if (d->kind == KIND_PICTURE) RequestNewPictureThumbnail(r->cloud_path());
    d->size = r->item.size;
    d->mtime = r->item.modify_time;
    const std::u16string size_text = format_size_text(d->size, false);
    m_list->SetSubItemText(index, 1, &size_text);
    m_list->SetSubItemText(index, 2, &d->mtime);
    UpdateStatusText(false);
  }
  // A folder creation has no progress to complete and keeps the item's state.
  if (r->kind != TASK_CREATE_FOLDER) {
    d->state = ITEM_IDLE;
    d->percent = 100;
  }
  // New content in a public folder is shared as well, and the parent's cleared hash makes the next
  // listing fetch it.
  if ((r->kind == TASK_UPLOAD || r->kind == TASK_CREATE_FOLDER) && !search_mode() && m_publicFolder) {
    d->share = 1;
    forget_folder_hash(ParentPath(r->cloud_path()));
  }
}

// Returns true if the row stays. An item that was on the service before this upload is still there
// and turns idle; one that never got there is removed.
bool CMainWnd::RemoveFailedUploadItem(int index) {
  FileItemData* d = ItemData(index);
  if (!d) return false;
  if (d->existed) {
    d->state = ITEM_IDLE;
    return true;
  }
  m_list->DeleteItem(index);
  m_list->Relayout();
  m_list->Invalidate();
  UpdateStatusText(false);
  return false;
}

// Returns 1 if the row can still be used at this index, and 0 if it was removed, is being edited
// again or has no data.
int CMainWnd::OnRenameFinished(TaskRecord* r, int index) {
  FileItemData* d = ItemData(index);
  if (!d) return 0;
  const std::u16string& old_path = r->cloud_path();
  const std::u16string& new_path = r->second_path();
  if (r->progress_or_error != 0) {
    const std::u16string old_name = LeafName(old_path);
    // The list already shows the new name, so a failure has to put the old one back.
    m_list->SetItemText(index, &old_name);
    UpdateStatusText(false);
    // An item still being created has its name opened for editing again, so that another one can
    // be entered.
    if (d->state == ITEM_CREATING) {
      m_list->BeginRename(index);
      return 0;
    }
    if (r->progress_or_error == kErrorNotFound) ui::post_message(hwnd(), ui::WM_COMMAND, IDM_REFRESH, 0);
    return 1;
  }
  const std::u16string new_name = LeafName(new_path);
  if (d->kind == KIND_PICTURE) {
    if (m_thumbs) m_thumbs->Rename(old_path, new_path);
  } else if (d->kind == KIND_FOLDER) {
    // The argument order differs between these two calls: the share list takes the new path first,
    // the history the old one.
    if (d->share == 1) public_share_folders::instance().rename(new_path, old_path);
    m_history.RenamePath(old_path, new_path);
  } else if (!EqualNoCase(extension_of(LeafName(old_path)), extension_of(new_name))) {
    m_list->GetItem(index)->m_imageIndex = GetIconIndex(new_name, false);
  }
  if (comp_tree_ex* tree = comp_tree_ex::instance()) {
    tree_entry node;
    // The modification time changes only if the tree has the new path with a time set; otherwise
    // the old one stays on show.
    if (tree->copy_node(new_path, node) && !node.item.modify_time.empty()) {
      d->mtime = node.item.modify_time;
      m_list->SetSubItemText(index, 2, &d->mtime);
      UpdateStatusText(false);
    }
  }
  if (search_mode()) {
    d->cloud_path = new_path;
    // Renaming "report.txt" to "notes.txt" in a search for "rep" takes the item out of the
    // results.
    if (!contains_no_case(new_name, m_address->keyword)) {
      m_list->DeleteItem(index);
      m_list->Relayout();
      m_list->Invalidate();
      UpdateStatusText(false);
      return 0;
    }
  }
  m_list->InvalidateItem(index);
  return 1;
}

void CMainWnd::OpenLocalFile(const std::u16string& cloud_path, const std::u16string& local_path) {
  // What would run as a program is offered to the chooser instead of started.
  const bool opened = !runs_when_opened(local_path) && ui::shell_open(local_path);
  if (!opened) ui::shell_open_with(hwnd(), local_path, LeafName(local_path));
  // The opened-files row is first written when a path joins the list; opening the same file again
  // adds nothing.
  if (std::find(m_openedCacheFiles.begin(), m_openedCacheFiles.end(), cloud_path) != m_openedCacheFiles.end()) return;
  m_openedCacheFiles.push_back(cloud_path);
  int64_t size = 0;
  uint64_t time = 0;
  get_file_size_and_time(local_path, size, time);
  SaveOpenedFileRow(cloud_path, local_path, size, static_cast<int64_t>(time));
}

// ---- cancelling -----------------------------------------------------------------------------------

void CMainWnd::CancelRecords(const std::vector<int64_t>& ids) {
  CRecordWnd* hub = records();
  transfer_byte_totals& totals = TransferByteTotals();
  for (const int64_t id : ids) {
    // The stored task goes first, whether or not the manager then cancels the running one.
    if (SyncDatabase* db = SyncDatabase::instance())
      db->use_store([&](file_record& store) { return store.delete_task_info(id); });
    CNimboMgr* mgr = CNimboMgr::Instance();
    if (!mgr || !mgr->CancelTask(id, 1)) continue;
    TaskRecord* r = hub ? hub->FindRecord(id) : nullptr;
    if (!r) continue;
    // A failed transfer already gave its bytes back in OnTaskState, and taking them out again
    // would count them twice.
    if (r->status() != TASK_FAILED) {
      AddClamped(totals.queued, -r->item.size);
      AddClamped(totals.done, -r->bytes_done);
      if (totals.queued == totals.done) totals = transfer_byte_totals{};
    }
    if (r->kind == TASK_CREATE_FOLDER) {
      hub->RemoveRecordTree(r);
    } else {
      // Read before RemoveRecord, after which a transfer's record must not be touched.
      const bool transfer = is_transfer_kind(r->kind);
      hub->RemoveRecord(id);
      // A transfer went with its pane row; an operation is released here.
      if (!transfer) hub->ReleaseRecord(r);
    }
  }
  UpdateTotalProgress();
}

// ---- the transfer pane's calls ---------------------------------------------------------------------

void CMainWnd::CancelTaskByPath(const std::u16string& path, int kind) {
  // A busy item in view is cancelled just as if its own button had been clicked; for the rest, the
  // records are collected by path. Either way the folder items above are brought up to date
  // afterwards.
  const int index = FindVisibleItem(path);
  const FileItemData* d = ItemData(index);
  if (d && d->state != ITEM_IDLE) {
    OnItemButtonClick(kMainListId, 0, index);
  } else if (CRecordWnd* hub = records()) {
    std::vector<int64_t> ids;
    hub->CollectByPath(kind, path, ids);
    CancelRecords(ids);
  }
  if (search_mode()) UpdateSearchItemStates(path, kind);
  else if (IsShownFolder(path) == 2) UpdateFolderItemState(ShownFolder(), path, kind);
}

void CMainWnd::OnTaskRequeued(TaskRecord* record) {
  CRecordWnd* hub = records();
  if (!record || !hub) return;
  // The hub comes first because the folder states below are worked out from its records.
  hub->RequeueRecord(record);
  const std::u16string& path = record->cloud_path();
  const bool upload = record->kind == TASK_UPLOAD;
  if (search_mode()) {
    const int index = FindItemByPath(path);
    if (FileItemData* d = ItemData(index)) {
      d->state = upload ? ITEM_UPLOADING : ITEM_DOWNLOADING;
      m_list->InvalidateItem(index);
    } else {
      UpdateSearchItemStates(path, record->kind);
    }
    return;
  }
  const int where = IsShownFolder(path);
  if (where == 2) {
    UpdateFolderItemState(ShownFolder(), path, record->kind);
    return;
  }
  if (where != 1) return;
  int index = FindItemByName(LeafName(path), -1);
  if (upload) {
    // RemoveFailedUploadItem may have taken the row away when the upload failed, so it is inserted
    // again.
    if (index < 0) {
      index = InsertFileItem(LeafName(path), record->item.modify_time, record->item.size, u"", 0, true,
                             ITEM_UPLOADING, 0, 0, true);
    } else if (FileItemData* d = ItemData(index)) {
      // The row was still there, so it is marked as existing and a further failure will not remove
      // it.
      d->existed = 1;
      d->state = ITEM_UPLOADING;
    }
    if (index >= 0) {
      m_list->GetItem(index)->m_state |= LIST_ITEM_GREY_ICON;
      m_list->InvalidateItem(index);
    }
  } else if (FileItemData* d = ItemData(index)) {
    d->state = ITEM_DOWNLOADING;
    m_list->InvalidateItem(index);
  } else if (record->kind == TASK_DOWNLOAD || record->kind == TASK_DOWNLOAD_TO_OPEN) {
    TiShiMsgBoxId(1081, 0x2000030, hwnd());
  }
}

void CMainWnd::OnTaskPaused(TaskRecord* record) {
  CRecordWnd* hub = records();
  if (!record || !hub) return;
  hub->PauseRecord(record);
  const int index = FindVisibleItem(record->cloud_path());
  if (FileItemData* d = ItemData(index)) {
    d->state = ITEM_PAUSED;
    m_list->InvalidateItem(index);
  }
}

void CMainWnd::OnTaskResumed(TaskRecord* record) {
  if (!record) return;
  // Nothing is started here; the record only goes back to waiting and its item shows the matching
  // state.
  record->set_status(TASK_WAITING);
  const int index = FindVisibleItem(record->cloud_path());
  if (FileItemData* d = ItemData(index)) {
    d->state = record->kind == TASK_UPLOAD ? ITEM_UPLOADING
               : record->kind == TASK_DOWNLOAD_TO_OPEN ? ITEM_OPENING
                                                       : ITEM_DOWNLOADING;
    m_list->InvalidateItem(index);
  }
}

void CMainWnd::LocateInCloudFolder(const std::u16string& path) {
  const std::u16string parent = ParentPath(path);
  // The folder is already on show, so a tip takes the place of a new listing.
  if (!search_mode() && ShownFolder() == parent) {
    ShowTiShiTip(ui::load_string(1086), false, true);
    return;
  }
  // The listing selects the item by its name once the folder is shown.
  m_nameToSelect = LeafName(path);
  Navigate(parent, 1, 0);
}

}  // namespace client
