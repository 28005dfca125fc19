// The client's main window: the single top-level window, frameless, painted
// band by band through its caption frame. It owns the kit button bars, the
// address bar, the cloud file list (list id 1) and its items' records, the
// navigation history and the download and cache folders.
//
// UI thread only, except NextRequestId, which any thread may call; worker
// threads reach the window by posted messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/app/cache_watcher.h"
#include "client/app/dir_notify.h"
#include "client/app/drag_out.h"
#include "client/app/logic_events.h"
#include "client/base/client_records.h"
#include "client/mainwnd/clip_entries.h"
#include "client/mainwnd/context_menu.h"
#include "client/kit/button_classes.h"
#include "client/kit/gdi_obj.h"
#include "client/kit/kelto_buttons.h"
#include "client/kit/window_bases.h"
#include "client/mainwnd/file_item.h"
#include "client/transfer/feedback_dlg.h"
#include "client/transfer/right_part_wnd.h"
#include "client/transfer/preview_dlg.h"
#include "client/transfer/share_dlg.h"
#include "client/transfer/thumb_loader.h"
#include "client/mainwnd/nav_history.h"
#include "client/mainwnd/network_monitor.h"
#include "client/views/address_wnd.h"
#include "client/views/list_view.h"
#include "client/views/popups.h"
#include "client/views/small_widgets.h"
#include "platform/sync.h"
#include "platform/ui/window.h"

