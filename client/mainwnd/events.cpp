// Handlers of the events other threads and windows post to the main window:
// the end of the start-up, dropped files, tips, account information, the
// end of all transfers, restored transfers, speed limits, item redraws,
// thumbnails, share results, transfer statistics, refused deletes and
// edited cache files. Each frees its payload.
#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "client/app/account_file.h"
#include "client/app/app_log.h"
#include "client/app/logic_events.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/reply_table.h"
#include "client/app/stat_client.h"
#include "client/base/cloud_path.h"
#include "client/base/file_record.h"
#include "client/base/public_share_folders.h"
#include "client/base/sync_database.h"
#include "client/base/texts.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/speed_tracker.h"
#include "client/transfer/task_record.h"
#include "client/tree/comp_tree_ex.h"
#include "client/views/limit_popups.h"
#include "client/views/tishi.h"
#include "platform/text.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"

namespace client {

namespace {

namespace fs = std::filesystem;

// Turns posted messages into changes of the main window, the cloud tree, the database and the
// transfer records. Most handlers wrap the pointer in wp in a unique_ptr at once, so every early
// return frees it, and then update only what is on show. Start-up is spread over several of them:
// restored records enter the hub, OnStarted lists the root and announces them, and OnSpeedLimits
// lets the scheduler run. Rows are found again by path or name when a result arrives, because the
// list may have changed since the request.
constexpr uint32_t IDS_NO_SPACE = 125;
constexpr uint32_t IDS_SYNCED = 1057;
constexpr uint32_t IDS_SYNCED_AND_FAILED = 1058;
constexpr uint32_t IDS_FAILED = 1059;
constexpr uint32_t IDS_RESTORING = 1060;
constexpr uint32_t IDS_TOO_MANY_TO_DELETE = 1069;
constexpr uint32_t IDS_SHARE_FAILED = 1073;
constexpr uint32_t IDS_GONE = 1087;
constexpr uint32_t IDS_CANCEL_SHARE_FAILED = 1108;
constexpr uint32_t IDS_PARENT_SHARED = 1109;

constexpr int32_t kParentShared = 40318;
constexpr int32_t kItemMissing = 40403;
constexpr UINT kAccountRetryMs = 10000;
constexpr UINT kStatisticsMs = 3600000;

std::u16string number(int64_t n) { return platform::utf8_to_utf16(std::to_string(n)); }

// String 1058 numbers its two counts "%d1" and "%d2".
std::u16string replace_counts(std::u16string text, int64_t first, int64_t second) {
  // Both markers are three characters long, hence the fixed length in the replacement. "%d1 done,
  // %d2 failed" with 3 and 1 becomes "3 done, 1 failed"; a marker the text lacks is skipped.
  for (auto [marker, n] : {std::pair{u"%d1", first}, std::pair{u"%d2", second}})
    if (const size_t at = text.find(marker); at != std::u16string::npos) text.replace(at, 3, number(n));
  return text;
}

// Kilobytes per second as text (leading digits; 0 when there are none) in
// bytes per second, at most what the logic's call takes.
int32_t limit_bytes(const std::u16string& text) {
  int64_t kb = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    kb = kb * 10 + (c - u'0');
    // Testing inside the loop keeps a long digit string from overflowing kb. The cap is 2097151 *
    // 1024 = 2147482624, the largest multiple of 1024 that fits; "12a" stops at the letter and
    // gives 12288.
    if (kb > INT32_MAX / 1024) return INT32_MAX / 1024 * 1024;
  }
  return static_cast<int32_t>(kb * 1024);
}

std::u16string config_value(const std::u16string& key) {
  std::u16string value;
  if (CNimboMgr* mgr = CNimboMgr::Instance(); !mgr || !mgr->GetConfigValue(key, value)) value.clear();
  return value;
}

void request_account_info(uint64_t id) {
  if (CNimboMgr* mgr = CNimboMgr::Instance()) RequestAccountInfo(mgr->logic(), static_cast<int64_t>(id));
}

// Once per process: the statistics program and the name's tool-tip start
// with the first good account information.
bool g_accountSeen = false;

}  // namespace

// ---- start-up -------------------------------------------------------------------------------------

