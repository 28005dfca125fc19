// The settings command: the dialog with the current folders and limits,
// then what changed is stored and applied. A new cache folder gets its two
// sub-folders, the thumbnails start again from it, copies opened from the
// old file cache (perhaps edited, not uploaded yet) move with it instead of
// being deleted, and the cache watcher watches the new one.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "client/app/nimbo_mgr.h"
#include "client/base/support.h"
#include "client/base/sync_database.h"
#include "client/base/system_queries.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/setting_cache.h"
#include "client/transfer/setting_dlg.h"
#include "client/views/tishi.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace client {

namespace {

namespace fs = std::filesystem;

constexpr char kSettingsKey[] = "Software\\NimboOru";
constexpr int kWarningStyle = 0x2000030;
constexpr uint32_t IDS_CACHE_FOLDER_FAILED = 144;
constexpr uint32_t IDS_DOWNLOAD_FOLDER_FAILED = 145;

std::string narrow(const std::u16string& s) { return platform::utf16_to_utf8(s); }

std::u16string with_slash(std::u16string path) {
  if (path.empty() || path.back() != u'/') path += u'/';
  return path;
}

std::u16string without_slash(std::u16string path) {
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  return path;
}

std::u16string config_text(const std::u16string& key) {
  std::u16string value;
  if (CNimboMgr* mgr = CNimboMgr::Instance(); !mgr || !mgr->GetConfigValue(key, value)) value.clear();
  return value;
}

// Moves the file to `target` (its folders made); across file systems the
// destination is replaced only by a whole copy.
bool move_file(const std::string& from, const std::string& target) {
  std::error_code ec;
  fs::create_directories(fs::path(target).parent_path(), ec);
  return platform::move_file(from, target);
}

}  // namespace

std::u16string SettingsCacheText(const std::u16string& cache_folder) {
  if (cache_folder == u"/") return cache_folder;
  return cache_folder.empty() ? cache_folder : cache_folder.substr(0, cache_folder.size() - 1);
}

std::set<std::string> CMainWnd::CacheCopiesToKeep() {
  std::set<std::string> keep;
  std::vector<opened_file_row> rows;
  if (SyncDatabase* db = SyncDatabase::instance())
    db->use_store([&](file_record& store) { return store.load_opened_files(&rows); });
  for (const opened_file_row& r : rows)
    if (!r.local_path.empty()) keep.insert(narrow(r.local_path));
  for (const std::u16string& cloud : m_openedCacheFiles) {
    const std::u16string copy = CachedCopyPath(cloud);
    if (!copy.empty()) keep.insert(narrow(copy));
  }
  return keep;
}

void CMainWnd::OnSettings() {
  if (m_cacheFolder.empty()) return;
  SettingValues shown;
  shown.cache_folder = SettingsCacheText(m_cacheFolder);
  shown.download_folder = m_downloadFolder;
  shown.upload_limit = config_text(u"LimitUploadSpeed");
  shown.download_limit = config_text(u"LimitDownloadSpeed");

  SettingValues values = shown;
  const std::set<std::string> spared = CacheCopiesToKeep();
  int result = ui::IDCANCEL;
  if (m_runSettingsDialog) {
    result = m_runSettingsDialog(values, spared);
  } else {
    CSettingDlg dlg(values);
    dlg.SetSparedCopies(spared);
    result = dlg.DoModal(hwnd());
    if (result == ui::IDOK) values = dlg.values();
  }
  if (result != ui::IDOK) return;

  using platform::registry_hive;
  const bool registry = platform::reg_create_key(registry_hive::current_user, kSettingsKey) == 0;

  if (values.cache_folder != shown.cache_folder && !ChangeCacheFolder(values.cache_folder, registry)) return;

  if (values.download_folder != shown.download_folder) {
    // The root is there already; anything else is made when missing.
    if (values.download_folder.size() > 1 && !create_directory_tree(values.download_folder)) {
      TiShiMsgBoxId(IDS_DOWNLOAD_FOLDER_FAILED, kWarningStyle, hwnd());
      return;
    }
    m_downloadFolder = values.download_folder;
    if (registry)
      platform::reg_set_string(registry_hive::current_user, kSettingsKey, "DownloadPath", narrow(m_downloadFolder));
  }

  if (values.upload_limit != shown.upload_limit || values.download_limit != shown.download_limit) {
    if (CNimboMgr* mgr = CNimboMgr::Instance()) {
      if (values.upload_limit != shown.upload_limit) mgr->SetConfigValue(u"LimitUploadSpeed", values.upload_limit);
      if (values.download_limit != shown.download_limit)
        mgr->SetConfigValue(u"LimitDownloadSpeed", values.download_limit);
    }
    ApplySpeedLimits(values.upload_limit, values.download_limit);
  }
}

