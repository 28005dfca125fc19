// Downloads of cloud items to a local folder: the command, the routine that
// turns items into download records and folder jobs, and the batches the
// folder walks hand back.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "client/app/app_log.h"
#include "client/app/host_binding.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/stat_client.h"
#include "client/base/support.h"
#include "client/base/sync_database.h"
#include "client/base/system_queries.h"
#include "client/mainwnd/clip_entries.h"
#include "client/mainwnd/download_jobs.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"
#include "client/views/tishi.h"
#include "platform/text.h"
#include "platform/ui/resources.h"

namespace client {

ClipEntries g_vClipData;

namespace {

// The limit is inclusive: 5001 selected items pass and 5002 bring up the message.
// DownloadSelection compares its planned files with the same number; folders do not count there.
constexpr size_t kMostItems = 5001;
constexpr uint32_t IDS_TOO_MANY = 107;
constexpr uint32_t IDS_DOWNLOAD = 1009;
constexpr uint32_t IDS_NO_DISK_SPACE = 1096;

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the result is never empty for a
// path with a name in it.
std::u16string local_parent(const std::u16string& local) {
  const size_t slash = local.rfind(u'/');
  if (slash == std::u16string::npos) return u".";
  return slash == 0 ? u"/" : local.substr(0, slash);
}

// `path` equals `folder` or lies below it (local paths).
bool local_below_or_same(const std::u16string& path, const std::u16string& folder) {
  // The separator test keeps "/d/ab" from counting as below "/d/a". Unlike the cloud variant, this
  // comparison minds case.
  return path == folder || (path.size() > folder.size() && path[folder.size()] == u'/' &&
                            path.compare(0, folder.size(), folder) == 0);
}

// `path` equals `folder` or lies below it (service paths, ignoring case).
bool cloud_below_or_same(const std::u16string& path, const std::u16string& folder) {
  // PartBelow has no value when both paths are the same, hence the separate equality test.
  return EqualNoCase(path, folder) || PartBelow(path, folder).has_value();
}

// The first free variant (nothing on disk, and none of `taken` ignoring case).
std::u16string free_local_path(const std::u16string& local, const std::vector<std::u16string>& taken) {
  // Both tests are needed, since a planned download has no file on disk yet. With "/d/a.txt" on
  // disk and "/d/A(1).txt" in `taken`, k = 0 and k = 1 fail and "/d/a(2).txt" is returned.
  for (int k = 0;; ++k) {
    const std::u16string candidate = k == 0 ? local : NumberedLocalPath(local, k);
    // MakeUniqueLocalPath hands its argument back unchanged when nothing is there, so a different
    // result means the place is occupied.
    if (MakeUniqueLocalPath(candidate) != candidate) continue;
    if (std::none_of(taken.begin(), taken.end(), [&](const std::u16string& t) { return EqualNoCase(t, candidate); }))
      return candidate;
  }
}

// Null when no database is bound; callers then leave out the batch calls.
INimboDB* logic_database() {
  nimbo_db_holder* db = bound_database();
  return db ? db->db() : nullptr;
}

}  // namespace

bool CMainWnd::FolderDownloadsBusy() const { return CFolderDownloadJobs::Instance().Busy(); }

// ---- the command ----------------------------------------------------------------------------------

void CMainWnd::OnDownload() {
  stat_client::instance().report_user_event("click", platform::utf16_to_utf8(ui::load_string(IDS_DOWNLOAD)));
  std::u16string target = m_downloadFolder;
  if (target.empty()) return;
  // CreateFolderUnder later opens a folder's parent and fails when it is missing, so the target
  // must exist before the first batch of a walk arrives.
  create_directory_tree(target);
  const std::vector<int> selected = m_list->GetSelectedItems();
  if (selected.size() > kMostItems) {
    TiShiMsgBoxId(IDS_TOO_MANY, 0x30, hwnd());
    return;
  }
  ClipEntries entries;
  const bool search = search_mode();
  entries.bFromSearch = search ? 1 : 0;
  const std::u16string prefix = GetShownFolderPrefix();
  for (int index : selected) {
    const FileItemData* d = ItemData(index);
    if (!d) continue;
    // The three vectors run in parallel: an item adds one element to each, and an item without
    // data adds to none, so index i means the same item in all of them.
    entries.vFolderFlag.push_back(d->kind == KIND_FOLDER ? 1 : 0);
    entries.vSize.push_back(d->kind == KIND_FOLDER ? 0 : d->size);
    // Search hits can come from different folders and bring their own cloud path; otherwise the
    // path is the shown folder's prefix plus the item's text.
    entries.vstrPath.push_back(search && !d->cloud_path.empty() ? d->cloud_path : prefix + m_list->GetItemText(index));
  }
  while (target.size() > 1 && target.back() == u'/') target.pop_back();
  if (DownloadSelection(target, entries) != 0) {
    std::vector<int> sorted = selected;
    std::sort(sorted.begin(), sorted.end());
    StartFlyBall(sorted);
  }
}

// ---- the routine ----------------------------------------------------------------------------------

int CMainWnd::DownloadSelection(const std::u16string& target, const ClipEntries& entries) {
  // Works in two passes: the loop picks local names, starts folder jobs and plans files, then the
  // planned files become records under consecutive ids. The result is 1 when something was queued
  // or there was nothing to do, and 0 when the network or the record hub is not ready or every
  // item was left out.
  if (!NetworkReadyForChange()) return 0;
  if (entries.vstrPath.empty()) return 1;
  CRecordWnd* hub = records();
  if (!hub) {
    app_log("no record hub: the download is dropped");
    return 0;
  }
  const int64_t free_bytes = get_disk_free_space(target);
  // A negative answer means the free space is not known; the largest value then switches the space
  // check off.
  const uint64_t free_space = free_bytes < 0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(free_bytes);
  const bool search = entries.bFromSearch != 0;
  const std::u16string first_parent = ParentPath(entries.vstrPath.front());
  // The first item's parent stands for all of them outside search mode. Items are marked as
  // downloading only if that is the folder on screen.
  const bool same_folder = !search && EqualNoCase(first_parent, ShownFolder());
  auto& jobs = CFolderDownloadJobs::Instance();

  std::vector<FileEntry> planned;
  // Planned local paths (files and folders) and, in search mode, the queued
  // downloads': two items of one name never share a local path.
  std::vector<std::u16string> taken;
  // Search hits from different folders can share a name: "x\a.txt" and "y\a.txt" both map to
  // "a.txt" in the target, so the second becomes "a(1).txt".
  if (search) hub->CollectDownloadTargets(taken);
  uint64_t total = 0;
  uint32_t stop_message = 0;
  bool queued_any = false;
  for (size_t i = 0; i < entries.vstrPath.size(); ++i) {
    const std::u16string& path = entries.vstrPath[i];
    const bool folder = i < entries.vFolderFlag.size() && entries.vFolderFlag[i] != 0;
    const int64_t size = i < entries.vSize.size() ? entries.vSize[i] : 0;
    // An item inside a folder that already has a job is skipped, as that walk will bring it.
    if (jobs.IsBusyWith(path)) continue;
    // Only a plain name below the items' parent becomes a local path, and
    // the path stays below the target.
    const std::optional<std::u16string> part = PartBelow(path, search ? ParentPath(path) : first_parent);
    // In search mode the parent is the item's own, so "x\y\a.txt" lands directly in the target as
    // "a.txt" and its cloud folders are not rebuilt there.
    const std::optional<std::u16string> mapped = part ? LocalPathUnder(target, *part) : std::nullopt;
    if (!mapped) {
      app_log("download: an item that is no plain name below its folder is left out");
      continue;
    }
    const std::u16string local = free_local_path(*mapped, taken);
    if (folder) {
      // Renames an earlier job of this folder left for this place are not this job's.
      std::erase_if(m_folderRedirects, [&](const folder_redirect& r) {
        return cloud_below_or_same(r.cloud, path) && local_below_or_same(r.from, local);
      });
      FileEntry job_entry;
      job_entry.is_folder = 1;
      job_entry.path = path;
      // `name` carries the full local path here, not a bare file name; AddJob and the walk read it
      // that way.
      job_entry.name = local;
      jobs.AddJob(job_entry, this);
      // The job creates its folder only later, so the name is reserved here against the remaining
      // items of the selection.
      taken.push_back(local);
      queued_any = true;
    } else {
      // Only files are summed; what a folder holds is not known until its walk lists it. A
      // negative size counts as 0.
      total += static_cast<uint64_t>(std::max<int64_t>(size, 0));
      if (total > free_space) {
        // Stopping keeps what came before. With 100 bytes free and files of 60, 30 and 20, the
        // third brings the total to 110 and ends the loop, while the first two are still queued
        // below and folder jobs already added go on.
        stop_message = IDS_NO_DISK_SPACE;
        break;
      }
      FileEntry f;
      f.path = path;
      f.name = local;
      f.size = size;
      f.state = TASK_DOWNLOAD;
      planned.push_back(std::move(f));
      taken.push_back(local);
    }
    if (planned.size() > kMostItems) {
      stop_message = IDS_TOO_MANY;
      break;
    }
    if (same_folder || search) {
      const int index = FindVisibleItem(path);
      if (FileItemData* d = ItemData(index)) {
        d->state = ITEM_DOWNLOADING;
        d->percent = 0;
        m_list->InvalidateItem(index);
      }
    }
  }
  if (stop_message != 0) TiShiMsgBoxId(stop_message, 0x30, hwnd());

  if (!planned.empty()) {
    // Each planned file uses up one id, even if it is not added, so no id is given twice. Starting
    // at 40 with three files, the second refused, rows are saved for 40 and 42 and SaveTaskId gets
    // 43, the next unused one.
    int64_t id = hub->NextTaskId();
    INimboDB* db = logic_database();
    if (db) db->BeginBatch();
    for (const FileEntry& f : planned) {
      bool not_added = false;
      // A row is saved only for a record that was really added, so the database gets no row for a
      // refused download.
      if (CTaskFactory::Instance().AddDownloadWithId(f.path, f.name, f.size, id, &not_added) >= 0 && !not_added)
        SaveDownloadTaskRow(id, f.path, f.name, f.size);
      ++id;
    }
    if (db) db->CommitBatch();
    hub->SaveTaskId(id);
    queued_any = true;
  }
  if (m_pane) m_pane->Repaint();
  return queued_any ? 1 : 0;
}

// ---- folder jobs ----------------------------------------------------------------------------------

void CMainWnd::StopFolderDownloads() { CFolderDownloadJobs::Instance().StopAll(false); }

// Receives the batches Walk posts. The first entry is the walked folder itself and its files
// follow, so the folder is made, and perhaps renamed, before its files are queued. Batches of
// parents arrive before those of their sub-folders, which the renames rely on.
ui::LRESULT CMainWnd::OnFolderFiles(ui::WPARAM wp, ui::LPARAM lp) {
  // The message hands over ownership of the vector; holding it here frees it on every return
  // below.
  std::unique_ptr<std::vector<FileEntry>> batch(reinterpret_cast<std::vector<FileEntry>*>(wp));
  if (!batch || batch->empty()) return 1;
  std::vector<FileEntry>& entries = *batch;
  // Such a batch holds just the folder whose listing failed. No folder is made and no record
  // added; only its item, if visible, goes back to idle.
  if (lp == FOLDER_FILES_FAILED) {
    const int index = FindVisibleItem(entries.front().path);
    if (FileItemData* d = ItemData(index)) {
      d->state = ITEM_IDLE;
      m_list->InvalidateItem(index);
    }
    return 1;
  }
  // Folders renamed to a free name by earlier batches of the same walk take
  // their sub-folders along; a rename applies only below its own cloud folder
  // and old local folder. Parents were renamed before their sub-folders, so
  // the renames apply in the order they were made.
  for (FileEntry& e : entries)
    for (const folder_redirect& r : m_folderRedirects)
      if (cloud_below_or_same(e.path, r.cloud) && local_below_or_same(e.name, r.from))
        e.name = r.to + e.name.substr(r.from.size());

  CRecordWnd* hub = records();
  if (!hub) {
    app_log("no record hub: the folder's files are dropped");
    return 1;
  }
  const bool search = search_mode();
  const std::u16string shown_folder = ShownFolder();
  const std::u16string& walked = entries.front().path;
  // True when the walked folder lies directly in the folder on screen, so its own item may be in
  // the list.
  const bool shown = !search && EqualNoCase(ParentPath(walked), shown_folder);
  const std::u16string keyword = search ? m_address->keyword : std::u16string();

  int64_t id = hub->NextTaskId();
  INimboDB* db = logic_database();
  if (db) db->BeginBatch();
  int32_t folders = 0, successes = 0, failures = 0;
  // Folders of this batch with no file below them so far. A folder is added when met and taken out
  // by the first file below it; what is left at the end goes back to idle, as no file of this
  // batch will report for it.
  std::vector<std::u16string> remembered;
  bool any_file = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    FileEntry& e = entries[i];
    if (e.path.empty() || e.name.empty()) continue;
    if (e.is_folder) {
      const std::u16string parent = local_parent(e.name);
      bool created = false;
      bool there = CreateFolderUnder(parent, e.name, &created);
      // Existing but not created here means someone else's folder is in the way. The download goes
      // to a fresh folder instead of mixing its files into that one.
      if (there && !created) {
        // Taken already: a free name, and the batch's files follow it.
        const std::u16string old_name = e.name;
        const std::u16string fresh = MakeUniqueLocalPath(old_name);
        there = CreateFolderUnder(parent, fresh, &created);
        if (there) {
          // Entries before i are already handled, so only later ones are moved: "/t/a/x.txt"
          // becomes "/t/a(1)/x.txt".
          for (size_t k = i + 1; k < entries.size(); ++k)
            if (local_below_or_same(entries[k].name, old_name))
              entries[k].name = fresh + entries[k].name.substr(old_name.size());
          // Sub-folders come in later batches that still carry the old name. With "a" moved from
          // "/t/a" to "/t/a(1)", a later entry for "a\b" at "/t/a/b" is turned into "/t/a(1)/b" by
          // the loop at the top.
          m_folderRedirects.push_back({e.path, old_name, fresh});
          e.name = fresh;
        }
      }
      ++folders;
      if (there) ++successes;
      else ++failures;
      remembered.push_back(e.path);
      continue;
    }
    any_file = true;
    remembered.erase(std::remove_if(remembered.begin(), remembered.end(),
                                    [&](const std::u16string& f) { return PartBelow(e.path, f).has_value(); }),
                     remembered.end());
    if (search && FindNoCase(e.path, keyword) >= 0) {
      const int index = FindItemByPath(e.path);
      if (FileItemData* d = ItemData(index)) {
        d->state = ITEM_DOWNLOADING;
        m_list->InvalidateItem(index);
      }
    }
    bool not_added = false;
    // Uses ids as DownloadSelection does: one per file, whether or not it is added, with the first
    // unused one saved after the loop.
    if (CTaskFactory::Instance().AddDownloadWithId(e.path, e.name, e.size, id, &not_added) >= 0 && !not_added)
      SaveDownloadTaskRow(id, e.path, e.name, e.size);
    ++id;
  }
  if (db) db->CommitBatch();
  hub->SaveTaskId(id);
  // Counts folders only, and the last two numbers add up to the first.
  hub->AddResults(folders, successes, failures);

  if (shown || search) {
    for (const std::u16string& f : remembered) {
      const int index = FindVisibleItem(f);
      if (FileItemData* d = ItemData(index)) {
        d->state = ITEM_IDLE;
        m_list->InvalidateItem(index);
      }
    }
    // Without a file there is nothing to show as downloading; going on would pass the folder just
    // set to idle to the TASK_DOWNLOAD updates below.
    if (!any_file) return 1;
  }
  if (search) UpdateSearchItemStates(walked, TASK_DOWNLOAD);
  else if (IsShownFolder(walked) >= 1) UpdateFolderItemState(shown_folder, walked, TASK_DOWNLOAD);
  if (m_pane) m_pane->Repaint();
  return 1;
}

}  // namespace client