void CMainWnd::CreatePopups() {
  // The two popups fail separately: without the debug list the account popup is still made. A
  // failed one is reset to null, which ShowDebugList and AddDebugRow test before they use the
  // debug list.
  m_debug = std::make_unique<CDebugDlg>();
  if (!m_debug->Create(hwnd())) {
    app_log("the debug list could not be made");
    m_debug.reset();
  }
  m_userInfo = std::make_unique<CUserInfoDlg>();
  if (!m_userInfo->Create(hwnd())) {
    app_log("the account popup could not be made");
    m_userInfo.reset();
    return;
  }
  // The popup gets a bare pointer into the skin images, so that image must stay in place for as
  // long as the popup may draw it.
  if (m_avatar) m_userInfo->avatar = SkinImages()[13].get();
  m_userInfo->task_page = SpaceTaskPage();
}

void CMainWnd::ShowDebugList() {
  if (m_debug && m_debug->hwnd()) ui::show_window(m_debug->hwnd(), ui::SW_SHOW);
}

void CMainWnd::AddDebugRow(int64_t id, int32_t error, const std::u16string& what, const std::u16string& local_path) {
  if (m_debug) m_debug->AddRow(id, error, what, local_path);
}

ui::LRESULT CMainWnd::OnStarted(ui::WPARAM, ui::LPARAM) {
  if (!m_cacheFolder.empty()) StartCachePrune(m_cacheFolder);
  request_account_info(NextUiRequestId());
  // The root is always listed afresh.
  fill_list_from_tree(u".", m_listing, comp_tree_ex::instance());
  Navigate(u".", 0, 2);
  m_started = true;
  InvalidateRect(&m_listRect);
  // The count is read from the hub's own lists, so the tip covers just the records that were added
  // before this point, and an empty hub shows none.
  if (CRecordWnd* hub = records()) {
    const size_t restored = hub->List(LIST_UPLOADS).size() + hub->List(LIST_DOWNLOADS).size();
    if (restored > 0)
      ShowTiShiTip(ui::replace_placeholders(ui::load_string(IDS_RESTORING), {number(static_cast<int64_t>(restored))}),
                   false, true);
  }
  return 1;
}

// Unfinished transfers of the last session, queued again; the scheduler
// starts none before the logic's start-up is done.
ui::LRESULT CMainWnd::OnRestoreTasks(ui::WPARAM, ui::LPARAM) {
  CheckOpenedFiles();
  CRecordWnd* hub = records();
  SyncDatabase* db = SyncDatabase::instance();
  if (!hub || !db) return 1;
  std::vector<task_info_row> rows;
  // A failed load ends the restore before any record is made, so the hub never receives part of a
  // broken read.
  if (!db->use_store([&](file_record& store) { return store.load_task_info(&rows); })) return 1;
  for (restored_record& r : RecordsFromTaskRows(rows)) hub->AddRecord(r.list, std::move(r.record), false, nullptr);
  return 1;
}

// The logic's start-up is done: the scheduler may start records.
void CMainWnd::OnSpeedLimits() {
  if (CRecordWnd* hub = records()) hub->SetEnabled(true);
  const std::u16string upload = config_value(u"LimitUploadSpeed");
  const std::u16string download = config_value(u"LimitDownloadSpeed");
  // With both values empty the limits stay as they are. When only one is set, the other goes
  // through as empty text and becomes 0.
  if (!upload.empty() || !download.empty()) ApplySpeedLimits(upload, download);
}

void CMainWnd::ApplySpeedLimits(const std::u16string& upload, const std::u16string& download) {
  const int32_t up = limit_bytes(upload);
  const int32_t down = limit_bytes(download);
  CNimboMgr* mgr = CNimboMgr::Instance();
  // The two calls take their arguments in opposite order: the logic wants download first, the
  // tracker upload first. All of them are plain integers, so a swap would compile without a
  // warning.
  if (mgr && mgr->logic()) mgr->logic()->SetSpeedLimits(down, up);
  CSpeedTracker& speeds = GetSpeedTracker();
  speeds.SetLimits(static_cast<uint32_t>(up), static_cast<uint32_t>(down));
  speeds.ResetAll();
}

// ---- dropped items and tips -----------------------------------------------------------------------