bool CMainWnd::ChangeCacheFolder(const std::u16string& folder, bool registry) {
  const std::u16string n = without_slash(folder);
  const std::u16string old_cache = m_cacheFolder;
  // Deleting the old cache would take a new one inside it along.
  if (n.empty() || IsSameOrInside(n, old_cache)) {
    TiShiMsgBoxId(IDS_CACHE_FOLDER_FAILED, kWarningStyle, hwnd());
    return false;
  }
  const std::u16string new_files = with_slash(n) + u"FileCacho/";
  const std::u16string new_thumbs = with_slash(n) + u"ThumnCacho/";
  if (!create_directory_tree(new_files) || !create_directory_tree(new_thumbs)) {
    TiShiMsgBoxId(IDS_CACHE_FOLDER_FAILED, kWarningStyle, hwnd());
    return false;
  }
  // Without the settings key the cache stays where it is.
  if (!registry) return true;

  const std::u16string old_files = m_fileCacheFolder;
  const std::u16string old_thumbs = m_thumbCacheFolder;
  const std::set<std::string> keep = CacheCopiesToKeep();
  m_cacheFolder = with_slash(n);
  platform::reg_set_string(platform::registry_hive::current_user, kSettingsKey, "CachePath", narrow(m_cacheFolder));
  if (!old_thumbs.empty()) shell_copy_path(without_slash(old_thumbs), n);
  m_fileCacheFolder = new_files;
  m_thumbCacheFolder = new_thumbs;

  RegisterListThumbnails();

  if (!old_files.empty() && without_slash(old_files) != without_slash(new_files)) {
    if (m_watcher) m_watcher->stop();
    // Copies still needed move to the same place in the new cache; the
    // opened-files record follows them. What cannot move stays.
    const std::string from = narrow(without_slash(old_files));
    const std::string to = narrow(without_slash(new_files));
    std::map<std::string, std::string> moved;
    std::set<std::string> stuck;
    for (const std::string& copy : KeptCopies(platform::utf8_to_utf16(from), keep)) {
      const std::string target = to + copy.substr(from.size());
      if (move_file(copy, target)) {
        moved[copy] = target;
      } else {
        stuck.insert(copy);
      }
    }
    if (SyncDatabase* db = SyncDatabase::instance()) {
      db->use_store([&](file_record& store) {
        std::vector<opened_file_row> rows;
        if (!store.load_opened_files(&rows)) return false;
        for (const opened_file_row& r : rows) {
          const auto it = moved.find(narrow(r.local_path));
          if (it != moved.end())
            store.save_opened_file(r.cloud_path, platform::utf8_to_utf16(it->second), r.file_size, r.time);
        }
        return true;
      });
    }
    if (CleanCacheFolder(platform::utf8_to_utf16(from), stuck).count == 0) shell_delete_path(platform::utf8_to_utf16(from));
    if (m_watcher) {
      m_watcher->set_folder(m_fileCacheFolder);
      m_watcher->start();
    }
  }
  if (!old_thumbs.empty() && without_slash(old_thumbs) != without_slash(new_thumbs))
    shell_delete_path(without_slash(old_thumbs));
  return true;
}

}  // namespace client
