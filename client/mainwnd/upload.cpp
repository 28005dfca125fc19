// The upload command and the routine that turns local files and folders
// into upload records; the cached-copy lock test.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "client/app/app_log.h"
#include "client/app/host_binding.h"
#include "client/app/logic_events.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/sign_in_flow.h"
#include "client/base/cloud_path.h"
#include "client/base/sync_database.h"
#include "client/base/texts.h"
#include "client/mainwnd/download_jobs.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"
#include "client/views/list_items_base.h"
#include "client/views/tishi.h"
#include "client/views/upload_dialog.h"
#include "platform/text.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"

namespace client {

namespace {

namespace fs = std::filesystem;

// The checks use "greater than", so a batch of exactly 5001 entries still goes through and 5002 is
// refused. Files and folders are counted together by entries().
constexpr size_t kMostEntries = 5001;
// Counted in UTF-16 units of the whole cloud path: 180 passes, 181 is dropped.
constexpr size_t kLongestCloudPath = 180;
constexpr uint64_t kLargestFile = 0xFFFFFFFFull;  // 4 GiB and more is refused
// A bit in the message box result, tested with & beside the button value. When it is set, that
// question is not put again during the same upload.
constexpr int kAskAgainTicked = 0x1000000;

std::string narrow(const std::u16string& s) { return platform::utf16_to_utf8(s); }
std::u16string wide(const std::string& s) { return platform::utf8_to_utf16(s); }

// The last component of a local (POSIX) path.
std::u16string local_name(const std::u16string& path) {
  // Trailing slashes go first, so "/a/b/" gives "b" rather than an empty name. The root "/" keeps
  // its slash in the loop and comes out as an empty string.
  std::u16string p = path;
  while (p.size() > 1 && p.back() == u'/') p.pop_back();
  const size_t slash = p.rfind(u'/');
  return slash == std::u16string::npos ? p : p.substr(slash + 1);
}

// A file of this user's processes is open on (dev, ino): /proc/<pid>/fd/*
// point at it. Processes that cannot be read are not this user's.
bool open_by_a_process(dev_t dev, ino_t ino) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (!found) {
    const dirent* e = readdir(proc);
    if (!e) break;
    // Process directories have numeric names that start with 1 to 9; the other entries of /proc
    // are passed over.
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string fd_dir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (!fds) continue;
    while (const dirent* f = readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st {};
      // stat follows the fd link to the open file itself. Comparing device and inode finds the
      // file even when it was opened under another name, such as a hard link.
      if (stat((fd_dir + "/" + f->d_name).c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
        found = true;
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return found;
}

}  // namespace

// ---- the cached copy ------------------------------------------------------------------------------

std::u16string CMainWnd::CachedCopyPath(const std::u16string& cloud_path) const {
  // The cloud root maps to the cache folder itself. Other paths are split into components and
  // joined with "/", and a path that cannot be split gives an empty string. The first component is
  // appended directly, so m_fileCacheFolder has to end with a slash.
  if (cloud_path == u"\\") return m_fileCacheFolder;
  const auto parts = CloudPathComponents(cloud_path);
  if (!parts) return {};
  std::u16string path = m_fileCacheFolder;
  for (size_t i = 0; i < parts->size(); ++i) path += (i ? u"/" : u"") + (*parts)[i];
  return path;
}

// Removes the file at local_path below root and returns true when it is still there because it is
// in use or could not be unlinked. False covers the rest: removed, not found, a directory, or a
// path this routine refuses to touch. Callers therefore read true as "locked", not as "deleted".
bool TryDeleteFile(const std::u16string& root, const std::u16string& local_path) {
  // The path must be strictly longer than root and begin with it, so root itself is never a
  // candidate.
  if (root.empty() || local_path.size() <= root.size() || local_path.compare(0, root.size(), root) != 0) return false;
  std::vector<std::string> parts;
  {
    const std::string rest = narrow(local_path.substr(root.size()));
    size_t start = 0;
    while (start <= rest.size()) {
      const size_t end = rest.find('/', start);
      const std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // An empty, "." or ".." part refuses the whole path, which keeps the walk below root. Root
      // needs its trailing slash here: with "/c/" the path "/c/a/b" yields "a" and "b", while with
      // "/c" the rest starts with a slash and the first part is empty.
      if (part.empty() || part == "." || part == "..") return false;
      parts.push_back(part);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // Walk from the cache folder without following a link anywhere.
  int dir = open(narrow(root).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  // Opens each parent relative to the one before and closes the previous descriptor, so one
  // directory is held at a time. The last part is left for fstatat and unlinkat, which work on the
  // name inside that directory.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (next < 0) return false;
    dir = next;
  }
  const std::string& name = parts.back();
  struct stat st {};
  bool locked = false;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
    // A copy another program holds open is in use: it stays.
    locked = (S_ISREG(st.st_mode) && open_by_a_process(st.st_dev, st.st_ino)) || unlinkat(dir, name.c_str(), 0) != 0;
  }
  close(dir);
  return locked;
}

// Asks the same question as TryDeleteFile but leaves the file alone. stat follows links here, so a
// link is judged by the file it points to.
bool HeldOpenByUser(const std::u16string& local_path) {
  struct stat st {};
  return stat(narrow(local_path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && open_by_a_process(st.st_dev, st.st_ino);
}

// This test has a side effect: a copy that is not in use is deleted by it. Call it when the cached
// copy is about to become outdated, not as a mere query. An unusable path and the cache folder
// itself count as not locked.
bool CMainWnd::IsCachedCopyLocked(const std::u16string& cloud_path) {
  const std::u16string copy = CachedCopyPath(cloud_path);
  if (copy.empty() || copy == m_fileCacheFolder) return false;
  return TryDeleteFile(m_fileCacheFolder, copy);
}

// ---- network probe --------------------------------------------------------------------------------

bool CMainWnd::ProbeNetwork() {
  std::string error;
  const std::optional<sign_in_address> address = sign_in_address_from_install(&error);
  if (!address || address->host.empty()) {
    app_log("network probe: no sign-in host: " + error);
    SwitchToOffline();
    return false;
  }
  // The look-up runs on a thread of its own, which outlives a time-out
  // (a name look-up cannot be stopped); the window keeps painting meanwhile.
  struct probe_state {
    std::atomic<bool> done{false};
    std::atomic<bool> resolved{false};
  };
  // Shared ownership keeps the flags alive for a look-up that finishes after this function has
  // returned.
  auto state = std::make_shared<probe_state>();
  auto resolver = m_probeResolver ? m_probeResolver : std::function<bool(const std::string&)>(resolve_host);
  // The thread captures copies and nothing of the window. It stores resolved before done, so
  // whoever sees done set can rely on the result.
  std::thread([state, resolver, host = address->host] {
    state->resolved = resolver(host);
    state->done = true;
  }).detach();
  ui::wait_pumping([&] { return state->done.load(); }, kProbeLimitMs);
  // done is read again after the wait, because the wait may have ended by time-out with the
  // look-up still running.
  const bool online = state->done && state->resolved;
  // Every command that finds the service unreachable shows it in the tray.
  if (!online) SwitchToOffline();
  return online;
}

// ---- the command ----------------------------------------------------------------------------------

void CMainWnd::OnUpload() {
  // Nothing is uploaded while the list is loading, after it failed to load, or from search
  // results, where ShownFolder would not be a plain target.
  if (m_loading || m_failed || search_mode()) return;
  CNewFileDialog dialog;
  if (!dialog.DoModal(hwnd())) return;
  // The chooser answers full paths of what exists; a folder chosen twice goes once.
  std::vector<std::u16string> chosen;
  for (const std::u16string& p : dialog.paths) {
    const bool seen = std::any_of(chosen.begin(), chosen.end(), [&](const std::u16string& c) { return c == p; });
    if (!seen) chosen.push_back(p);
  }
  // The index -1 says that the paths were not dropped on a list row.
  if (!chosen.empty()) UploadLocalPaths(ShownFolder(), chosen, -1);
}

// Paths dropped on a folder row go into that folder. With index -1, or a row of another kind, they
// go into the folder being shown.
bool CMainWnd::PasteDropFiles(const std::vector<std::u16string>& paths, int index) {
  std::u16string target = ShownFolder();
  if (index != -1) {
    const FileItemData* d = ItemData(index);
    if (d && d->kind == KIND_FOLDER) target = ChildPath(target, m_list->GetItemText(index));
  }
  return UploadLocalPaths(target, paths, index);
}

// ---- the routine ----------------------------------------------------------------------------------

void CMainWnd::CollectFolderTree(const std::u16string& cloud_folder, const std::u16string& local_folder,
                                 upload_batch& batch) {
  // The chosen folder is walked even when it is a link the user picked. Below
  // it no link to a folder is followed: what it shows lies elsewhere (or is
  // an ancestor, and the walk would never end). A link to a file is taken
  // only when the file lies inside the chosen folder; nothing from outside
  // leaves the machine because a link pointed there.
  std::error_code ec;
  const std::string root = fs::canonical(narrow(local_folder), ec).string();
  if (ec) return;
  const auto inside_root = [&](const std::string& path) {
    // The root "/" already ends in a slash, so the boundary test below would not fit it. For other
    // roots the character after the prefix must be a slash: with root "/a/b", "/a/b/x" is inside
    // and "/a/bc/x" is not.
    if (root == "/") return true;
    return path.size() > root.size() && path[root.size()] == '/' && path.compare(0, root.size(), root) == 0;
  };
  // The folders on the way down: one met again below itself (a bind mount)
  // is not walked a second time.
  std::set<std::pair<dev_t, ino_t>> on_the_way;
  // A lambda cannot name itself, so the walk receives itself as its first argument in order to
  // recurse.
  const auto walk = [&](const auto& self, const std::u16string& cloud_dir, const std::u16string& local_dir) -> void {
    // One entry over the limit is enough for the caller to refuse the batch, so the walk stops
    // there instead of reading the rest of a huge tree.
    if (batch.entries() > kMostEntries) return;
    struct stat dir_st {};
    if (stat(narrow(local_dir).c_str(), &dir_st) != 0) return;
    const std::pair<dev_t, ino_t> id{dir_st.st_dev, dir_st.st_ino};
    if (!on_the_way.insert(id).second) return;
    std::error_code walk_ec;
    fs::directory_iterator it(narrow(local_dir), walk_ec);
    for (; !walk_ec && it != fs::directory_iterator(); it.increment(walk_ec)) {
      const fs::directory_entry& e = *it;
      const std::u16string name = wide(e.path().filename().string());
      const std::u16string local = wide(e.path().string());
      const std::u16string cloud = cloud_dir + u"\\" + name;
      std::error_code sec;
      if (e.is_symlink(sec)) {
        // Folders, other kinds and dangling links are left out.
        if (!e.is_regular_file(sec) || sec) continue;
        const std::string real = fs::canonical(e.path(), sec).string();
        if (sec || !inside_root(real)) continue;
      } else if (e.is_directory(sec)) {
        batch.local_folders.push_back(local);
        batch.folder_flags.push_back(0);
        batch.cloud_folders.push_back(cloud);
        self(self, cloud, local);
        if (batch.entries() > kMostEntries) break;
        continue;
      }
      // The type queries above may have left an error in sec; it is cleared so that the size query
      // is judged alone.
      sec.clear();
      const uintmax_t size = e.file_size(sec);
      batch.local_files.push_back(local);
      batch.file_flags.push_back(0);
      batch.cloud_files.push_back(cloud);
      // A file whose size cannot be read stays in the batch with size 0.
      batch.file_sizes.push_back(sec ? 0 : static_cast<uint64_t>(size));
      if (batch.entries() > kMostEntries) break;
    }
    // Taken out again on the way up, so the same directory met in a sibling branch is still
    // walked. Only a repeat below itself is barred.
    on_the_way.erase(id);
  };
  walk(walk, cloud_folder, local_folder);
}

// Works in stages: settle name clashes and collect a batch, check its count and the quota, then
// change the list and queue the tasks. index is the row the paths were dropped on, or -1. True
// means the batch was processed; single entries may still have been left out for length or size.
bool CMainWnd::UploadLocalPaths(const std::u16string& target, const std::vector<std::u16string>& paths, int index) {
  if (!NetworkReadyForChange()) return false;
  CRecordWnd* hub = records();
  if (!hub) {
    app_log("no record hub: the upload is dropped");
    return false;
  }
  // Tells whether the target is the folder on screen. Rows are looked up, removed and inserted
  // only in that case.
  const bool shown = !search_mode() && EqualNoCase(target, ShownFolder());

  upload_batch batch;
  std::set<int> replace;
  bool replace_answer = true;
  bool ask_same = true, ask_long = true, ask_large = true;

  for (const std::u16string& p : paths) {
    const std::u16string last = local_name(p);
    const size_t dot = last.rfind(u'.');
    // Files with this extension are skipped silently, in any letter case.
    if (dot != std::u16string::npos && EqualNoCase(last.substr(dot), u".nimbo_tmp")) continue;
    std::error_code ec;
    const fs::file_status status = fs::status(narrow(p), ec);
    if (ec || !fs::exists(status)) {
      ui::message_box(hwnd(), u"打开文件失败!", ui::load_string(130), ui::MB_ICONERROR);
      continue;
    }
    const std::u16string name = last;
    const bool folder = fs::is_directory(status);
    int same = -1;
    if (shown) {
      same = FindItemByName(name, -1);
      if (same != -1) {
        const FileItemData* d = ItemData(same);
        // The question is put for an idle row and for a folder whose last operation failed.
        const bool asks = d && (d->state == ITEM_IDLE || (d->kind == KIND_FOLDER && d->state == ITEM_FAILED));
        if (ask_same && asks) {
          const int button = TiShiMsgBoxIdDetail(folder ? 127 : 126, name, 0x1000020, hwnd());
          // The lowest bit of the result means yes. Once the box has been ticked, this last answer
          // stands for the later clashes.
          replace_answer = (button & 1) == 1;
          if (button & kAskAgainTicked) ask_same = false;
        }
        if (!replace_answer) continue;
        if (IsCachedCopyLocked(ChildPath(target, m_list->GetItemText(same)))) {
          ShowTiShiTip(ui::load_string(1114), false, false);
          continue;
        }
        // Rows are just noted here, since deleting one now would shift the indexes of the others.
        // The set also keeps a row from being noted twice.
        replace.insert(same);
      }
    } else if (index != -1) {
      const std::u16string cloud = ChildPath(target, name);
      const bool opened = std::any_of(m_openedCacheFiles.begin(), m_openedCacheFiles.end(),
                                      [&](const std::u16string& f) { return EqualNoCase(f, cloud); });
      // The order matters: the lock test deletes a free copy, so it runs only for files recorded
      // as opened from the cache.
      if (opened && IsCachedCopyLocked(cloud)) {
        ShowTiShiTip(ui::load_string(1114), false, false);
        continue;
      }
    }
    // 3 marks a chosen entry that replaces a row, 1 a chosen entry without one, and 0, set by
    // CollectFolderTree, an entry found inside a chosen folder.
    const uint8_t flag = same != -1 ? 3 : 1;
    const std::u16string cloud = ChildPath(target, name);
    if (folder) {
      batch.local_folders.push_back(p);
      batch.folder_flags.push_back(flag);
      batch.cloud_folders.push_back(cloud);
      CollectFolderTree(cloud, p, batch);
    } else {
      const uintmax_t size = fs::file_size(narrow(p), ec);
      batch.local_files.push_back(p);
      batch.file_flags.push_back(flag);
      batch.cloud_files.push_back(cloud);
      batch.file_sizes.push_back(ec ? 0 : static_cast<uint64_t>(size));
    }
  }

  // The list has not been changed yet, so a refusal here or at the quota leaves its rows in place.
  if (batch.entries() > kMostEntries) {
    TiShiMsgBoxId(1047, 0x30, hwnd());
    return false;
  }
  if (batch.entries() == 0) return false;

  uint64_t sum = 0;
  for (const uint64_t s : batch.file_sizes) sum += s;
  const account_values account = current_account_values();
  const auto quota = static_cast<uint64_t>(account.quota);
  // A quota of 0 means no limit is applied. Reaching the quota exactly is refused too: 90 used
  // plus 10 new against 100 does not pass.
  if (quota != 0 && static_cast<uint64_t>(account.used) + sum >= quota) {
    ShowCapacityLimit();
    return false;
  }

  // Deletes from the highest index down, so the remaining ones stay valid: for rows 2 and 5,
  // removing 2 first would move 5 to 4.
  for (auto it = replace.rbegin(); it != replace.rend(); ++it) m_list->DeleteItem(*it);

  // Returns true for each overlong path; the tick silences the message, not the check. Everything
  // below an overlong folder has a longer path still and is dropped as well.
  auto too_long = [&](const std::u16string& cloud) {
    if (cloud.size() <= kLongestCloudPath) return false;
    if (ask_long) {
      const std::u16string text = ui::replace_placeholders(ui::load_string(124), {cloud});
      if (TiShiMsgBox(text, 0x3000000, hwnd()) & kAskAgainTicked) ask_long = false;
    }
    return true;
  };

  // Folders and files draw from one running id. It is saved after the folders and again after the
  // files, so later tasks continue behind this upload.
  int64_t id = hub->NextTaskId();
  const std::u16string now = format_local_now();
  for (size_t i = 0; i < batch.cloud_folders.size(); ++i) {
    const std::u16string& cloud = batch.cloud_folders[i];
    if (too_long(cloud)) continue;
    bool not_added = false;
    CTaskFactory::Instance().AddCreateFolder(cloud, LIST_UPLOADS, id, false, &not_added);
    ++id;
    if (shown && batch.folder_flags[i] != 0) {
      const int item = InsertFolderItem(LeafName(cloud), now, u"", 0, false, ITEM_CREATING,
                                        batch.folder_flags[i] == 3 ? 1 : 0, false);
      if (item >= 0) m_list->GetItem(item)->m_state |= LIST_ITEM_GREY_ICON;
    }
  }
  hub->SaveTaskId(id);

  struct queued_file {
    std::u16string cloud, local;
    uint64_t size;
  };
  std::vector<queued_file> kept;
  // Runs from the last file to the first; testing before the decrement lets the unsigned counter
  // end cleanly at 0 and copes with an empty batch.
  for (size_t n = batch.cloud_files.size(); n-- > 0;) {
    std::u16string cloud = batch.cloud_files[n];
    if (too_long(cloud)) continue;
    const uint64_t size = batch.file_sizes[n];
    if (size > kLargestFile) {
      if (ask_large &&
          (TiShiMsgBoxIdDetail(128, local_name(batch.local_files[n]), 0x3000000, hwnd()) & kAskAgainTicked))
        ask_large = false;
      continue;
    }
    const bool listed = shown && batch.file_flags[n] != 0;
    std::u16string name = LeafName(cloud);
    if (listed) {
      std::u16string unique = name;
      // Rows being replaced are already gone, so a name still found belongs to another entry, for
      // instance a second chosen file of the same name. Numbers start at 2 and are applied to the
      // original name, and the cloud path follows so that row and task agree.
      for (int k = 2; FindItemByName(unique, -1) != -1; ++k) unique = NumberedLocalPath(name, k);
      if (unique != name) {
        cloud = ChildPath(ParentPath(cloud), unique);
        name = unique;
      }
    }
    kept.push_back({cloud, batch.local_files[n], size});
    if (listed) {
      const int item = InsertFileItem(name, now, static_cast<int64_t>(size), u"", 0, false, ITEM_UPLOADING, 0,
                                      batch.file_flags[n] == 3 ? 1 : 0, false);
      if (item >= 0) m_list->GetItem(item)->m_state |= LIST_ITEM_GREY_ICON;
    }
  }

  // One database batch for the restore rows of the whole upload.
  nimbo_db_holder* db = bound_database();
  INimboDB* nimbo_db = db ? db->db() : nullptr;
  if (nimbo_db) nimbo_db->BeginBatch();
  // kept was filled backward, so reading it backward restores the batch order: files 0, 1, 2 were
  // kept as 2, 1, 0 and now receive rising ids as 0, 1, 2.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    bool not_added = false;
    CTaskFactory::Instance().AddUpload(it->cloud, it->local, static_cast<int64_t>(it->size), id, &not_added);
    // A restore row is written just for a task the factory accepted; the id advances either way.
    if (!not_added) SaveUploadTaskRow(id, it->cloud, it->local, static_cast<int64_t>(it->size));
    ++id;
  }
  if (nimbo_db) nimbo_db->CommitBatch();
  hub->SaveTaskId(id);

  if (shown)
    if (CListItemsBase* mode = m_list->GetCurrentMode()) mode->ScrollTo(0);
  Relayout();  // lays out and repaints the list too
  m_list->RefreshTooltips();
  m_list->ForgetArmedRename();
  UpdateStatusText(true);
  return true;
}

}  // namespace client