std::u16string CMainWnd::UploadTarget(int* index) const {
  // On return the index is either the row of a folder that receives the upload or -1. The input -2
  // asks for the root whatever folder is shown; a row that is no folder, or no row, means the
  // shown folder.
  if (*index == -2) {
    *index = -1;
    return u".";
  }
  const FileItemData* data = ItemData(*index);
  if (data && data->kind == KIND_FOLDER) return GetShownFolderPrefix() + m_list->GetItemText(*index);
  *index = -1;
  return ShownFolder();
}

ui::LRESULT CMainWnd::OnUploadFiles(ui::WPARAM wp, ui::LPARAM lp) {
  std::unique_ptr<std::vector<std::u16string>> paths(reinterpret_cast<std::vector<std::u16string>*>(wp));
  if (!paths) return 1;
  int index = static_cast<int>(lp);
  // UploadTarget may rewrite the index, so it has to run before the index is passed on with the
  // paths.
  const std::u16string target = UploadTarget(&index);
  UploadLocalPaths(target, *paths, index);
  return 1;
}

ui::LRESULT CMainWnd::OnDropDataObject(ui::WPARAM wp, ui::LPARAM lp) {
  auto* data = reinterpret_cast<ui::data_object*>(wp);
  // The paste runs only while a drag out of this window is under way, and it comes before the
  // source is emptied so that its entries are still there. The local shared_ptr keeps the source
  // alive while the stored one is dropped.
  if (data && dragging_out()) PasteClipEntries(data, ui::DROPEFFECT_MOVE, static_cast<int>(lp));
  if (std::shared_ptr<CNDataSource> source = drag_source()) {
    source->Empty();
    ForgetDragSource();
  }
  return 1;
}

ui::LRESULT CMainWnd::OnShowTipText(ui::WPARAM wp, ui::LPARAM) {
  std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(wp));
  if (text) ShowTiShiTip(*text, false, false);
  return 1;
}

// ---- account and transfers ------------------------------------------------------------------------

ui::LRESULT CMainWnd::OnAccountInfo(ui::WPARAM, ui::LPARAM lp) {
  const auto error = static_cast<int32_t>(lp);
  if (error != 0) {
    AddDebugRow(-1, error, u"getuserinfo", u"");
    // A failed request is tried again after 10 seconds; until then the account values and the
    // quota display are left alone.
    ui::set_timer(hwnd(), TIMER_ACCOUNT_RETRY, kAccountRetryMs);
    return 1;
  }
  const account_values account = current_account_values();
  if (!account.user_id.empty()) {
    stat_client::instance().set_identity(account.account_id, account.user_id);
    // The identity is set on every good answer, but the steps in here run once. An answer without
    // a user id does not use up that one chance.
    if (!g_accountSeen) {
      g_accountSeen = true;
      LaunchStatProgram();
      ui::set_timer(hwnd(), TIMER_STATISTICS, kStatisticsMs);
      m_nameTool = m_caption.AddTooltip(hwnd(), m_avatarBox);
      if (!m_avatar && !account.avatar_url.empty()) StartAvatarDownload(account.avatar_url);
    }
  }
  if (m_quota) InvalidateRect(&m_quota->rect);
  return 1;
}

ui::LRESULT CMainWnd::OnTransfersFinished(ui::WPARAM wp, ui::LPARAM lp) {
  const auto succeeded = static_cast<int32_t>(wp);
  const auto failed = static_cast<int32_t>(lp);
  // With nothing counted the handler stops here, so the byte totals, the progress and the
  // automatic shutdown are untouched as well.
  if (succeeded == 0 && failed == 0) return 1;
  std::u16string text;
  if (succeeded != 0 && failed != 0)
    text = replace_counts(ui::load_string(IDS_SYNCED_AND_FAILED), succeeded, failed);
  else if (succeeded != 0)
    text = ui::replace_placeholders(ui::load_string(IDS_SYNCED), {number(succeeded)});
  else
    text = ui::replace_placeholders(ui::load_string(IDS_FAILED), {number(failed)});
  ShowTiShiTip(text, failed > 0, failed == 0);
  if (succeeded > 0) request_account_info(NextUiRequestId());  // the quota changed

  transfer_byte_totals& totals = TransferByteTotals();
  // The totals start again from zero only when every queued byte is done; otherwise transfers
  // still in progress would lose their share. This precedes UpdateTotalProgress so that the
  // progress is computed from the new values.
  if (totals.done == totals.queued) totals = transfer_byte_totals{};
  UpdateTotalProgress();
  if (m_pane) {
    m_pane->UpdatePauseAllText();
    m_pane->Repaint();
  }

  // Busy folder downloads hold the shutdown back even though the counted transfers have ended.
  if (m_autoShutdown && !FolderDownloadsBusy()) RunAutoShutdown();
  return 1;
}