namespace client {

struct TaskRecord;
struct SettingValues;
class CRecordWnd;
class CFloatWnd;
class nimbo_task_logic;
class record_hub_host;

// Posted to itself at the end of the start-up; handled on the first turn
// of the message loop.
constexpr UINT WM_MAINWND_STARTED = 11024;
// The window's own messages. wParam / lParam:
// WM_UPLOAD_FILES (11026) is client/app/logic_events.h's: the floating window posts it too.
constexpr UINT WM_DROP_DATAOBJECT = 11027;     // (sent) ui::data_object* / target index
constexpr UINT WM_DRAGOUT_TARGET = 11032;      // heap std::u16string* drop folder / 0
constexpr UINT WM_RESTORE_TASKS = 11036;       // 0 / 0
// WM_REDRAW_ITEM (11038, a heap std::u16string* cloud path / 0) is client/transfer/thumb_loader.h's.
constexpr UINT WM_TRAY_NOTIFY = 11042;         // icon id / mouse message
constexpr UINT WM_FOLDER_FILES = 11045;        // heap std::vector<FileEntry>* / listed folder had entries
constexpr UINT WM_CACHE_FILE_CHANGED = 11049;  // heap std::u16string* cloud path / 0
constexpr UINT WM_NETWORK_STATE = 11050;       // 1 online, 0 offline / 0
// Timers of the window.
constexpr ui::UINT_PTR TIMER_STATISTICS = 1000;
constexpr ui::UINT_PTR TIMER_REMOVE_DELETED = 1001;
constexpr ui::UINT_PTR TIMER_ACCOUNT_RETRY = 1003;
constexpr ui::UINT_PTR TIMER_FLY_BALL = 1005;
constexpr int kMainListId = 1;
constexpr UINT WM_SHOW_TIP_TEXT = 11028;    // std::u16string* / 0
constexpr UINT WM_LISTING_LOADED = 11034;   // from-history flag / reload flag
// WM_NAVIGATE_SELECT (14027, a heap std::u16string* keyword / 0) comes from
// the search box, client/views/popups.h.
constexpr UINT WM_LOAD_FOLDER = 50000;      // thread message: from-history flag / reload flag

// Command ids of the window's kit buttons.
constexpr UINT ID_NAV_BACK = 20000;
constexpr UINT ID_NAV_FORWARD = 20001;
constexpr UINT ID_REFRESH = 20005;
constexpr UINT ID_UPLOAD = 20006;
constexpr UINT ID_TRANSFER_LIST = 20010;
constexpr UINT ID_SEARCH = 20012;
constexpr UINT ID_QUOTA = 20014;
constexpr UINT ID_STATUS_LINK = 20015;
constexpr UINT ID_BACK_TO_ROOT = 20018;
constexpr UINT ID_HISTORY_MENU = 20004;
constexpr UINT ID_NEW_FOLDER_BUTTON = 20007;
constexpr UINT ID_FEEDBACK = 20013;
constexpr UINT ID_SHARE_BUTTON = 20016;
constexpr UINT ID_MORE_MENU = 20017;

// IMainFrameMsg, what the transfer pane asks of the main window, is
// client/transfer/right_part_wnd.h's.

// Where the window's folders may fall back to; the start-up fills it from
// the system, tests from temp folders. The folders' defaults are the user's
// download and cache folders (platform/special_folders.h).
struct main_folder_sources {
  std::u16string program_folder;  // empty: GetExeDir()
  std::u16string data_root;       // empty: get_data_root()
  // The writable local mounts, in order; unset: read from the system.
  std::function<std::vector<std::u16string>()> local_mounts;
};

// The writable local mount points of the system (the roots tried when a
// folder cannot be made where it was asked for), "/" first.
std::vector<std::u16string> writable_local_mounts();

// The cache folder as the settings dialog shows it: without its trailing
// "/", except the root, shown whole.
std::u16string SettingsCacheText(const std::u16string& cache_folder);

// The window's size from the work area: 870 x 620, reduced to fit.
ui::SIZE InitialWindowSize(const ui::RECT& work_area);
// The result of WM_NCHITTEST for a client point of a W x H window.
ui::LRESULT MainHitTest(ui::POINT pt, int width, int height, bool maximized);
// The percent the transfer-list button shows; -1 when nothing is left to do.
int TotalProgressPercent(uint64_t done, uint64_t to_do);

// ---- the navigation bar's menus and the statistics names of its buttons (view_commands.cpp) ----
// The caption a kit button's click is reported with; empty: no report.
std::u16string KitButtonStatName(UINT id);
// The settings pop-up of menu 129 with its two option checks.
ui::menu BuildMoreMenu(const ui::menu& menu129, bool auto_shutdown, bool float_shown);
// The entries before the current one, the most recent first; entry i has the command i + 1.
ui::menu BuildHistoryMenu(const std::vector<std::u16string>& back_list);

class CMainWnd : public ui::window_base,
                 public ICustomDraw,
                 public IListViewMsg,
                 public IKeltoButtonMsg,
                 public IMainFrameMsg {
 public:
  static constexpr int kInitialWidth = 870;
  static constexpr int kInitialHeight = 620;
  static constexpr int kSkinImageCount = 24;

  explicit CMainWnd(main_folder_sources folders = {});
  ~CMainWnd() override;

  bool CreateMainWindow(const ui::RECT& rect);

  // ICustomDraw
  void Draw(ui::dc* dc, const ui::RECT* clip) override { DrawCustom(dc, clip); }
  void DrawCustom(ui::dc* dc, const ui::RECT* clip);

  // IListViewMsg (and its drop target slots)
  DWORD OnDragEnter(ui::HWND wnd, ui::data_object* data, DWORD keyState, ui::POINT point) override;
  void OnDragLeave(ui::HWND wnd) override;
  DWORD OnDragOver(ui::HWND wnd, ui::data_object* data, DWORD keyState, ui::POINT point) override;
  DWORD OnDrop(ui::HWND wnd, ui::data_object* data, DWORD dropDefault, DWORD dropList, ui::POINT point) override;
  void OnFreeItemData(int listId, int index) override;
  bool DrawItem(int listId, ui::dc* dc, const ui::RECT* item, int index, int flag) override;
  void DrawItemColumn(ui::dc* dc, const ui::RECT* cell, int index, int column) override;
  void DrawHeaderColumn(ui::dc* dc, const ui::RECT* button, int column, int state) override;
  void DrawItemButton(int listId, ui::dc* dc, const ui::RECT* button, int index, int button_number,
                      bool hot) override;
  bool CanEditItem(int index) override;
  bool OnEndEdit(int index, std::u16string* text) override;
  bool QueryFlag() override { return true; }
  void OnItemDblClick(int listId, int index) override;
  void OnKeyDown(UINT vk) override;
  void OnItemContextMenu(int listId, int index) override;
  void OnSelectionChanged() override;
  // Shared by the list and the kit buttons: repaint without erasing.
  void InvalidateRect(const ui::RECT* rect) override;
  void OnItemButtonClick(int listId, int button_number, int index) override;
  CGdiObj* GetItemThumbnail(int index) override;

  // IMainFrameMsg
  void CancelTaskByPath(const std::u16string& path, int kind) override;
  void OnTaskRequeued(TaskRecord* record) override;
  void OnTaskPaused(TaskRecord* record) override;
  void OnTaskResumed(TaskRecord* record) override;
  void StopFolderDownloads() override;
  void LocateInCloudFolder(const std::u16string& path) override;

  // The record hub (null when it could not be made) and the factory's
  // queue into it; gone at WM_DESTROY.
  CRecordWnd* records() const;
  void CreateRecordHub();
  void DestroyRecordHub();
  // A folder-download job is still walking.
  bool FolderDownloadsBusy() const;

  // Handlers of posted events (events.cpp). Each frees its payload (a
  // null payload is ignored) and answers 1.
  void OnSpeedLimits();
  // A row of the debug list of failed requests.
  void AddDebugRow(int64_t id, int32_t error, const std::u16string& what, const std::u16string& local_path);
  ui::LRESULT OnStarted(ui::WPARAM wp, ui::LPARAM lp);
  ui::LRESULT OnUploadFiles(ui::WPARAM wp, ui::LPARAM lp);
  ui::LRESULT OnDropDataObject(ui::WPARAM wp, ui::LPARAM lp);
  ui::LRESULT OnShowTipText(ui::WPARAM wp, ui::LPARAM lp);
  ui::LRESULT OnAccountInfo(ui::WPARAM wp, ui::LPARAM lp);
  ui::LRESULT OnTransfersFinished(ui::WPARAM wp, ui::LPARAM lp);
  // Also called once by the creation, before any transfer runs.
  ui::LRESULT OnRestoreTasks(ui::WPARAM wp, ui::LPARAM lp);
  ui::LRESULT OnRedrawItem(ui::WPARAM wp, ui::LPARAM lp);
  // Repaints the first picture item of that cloud path (ignoring case).
  void RedrawPictureItem(const std::u16string& path);
  ui::LRESULT OnThumbnailReady(ui::WPARAM wp, ui::LPARAM lp);
  ui::LRESULT OnShareResult(ui::WPARAM wp, ui::LPARAM lp);
  ui::LRESULT OnTransferStat(ui::WPARAM wp, ui::LPARAM lp);
  ui::LRESULT OnDeletesFinished(ui::WPARAM wp, ui::LPARAM lp);
  ui::LRESULT OnCacheFileChanged(ui::WPARAM wp, ui::LPARAM lp);
  // The upload and download limits, kilobytes per second as text.
  void ApplySpeedLimits(const std::u16string& upload, const std::u16string& download);
  // The folder dropped paths go to: -2 the root, an index of a folder item
  // that folder, else the shown folder; *index becomes -1 unless it named a
  // folder item.
  std::u16string UploadTarget(int* index) const;
  void CreatePopups();
  void ShowDebugList();
  CDebugDlg* debug_list() const { return m_debug.get(); }
  CUserInfoDlg* user_info_popup() const { return m_userInfo.get(); }

  // The message map (message_map.cpp).
  // Shows the account popup for a click on the avatar, hides it for one
  // elsewhere; (-1, -1) hides it.
  void ToggleUserInfoPopup(ui::POINT pt);
  ui::LRESULT OnCommand(ui::WPARAM wp, ui::LPARAM lp);
  void OnMenuCommand(UINT id);
  void OnCancelCommand();
  void OnLButtonDown();
  void OnActivate(ui::WPARAM wp, ui::LPARAM lp);
  bool OnSetCursor();
  void OnTimer(ui::UINT_PTR id);
  // The payload of one of the window's own posted messages, freed.
  static void FreePostedPayload(UINT msg, ui::WPARAM wp, ui::LPARAM lp);

  // Transfer progress and task results (results.cpp); lParam: the heap
  // TaskProgressMsg / TaskStateMsg, freed here.
  ui::LRESULT OnTaskProgress(ui::WPARAM wp, ui::LPARAM lp);
  ui::LRESULT OnTaskState(ui::WPARAM wp, ui::LPARAM lp);

  // The upload command and routine (upload.cpp).
  void OnUpload();
  // True when records were queued. `index`: -1, or the folder item the
  // paths were dropped or pasted on (`target` is then its path).
  bool UploadLocalPaths(const std::u16string& target, const std::vector<std::u16string>& paths, int index);
  // The cached copy of a cloud file inside the file cache folder.
  std::u16string CachedCopyPath(const std::u16string& cloud_path) const;
  // True when the cached copy exists and cannot be deleted; an unlocked
  // copy is deleted.
  bool IsCachedCopyLocked(const std::u16string& cloud_path);

  // ---- transfer results, the item cancel button and the upload batch ----
  // -1 in search mode; 1 directly in the shown folder, 2 deeper, 0 elsewhere.
  int IsShownFolder(const std::u16string& path) const;
  // The item of a cloud path when it is listed: by path in search mode, by
  // name when its folder is shown; -1 otherwise.
  int FindVisibleItem(const std::u16string& path) const;
  int RefreshAffectedItem(const std::u16string& shown, const std::u16string& path, int kind);
  void UpdateFolderItemState(const std::u16string& shown, const std::u16string& path, int kind);
  int UpdateSearchItemStates(const std::u16string& path, int kind);
  void AdjustTaskError(TaskRecord* record);
  void OnTaskSucceeded(TaskRecord* record);
  void OpenAfterDownload(TaskRecord* record);
  void OnMoveCopyDone(TaskRecord* record);
  void OnDeleteItemDone(TaskRecord* record, int index);
  void OnCreateFolderItemDone(TaskRecord* record, int index);
  void OnTransferItemDone(TaskRecord* record, int index);
  // False when the item was removed.
  bool RemoveFailedUploadItem(int index);
  // 1 when the item stays and was repainted, 0 when it is gone or edited again.
  int OnRenameFinished(TaskRecord* record, int index);
  // Opens the file with the desktop's program for its kind; programs,
  // scripts and desktop entries only through the "open with" chooser.
  void OpenLocalFile(const std::u16string& cloud_path, const std::u16string& local_path);
  void CancelRecords(const std::vector<int64_t>& ids);
  void QueueNewFolder(const std::u16string& path);
  // Paste or drop of local files onto the list (or onto the folder item `index`).
  bool PasteDropFiles(const std::vector<std::u16string>& paths, int index);
  struct upload_batch {
    std::vector<std::u16string> local_folders, cloud_folders, local_files, cloud_files;
    std::vector<uint8_t> folder_flags, file_flags;
    std::vector<uint64_t> file_sizes;
    size_t entries() const { return local_folders.size() + local_files.size(); }
  };
  void CollectFolderTree(const std::u16string& cloud_folder, const std::u16string& local_folder, upload_batch& batch);
  // The sign-in host resolves within the time limit (the window keeps
  // painting meanwhile). Tests may replace the look-up.
  bool ProbeNetwork();
  std::function<bool(const std::string& host)> m_probeResolver;
  static constexpr uint32_t kProbeLimitMs = 5000;

  // Turns cloud items into download records under the local folder
  // `target`; 0 when offline or nothing was queued.
  int DownloadSelection(const std::u16string& target, const ClipEntries& entries);
  // The fly-ball animation from the first of `indexes` (ascending) at or
  // after the first visible item towards the transfer-list button.
  void StartFlyBall(const std::vector<int>& indexes);

  // ---- the floating window (record_hub_wiring.cpp, float_window.cpp) ----
  // The record hub's floating window while its window exists, else null.
  CFloatWnd* FloatWindow() const;
  // Command 32893: hides a visible floating window, else shows it without
  // activating it; stores "ShowFloat".
  void OnToggleFloatWindow();

  // ---- limit popups and the automatic shutdown (limits.cpp) ----
  // The service's space-task page of the installation; empty without one.
  std::u16string SpaceTaskPage() const;
  // After the last transfer: the countdown box, then the exit and the
  // power-off on its OK.
  void RunAutoShutdown();
  // The cache-full box when the file cache's disk lacks `size` bytes; true
  // when there is room (at once or after the cleaning).
  bool MakeCacheRoom(int64_t size);
  // The cloud-space-full dialog.
  void ShowCapacityLimit();

  // ---- the about, network-check and update-check popups (about_commands.cpp) ----
  void OnAbout();
  // `auto_start`: from the tip bar's report link, the diagnosis starts at once.
  void OnNetCheck(bool auto_start);
  void OnCheckUpdate();

  // ---- the settings command (settings_command.cpp) ----
  void OnSettings();
  // Runs the settings dialog over the window with the copies its cleaning
  // must spare; IDOK with `values` changed. Tests replace it.
  std::function<int(SettingValues& values, const std::set<std::string>& spared)> m_runSettingsDialog;
  // Cached copies that stay through a cleaning or a cache move: opened
  // from the cache (the opened-files record) and perhaps edited since.
  std::set<std::string> CacheCopiesToKeep();
  // The cache folder becomes `folder`; false (message box shown) when the
  // command must stop.
  bool ChangeCacheFolder(const std::u16string& folder, bool registry);

  // ---- downloads, folder-download jobs, open and the picture viewer, retry and start ----
  void OnDownload();
  ui::LRESULT OnFolderFiles(ui::WPARAM wp, ui::LPARAM lp);
  void OnOpen();
  void OnOpenContainingFolder();
  void CheckOpenedFiles();
  std::u16string PrevImagePath(const std::u16string& path);
  std::u16string NextImagePath(const std::u16string& path);
  std::u16string FindImageFrom(int start, bool forward, int* index);
  bool DeleteFileByPath(const std::u16string& path);
  void DownloadFileByPath(const std::u16string& path);
  large_thumbnail GetLargeThumbnail(const std::u16string& path, bool request);
  // The picture viewer over the picture item, modal.
  void OpenPreview(int index);
  void OpenFromCache(int index, const std::u16string& cloud_path);
  CPreViewDlg* preview() const { return m_preview; }
  // Retry: the failed items among the selected ones, or with nothing
  // selected every failed upload of the shown folder. Start: the paused
  // transfer of each selected item.
  void OnRetry();
  void OnStart();
  // The record hub holds failed uploads of the shown folder.
  bool HasFailedUploadsHere() const;
  // Download folders renamed to a free local name while their files arrive:
  // later batches below the cloud folder and its old local folder follow the
  // new one. A rename belongs to the job that walks its cloud folder, so no
  // other job's batches follow it.
  struct folder_redirect {
    std::u16string cloud;  // the renamed folder on the service
    std::u16string from;   // its local path as the walk names it
    std::u16string to;     // the free local path it got
  };
  std::vector<folder_redirect> m_folderRedirects;
  CPreViewDlg* m_preview = nullptr;
  std::vector<std::pair<int64_t, std::u16string>> m_largeRequests;

  // ---- clipboard, drag-out and drops onto the list (clipboard.cpp, drag_out.cpp) ----
  // A data object of the selection (TT_DRAG_AND_DROP or TT_COPY_AND_PASTE);
  // null when nothing can be offered. Fills g_vClipData.
  std::shared_ptr<CNDataSource> CreateOleDataSource(int type, DWORD effect);
  void PutOnClipboard(DWORD effect);
  void OnCopy();
  void OnCut();
  void OnPaste();
  // The effect when it ran through, 0 when it stopped early.
  DWORD PasteClipEntries(ui::data_object* data, DWORD effect, int target);
  void ClearClipboard();
  // WM_DESTROYCLIPBOARD: another content took the clipboard.
  void OnClipboardLost();
  ui::LRESULT OnListBeginDrag();
  // The picture a drag shows: 105 x 125 px, `offset` the pointer in it.
  std::unique_ptr<ui::memory_dc> BuildDragImage(ui::POINT* offset);
  ui::LRESULT OnDragOutTarget(ui::WPARAM wp, ui::LPARAM lp);
  // The data object on the clipboard, the one being dragged, and whether a
  // drag of this window runs.
  std::shared_ptr<CNDataSource> clip_source() const;
  std::shared_ptr<CNDataSource> drag_source() const;
  bool dragging_out() const;
  void ForgetDragSource();
  // Whether the data dropped or pasted carries local files or the program's
  // own items.
  static bool HasDropFiles(const ui::data_object* data);
  CLocalDirNotifyObj& dir_notify();

 private:
  struct clip_state;
  mutable std::shared_ptr<clip_state> m_clip;
  clip_state& Clip() const;

 public:
  // ---- timers, the statistics program, the tray icon and leaving ----
  // Timer 1001: the items of m_deletedPaths leave the list.
  void RemoveDeletedItems();
  // Timer 1000: the statistics archive, then the statistics program.
  void OnStatisticsTimer();
  // Starts the installation's statistics program (setting "stat_program")
  // with the user id as its only argument; the application key and secret
  // reach it as the line "key secret\n" on its descriptor 3.
  void LaunchStatProgram();
  // Timer 1005: one move of the fly ball.
  void StepFlyBall();
  CFlyBall* fly_ball() const { return m_flyBall.get(); }
  // The tray icon 128: the tip follows the icon (string 1100 for the online
  // face, 1029 for the offline one).
  static constexpr UINT kTrayIconId = 128;
  bool AddTrayIcon(const ui::image_ptr& icon);
  bool ModifyTrayIcon(const ui::image_ptr& icon);
  bool DeleteTrayIcon();
  const ui::image_ptr& TrayFace(bool online) const { return online ? m_trayOnline : m_trayOffline; }
  // A network probe failed: the window goes offline and the tray shows it.
  void SwitchToOffline();
  // WM_NETWORK_STATE: a changed state is stored and shown; coming online
  // queues the failed transfers with a retryable error again.
  ui::LRESULT OnNetworkState(ui::WPARAM wp, ui::LPARAM lp);
  // WM_TRAY_NOTIFY: a left press shows the window, a right release the tray menu.
  ui::LRESULT OnTrayNotify(ui::WPARAM wp, ui::LPARAM lp);
  // The tray menu as shown (popup "TrayPopup" of menu 129 with the version line).
  static ui::menu BuildTrayMenu(const ui::menu& menu129, const std::u16string& version, bool autostart);
  void OnTaskbarCreated();
  // Command 32818: asks, forgets the account and starts the program again.
  void OnLogout();
  // How the log-out starts the program again (argv); tests replace it.
  std::function<bool(const std::vector<std::string>& argv)> m_restartSpawner;
  // The sign-in host of the installation ("" when there is none).
  static std::string SignInHost();
  // The network monitor runs (from creation to leaving).
  bool NetworkMonitorRunning() const { return m_netMonitor.Running(); }

 private:
  void StartNetworkMonitor();
  std::unique_ptr<CFlyBall> m_flyBall;
  ui::image_ptr m_trayOnline;
  ui::image_ptr m_trayOffline;
  network_monitor m_netMonitor;
  bool m_treeHeld = false;
  std::atomic<bool> m_listStop{false};
  platform::event m_listThreadEnded{true, false};

 public:

  // ---- share and feedback dialogs, the avatar download (share_commands.cpp) ----
  void OnShare();
  void OnViewShare();
  void OnCancelShare();
  // The folder's listing from the tree cache, else from the logic within 15 s.
  bool ListFolderSync(const std::u16string& folder, std::vector<FileEntry>& out);
  // At most one feedback dialog at a time.
  void OnFeedback();
  // Fetches the account's avatar on a worker unless one is shown or on its way.
  void StartAvatarDownload(const std::u16string& url);
  ui::LRESULT OnAvatarDownloaded(ui::WPARAM wp, ui::LPARAM lp);
  // The share dialog while it runs; the share results go to it.
  CShareDlg* share_dialog() const { return m_shareDlg; }
  CShareDlg* m_shareDlg = nullptr;
  std::unique_ptr<background_job> m_avatarJob;
  void RunShareDialog(int index);

  // ---- delete, rename, new folder, refresh (file_commands.cpp); view, sort and navigation-bar commands (view_commands.cpp) ----
  void OnDelete();
  void OnRename();
  void OnNewFolder();
  void OnRefresh();
  // The name of a new folder: string 105, else "%s(%d)" from 2 on, the first not listed.
  std::u16string NewFolderName() const;
  // The probe of the commands that need the service; false after telling the user.
  bool NetworkReadyForChange();
  void OnSortByName();
  void OnSortByDate();
  void OnSortByType();
  void OnSortBySize();
  void OnSortAscending();
  void OnSortDescending();
  // Header column n sends 50000 + n.
  void OnHeaderSort(UINT id);
  void ApplySort();
  void OnThumbnailView();
  void OnDetailsView();
  void OnShowMainWindow();
  void OnAutoStart();
  void OnAutoShutdown();
  void OnVisitWebSite();
  void ShowHistoryMenu();
  void ShowQueryWnd();
  void ShowSharedFolderTip();
  void ShowMoreMenu();
  void GoToRoot();
  // The menu commands of these two files; any other id is ignored.
  void RouteFileAndViewCommand(UINT id);
  // Where the menus of the navigation bar open, in screen coordinates.
  ui::POINT HistoryMenuPoint() const;
  ui::POINT MoreMenuPoint() const;

  // Cloud paths of files opened from the cache for editing.
  std::vector<std::u16string> m_openedCacheFiles;
  // Local paths of downloads opened when they finish.
  std::set<std::u16string> m_openAfterDownload;
  // Cloud paths whose items the housekeeping timer removes.
  std::vector<std::u16string> m_deletedPaths;

  // Start-up pieces.
  void InitWindow();
  void InitFolders();
  void BuildTypeIcons();
  void LoadMainSkinImages();
  void LoadAvatar();
  void OpenRecordDb();

  // Listing and navigation.
  int Navigate(const std::u16string& path, int from_history, int reload);
  void OnListingLoaded(int from_history, int reload);
  // An item's state from the records of its folder (transfer mark and
  // record kind as the record hub merges them into the listing).
  uint8_t FolderStateOf(const std::u16string& path, int32_t mark, int32_t kind) const;
  static uint8_t FileStateOf(int32_t mark, int32_t kind);
  void LayoutFileList(const std::u16string& path);
  void OnFolderListing(std::vector<ListingEntry>* list);
  void OnSearchResult(int32_t error, std::vector<ListingEntry>* list);
  void OnNavigateSelect(const std::u16string& keyword, int from_history);
  bool RerunSearch(const std::u16string& folder, const std::u16string& keyword);
  void GoBack();
  void GoForward();
  void OnAddressBarClick(const std::u16string& path);
  void UpdateStatusText(bool clear);
  std::u16string BuildStatusText();
  void UpdatePublicFolderFlag();
  void SetPublicFolderFlag(bool flag);
  void OpenItem(int index);
  void ShowContextMenu(int index, bool mouse);
  context_menu_state MenuState(int index);
  bool search_mode() const { return m_address && m_address->caption_mode; }
  std::u16string ShownFolder() const;
  int listing_status() const { return m_listingStatus; }
  // The state the listing thread leaves for the UI thread's handler.
  std::vector<FileEntry> m_listing;
  std::u16string m_nameToSelect;
  bool m_online = true;
  bool m_publicFolder = false;

  // Layout.
  void ComputeListRect();
  void Relayout();
  void UpdateNavButtons();
  void UpdateTotalProgress();
  void DrawStatusBar(ui::dc* dc);

  // Ordering and request ids.
  uint64_t NextRequestId();
  uint64_t NextUiRequestId();
  std::function<bool(const CListItem*, const CListItem*)> SortLess() const;

  // Items.
  int InsertFolderItem(const std::u16string& name, const std::u16string& mtime, const std::u16string& share_link,
                       uint8_t share, bool at_end, uint8_t state, uint8_t existed, bool relayout);
  int InsertFileItem(const std::u16string& name, const std::u16string& mtime, int64_t size,
                     const std::u16string& share_link, uint8_t share, bool at_end, uint8_t state, uint8_t percent,
                     uint8_t existed, bool relayout);
  int GetIconIndex(const std::u16string& name, bool folder);
  // After an item is put first: the list repaints whole, the status follows.
  void ShowTopInsertion();
  int FindItemByName(const std::u16string& name, int excluded) const;
  int FindItemByPath(const std::u16string& path) const;
  int FindFolderItemAt(int start, const std::u16string& path) const;
  FileItemData* ItemData(int index) const;
  std::u16string GetShownFolderPrefix() const;
  std::u16string ItemPath(int index) const;

  // The skin-image table (entry 13 may be the user's avatar).
  static std::vector<std::unique_ptr<CGdiObj>>& SkinImages();

  // State read by tests and the later handlers.
  const ui::RECT& list_rect() const { return m_listRect; }
  CListViewDUI& list() { return *m_list; }
  CAddressWnd& address() { return *m_address; }
  CKeltoButtons& buttons() { return m_buttons; }
  CBigCaptionImplDlg& caption() { return m_caption; }
  CNavHistory& history() { return m_history; }
  const std::u16string& download_folder() const { return m_downloadFolder; }
  const std::u16string& cache_folder() const { return m_cacheFolder; }
  const std::u16string& thumb_cache_folder() const { return m_thumbCacheFolder; }
  const std::u16string& file_cache_folder() const { return m_fileCacheFolder; }
  bool avatar_loaded() const { return m_avatar; }
  const ui::RECT& avatar_box() const { return m_avatarBox; }
  ui::SIZE initial_size() const { return m_initialSize; }
  const std::map<int, ui::image_ptr>& small_icons() const { return m_smallIcons; }
  int folder_icon_index() const { return m_folderIconIndex; }
  const std::u16string& state_text(int i) const { return m_stateTexts[static_cast<size_t>(i)]; }

  // Flags of the list area.
  bool m_created = false;
  bool m_started = false;
  bool m_loading = false;
  std::atomic<bool> m_failed{false};  // also set by the listing thread
  bool m_sharedFolder = false;
  bool m_autoShutdown = false;
  std::u16string m_statusText;
  int m_sortColumn = 0;
  bool m_sortAscending = true;

  // The transfer totals are the record hub's TransferByteTotals().

  // ---- list thumbnails (thumbnails.cpp) ----
  // Makes the loader with its hidden window and starts its decoder.
  void CreateThumbLoader();
  // The ".m" thumbnail of a listed picture, named by its content's SHA-1
  // (no request without one), unless the loader already asks for it.
  void RequestListThumbnail(const std::u16string& cloud_path);
  // A picture item added after the listing (uploaded, moved or copied).
  void RequestNewPictureThumbnail(const std::u16string& cloud_path);
  // After the list was refilled: a reset loader, every picture registered,
  // the first 201 asked for.
  void RegisterListThumbnails();
  CThumbLoader* thumb_loader() const { return m_thumbs.get(); }

 private:
  friend class main_thumb_owner;
  std::unique_ptr<thumb_owner> m_thumbOwner;
  std::unique_ptr<CThumbLoader> m_thumbs;

  // ---- the transfer pane (transfer_pane_wiring.cpp) ----
 public:
  CRightPartWnd* transfer_pane() const { return m_pane.get(); }
  void CreateTransferPane();
  void ToggleTransferPane();

 private:
  std::unique_ptr<CRightPartWnd> m_pane;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;
  void on_final_message() override;

 private:
  friend ui::HWND create_cloud_main_window(const ui::RECT& rect);
  void OnKitCommand(UINT id);
  void OnSize(ui::WPARAM type, int cx, int cy);
  void OnSysCommand(ui::WPARAM command);
  void OnGetMinMaxInfo(ui::MINMAXINFO* info);
  void OnDestroy();
  void BuildToolbar();
  void CreateStatusLink();
  void CreateFileList();
  void RegisterIcon(int index, const std::u16string& name, bool folder);
  void FailFolders(const std::u16string& path);
  bool PreTranslate(ui::MSG& msg);
  void DrawListArea(ui::dc* dc);
  CGdiObj* NotePicture(const char16_t* skin_path);
  void DrawCentred(ui::dc* dc, const char16_t* skin_path);
  void PostTip(uint32_t string_id, const std::u16string& insert = {});
  void CreateFolderWithDefaultName(int index);
  void AnimateZoom(bool zoom_in, const std::u16string& path);
  void NextZoomFrame();
  void EndZoom();
  struct zoom_state {
    bool zoom_in = false;
    int index = 0;
    std::unique_ptr<ui::memory_dc> old_list, new_list, frame;
  };
  static constexpr ui::UINT_PTR kZoomTimer = 1006;
  std::unique_ptr<zoom_state> m_zoom;
  void ShowLoadedFolder(bool from_history);
  void StartListThread();
  void StopListThread();
  static void GetListThread(CMainWnd* wnd);

  main_folder_sources m_sources;
  CKeltoButtons m_buttons;
  CKeltoButtons m_buttons2;
  CBigCaptionImplDlg m_caption;
  std::vector<anchor_entry> m_anchors;
  std::map<UINT, UINT> m_tipToButton;
  CLeftPartWnd m_leftPane;
  bool m_leftPaneShown = false;
  std::unique_ptr<CAddressWnd> m_address;
  std::unique_ptr<CListViewDUI> m_list;
  CNavHistory m_history;

  std::mutex m_idLock;
  uint64_t m_nextId = 0xF000000000000000ull;
  uint64_t m_nextUiId = 0x8000000000000000ull;

  std::set<int> m_seenIcons;
  std::map<int, ui::image_ptr> m_smallIcons;
  int m_folderIconIndex = -1;

  ui::RECT m_avatarBox{11, 12, 63, 64};
  ui::RECT m_listRect{1, 0, 0, 0};
  ui::SIZE m_initialSize{kInitialWidth, kInitialHeight};
  bool m_avatar = false;
  std::vector<std::u16string> m_stateTexts;
  std::u16string m_downloadFolder;
  std::u16string m_cacheFolder;
  std::u16string m_thumbCacheFolder;
  std::u16string m_fileCacheFolder;
  ui::font_ptr m_smallFont;
  CProgressSizeBtn* m_quota = nullptr;
  CTransBtn* m_transButton = nullptr;
  CImageButton2* m_failRefresh = nullptr;
  CSelfFontTextBtn* m_backToRoot = nullptr;
  UINT m_transTip = 0;
  int m_hook = 0;
  bool m_ownsSelf = false;
  std::thread m_listThread;
  uint32_t m_listThreadId = 0;
  // Written by navigations, read by the GetList thread for the message in hand.
  std::atomic<int64_t> m_listingId{0};
  int32_t m_listingStatus = 0;
  std::u16string m_previousFolder;
  std::u16string m_previousKeyword;
  bool m_suppressHistory = false;
  const ui::dc* m_zoomFrame = nullptr;  // a frame of the zoom transition being shown
  std::unique_ptr<cache_watcher> m_watcher;
  std::map<std::u16string, std::unique_ptr<CGdiObj>> m_notePictures;
  std::unique_ptr<nimbo_task_logic> m_taskLogic;
  std::unique_ptr<record_hub_host> m_hubHost;
  CRecordWnd* m_records = nullptr;
  ui::HWND m_recordsWnd = nullptr;
  // The popups made at start-up; their windows go with this one.
  std::unique_ptr<CDebugDlg> m_debug;
  std::unique_ptr<CUserInfoDlg> m_userInfo;
  ui::UINT_PTR m_nameTool = 0;
};

// Deletes the file at `local_path` inside the folder `root` (a path under it,
// every component a plain name, no link followed on the way). True when
// the file is there and stays: another process of the user holds it open
// (looked up in /proc, nothing deleted), or its removal fails. Folders are
// left alone and count as not locked.
bool TryDeleteFile(const std::u16string& root, const std::u16string& local_path);

// Makes the main window of the start-up (not shown); null on failure. The
// object lives until its window is destroyed.
ui::HWND create_cloud_main_window(const ui::RECT& rect);

}  // namespace client