ui::LRESULT CMainWnd::OnTransferStat(ui::WPARAM wp, ui::LPARAM) {
  std::unique_ptr<transfer_stat_record> record(reinterpret_cast<transfer_stat_record*>(wp));
  if (record) stat_client::instance().report_transfer(*record);
  return 1;
}

ui::LRESULT CMainWnd::OnDeletesFinished(ui::WPARAM wp, ui::LPARAM) {
  if (wp != 0) ShowTiShiTip(ui::load_string(IDS_TOO_MANY_TO_DELETE), false, false);
  return 1;
}

// ---- items ----------------------------------------------------------------------------------------

ui::LRESULT CMainWnd::OnRedrawItem(ui::WPARAM wp, ui::LPARAM) {
  std::unique_ptr<std::u16string> path(reinterpret_cast<std::u16string*>(wp));
  if (path) RedrawPictureItem(*path);
  return 1;
}

void CMainWnd::RedrawPictureItem(const std::u16string& path) {
  if (!m_list) return;
  // Search results can come from different folders, so each row's own cloud path is compared
  // there. In a plain folder view the path is the shown prefix plus the row's text. The scan stops
  // at the first match, and a path that is not listed changes nothing.
  const bool search = search_mode();
  const std::u16string prefix = GetShownFolderPrefix();
  for (int i = 0; i < m_list->GetItemCount(); ++i) {
    const FileItemData* data = ItemData(i);
    if (!data || data->kind != KIND_PICTURE) continue;
    if (EqualNoCase(search ? data->cloud_path : prefix + m_list->GetItemText(i), path)) {
      m_list->InvalidateItem(i);
      return;
    }
  }
}

ui::LRESULT CMainWnd::OnThumbnailReady(ui::WPARAM wp, ui::LPARAM) {
  std::unique_ptr<ThumbnailReadyMsg> msg(reinterpret_cast<ThumbnailReadyMsg*>(wp));
  if (!msg) return 1;
  if (!msg->ok || msg->local_file.empty()) {
    // The loader marks the picture's content as done, so it is not asked
    // for again at every tick.
    if (m_thumbs) m_thumbs->OnThumbnailReady(msg->cloud_path, std::u16string());
    return 1;
  }
  // The last letter of the file name picks the receiver: "m" goes to the thumbnail loader, "l" to
  // the open viewer, and other endings are ignored. The viewer is sent the cloud path in a new
  // string that is not deleted here, so ownership goes with the message.
  const char16_t last = msg->local_file.back();
  if (last == u'm') {
    if (m_thumbs) m_thumbs->OnThumbnailReady(msg->cloud_path, msg->local_file);
  } else if (last == u'l' && m_preview && m_preview->hwnd()) {
    // The viewer decodes the large picture from its file.
    ui::send_message(m_preview->hwnd(), WM_PREVIEW_IMAGE, reinterpret_cast<ui::WPARAM>(new std::u16string(msg->cloud_path)),
                     0);
  }
  return 1;
}

ui::LRESULT CMainWnd::OnShareResult(ui::WPARAM wp, ui::LPARAM) {
  std::unique_ptr<ShareResultMsg> msg(reinterpret_cast<ShareResultMsg*>(wp));
  if (!msg) return 1;
  const bool cancel = msg->cancelled != 0;
  if (m_shareDlg) m_shareDlg->OnShareResult(*msg);
  if (msg->error != 0) {
    // The open dialog tells the user itself; its end refreshes a folder
    // whose item is gone.
    if (m_shareDlg) return 1;
    uint32_t text = IDS_SHARE_FAILED;
    // Making a share has one error text, while cancelling tells a shared parent (40318) apart from
    // other errors. A missing item (40403) overrides both choices and also posts a refresh, so
    // that the row can disappear.
    if (cancel) text = msg->error == kParentShared ? IDS_PARENT_SHARED : IDS_CANCEL_SHARE_FAILED;
    if (msg->error == kItemMissing) {
      ui::post_message(hwnd(), ui::WM_COMMAND, IDM_REFRESH, 0);
      text = IDS_GONE;
    }
    ShowTiShiTip(ui::load_string(text), false, false);
    return 1;
  }
  if (comp_tree_ex* tree = comp_tree_ex::instance()) {
    // The lock is held until the node has been changed and saved, so no other user of the tree's
    // lock sees the new link with the old hash.
    auto lock = tree->lock();
    if (comp_tree_node* node = tree->find(msg->path)) {
      node->item.share_url = cancel ? std::u16string() : msg->url;
      node->item.share_flag = cancel ? 0 : 1;
      // The folder is listed afresh next time.
      node->hash.clear();
      if (SyncDatabase* db = SyncDatabase::instance())
        db->use_store([&](file_record& store) { return store.save_file_info(*node); });
    }
  }
  const bool search = search_mode();
  // Outside a search the row is looked up by its bare name, which is only meaningful when the
  // item's parent is the shown folder; a same-named item elsewhere would otherwise be marked.
  if (search || EqualNoCase(ParentPath(msg->path), ShownFolder())) {
    const int index = search ? FindItemByPath(msg->path) : FindItemByName(LeafName(msg->path), -1);
    if (FileItemData* data = ItemData(index)) {
      data->share = cancel ? 0 : 1;
      data->share_link = msg->url;
      m_list->InvalidateItem(index);
    }
  }
  public_share_folders::instance().erase(msg->path);
  return 1;
}

// ---- edited cache files ---------------------------------------------------------------------------

// A file opened from the cache was saved: it goes back to its cloud path.
ui::LRESULT CMainWnd::OnCacheFileChanged(ui::WPARAM wp, ui::LPARAM) {
  std::unique_ptr<std::u16string> path(reinterpret_cast<std::u16string*>(wp));
  if (!path) return 1;
  bool opened = false;
  // Only files on the opened list are sent back, compared without regard to case; a change to
  // another cached file is ignored.
  for (const std::u16string& p : m_openedCacheFiles) opened = opened || EqualNoCase(p, *path);
  if (!opened) return 1;

  // The uploads of the older content still queued go.
  CancelTaskByPath(*path, TASK_UPLOAD);

  const std::u16string local = CachedCopyPath(*path);
  std::error_code ec;
  const fs::path file(platform::utf16_to_utf8(local));
  // The error_code overloads report a file that has vanished or cannot be read as a failure
  // instead of throwing out of the message handler.
  if (local.empty() || !fs::is_regular_file(file, ec)) return 1;
  const auto length = static_cast<int64_t>(fs::file_size(file, ec));
  if (ec) return 1;
  const account_values account = current_account_values();
  // A quota of 0 skips the check. A file that would fill the space exactly is refused too: with a
  // quota of 1000 and 900 used, a length of 100 is turned down and 99 passes.
  if (account.quota != 0 && account.used + length >= account.quota) {
    ShowTiShiTip(ui::load_string(IDS_NO_SPACE), false, false);
    return 1;
  }

  // The list is touched only when it shows the file's folder. A file that has no row gets one in
  // the uploading state; an existing row is kept and just flagged.
  if (!search_mode() && EqualNoCase(ParentPath(*path), ShownFolder())) {
    const std::u16string name = LeafName(*path);
    const int index = FindItemByName(name, -1);
    if (index == -1) {
      InsertFileItem(name, format_local_now(), length, u"", 0, true, ITEM_UPLOADING, 0, 1, true);
      InvalidateRect(&m_listRect);
    } else if (FileItemData* data = ItemData(index)) {
      data->existed = 1;
    }
  }

  CRecordWnd* hub = records();
  if (!hub) return 1;
  const int64_t task_id = hub->NextTaskId();
  bool not_added = false;
  // The record and the database row share one task id. The row is written only when the upload was
  // really added, so none is left behind for a transfer that does not exist.
  if (CTaskFactory::Instance().AddUpload(*path, local, length, task_id, &not_added) && !not_added)
    SaveUploadTaskRow(task_id, *path, local, length);
  return 1;
}

}  // namespace client
