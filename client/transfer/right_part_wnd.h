// The transfer pane: the windowless right part of the main window with two
// tabs, the running transfers (one row per queued, running, paused or failed
// transfer record of the hub) and the finished ones (the logic's history
// rows and what succeeded since the start, newest on top, 1000 at most).
// Rows draw their progress, sizes, speed or failure; the hovered running
// row offers its state button (pause, start or retry) and cancel. The bottom
// buttons cancel all, pause or start all, or clear the history.
//
// The pane changes no transfer itself: every change goes to its owner (the
// main window) through IMainFrameMsg. The record hub reaches it through
// transfer_pane. Running rows point at the hub's records; the hub owns them.
//
// The main window owns the pane and the hub; the hub's window goes before
// the pane (the hub calls it).
//
// UI thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/kit/gdi_obj.h"
#include "client/kit/kelto_buttons.h"
#include "client/kit/window_bases.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/speed_tracker.h"
#include "client/transfer/task_record.h"
#include "client/views/list_item.h"
#include "client/views/list_view.h"
#include "client/views/list_view_msg.h"
#include "logic/logic_interfaces.h"

namespace client {

// The skin picture or icon at `relative`: GetExeDir() + "/default/" +
// relative, as written (LoadSkinImage is how pictures are opened).
std::u16string GetSkinPath(const std::u16string& relative);

// What the pane asks of its owner, the main window (slot order binding).
class IMainFrameMsg {
 public:
  // Cancels the records of that path and kind (logic cancel with discard,
  // record removal) and resets the list item.
  virtual void CancelTaskByPath(const std::u16string& path, int kind) = 0;
  virtual void OnTaskRequeued(TaskRecord* record) = 0;
  virtual void OnTaskPaused(TaskRecord* record) = 0;
  virtual void OnTaskResumed(TaskRecord* record) = 0;
  virtual void StopFolderDownloads() = 0;
  virtual void LocateInCloudFolder(const std::u16string& path) = 0;

 protected:
  ~IMainFrameMsg() = default;
};

// Commands of the pane's buttons and menus.
constexpr UINT ID_TAB_RUNNING = 13025;
constexpr UINT ID_TAB_FINISHED = 13026;
constexpr UINT ID_CANCEL_ALL = 13027;
constexpr UINT ID_CLEAR_HISTORY = 13028;
constexpr UINT ID_PAUSE_ALL = 13030;
constexpr UINT ID_HIS_OPEN_LOCAL = 32838;
constexpr UINT ID_HIS_OPEN_CLOUD = 32843;
constexpr UINT ID_HIS_DELETE = 32840;
constexpr UINT ID_TASK_PAUSE = 32872;
constexpr UINT ID_TASK_START = 32874;
constexpr UINT ID_TASK_RETRY = 32876;
constexpr UINT ID_TASK_DELETE = 32847;

constexpr int kRunningListId = 1001;
constexpr int kFinishedListId = 1002;
constexpr int kMaxFinishedRows = 1000;
// History rows older than this go when the history is full.
constexpr int64_t kHistoryKeepSeconds = 5184000;

// Item data of a finished row. The task id is kept whole: the history
// delete needs it.
struct FinishRecord {
  int64_t task_id = 0;
  std::u16string cloud_path;
  std::u16string local_path;
  int64_t size = 0;
  std::u16string finish_time;
  int kind = TASK_UPLOAD;
};

// The tab buttons: a light fill unless pressed, the caption in blue.
class CTaskTabButton : public CKeltoButton {
 public:
  CTaskTabButton(const std::u16string& caption, const ui::RECT& rect, UINT command);
  void Draw(ui::dc* dc, int state) override;
};

// Rows of both lists: the item draws only its bottom line; the pane draws
// the rest.
class CTaskItem : public CListItem {
 public:
  void DrawThumbnail(ui::dc*, const ui::RECT*, CGdiObj*, CThumbItemRenderer*, int) override {}
  void DrawRow(ui::dc* dc, const ui::RECT* row, const ui::image_ptr& icon, int iconWidth, int iconHeight,
               std::vector<ui::RECT>* columnRects, CThumbItemRenderer* renderer, int state) override;
  void DrawIcon(ui::dc*, const ui::RECT*, ILargeIconDrawer*, CThumbItemRenderer*, int) override {}
};
class CFinishItem : public CTaskItem {};

// The finish time text of a history row: "%02d:%02d:%02d" on the day of
// `now` (local time), else "%d-%02d-%02d %02d:%02d".
std::u16string FinishTimeText(int64_t complete_time, int64_t now);

// The status text of a failed transfer: the error's own text, else
// "上传失败" for an upload and "下载失败" for a download.
std::u16string FailureText(int kind, int32_t error);

// The pane's place in a main window client area of width x height.
inline ui::RECT TransferPaneRect(int width, int height) { return ui::RECT{width - 325, 71, width, height - 32}; }

struct right_part_parts {
  ui::HWND owner = nullptr;             // the main window: parent of both lists, repaints, commands
  IMainFrameMsg* frame = nullptr;    // not owned
  // The logic's database; null (or answering null): no history.
  std::function<INimboDB*()> database;
  CSpeedTracker* speeds = nullptr;      // null: GetSpeedTracker()
  // Seconds since 1970 (null: the system clock).
  std::function<int64_t()> clock;
};

class CRightPartWnd : public CPaneWnd, public IListViewMsg, public transfer_pane {
 public:
  explicit CRightPartWnd(right_part_parts parts);
  ~CRightPartWnd() override;

  // CPaneWnd
  void InvalidateRect(const ui::RECT* rect) override;
  void Create(const ui::RECT* rect) override;
  void Draw(ui::dc* dc, const ui::RECT* clip) override;
  bool RelayEvent(ui::MSG* msg) override;
  void SetRect(const ui::RECT* rect) override;
  void OnCommand(UINT id) override;
  void Update() override { UpdatePauseAllText(); }

  // IListViewMsg
  DWORD OnDragEnter(ui::HWND, ui::data_object*, DWORD, ui::POINT) override { return 0; }
  void OnDragLeave(ui::HWND) override {}
  DWORD OnDragOver(ui::HWND, ui::data_object*, DWORD, ui::POINT) override { return 0; }
  DWORD OnDrop(ui::HWND, ui::data_object*, DWORD, DWORD, ui::POINT) override { return 0; }
  void OnFreeItemData(int listId, int index) override;
  bool DrawItem(int listId, ui::dc* dc, const ui::RECT* item, int index, int flag) override;
  void DrawItemColumn(ui::dc*, const ui::RECT*, int, int) override {}
  void DrawHeaderColumn(ui::dc*, const ui::RECT*, int, int) override {}
  void DrawItemButton(int listId, ui::dc* dc, const ui::RECT* button, int index, int button_number,
                      bool hot) override;
  bool CanEditItem(int) override { return false; }
  bool OnEndEdit(int, std::u16string*) override { return false; }
  bool QueryFlag() override { return false; }
  void OnItemDblClick(int, int) override {}
  void OnKeyDown(UINT) override {}
  void OnItemContextMenu(int listId, int index) override;
  void OnSelectionChanged() override {}
  void OnItemButtonClick(int listId, int button_number, int index) override;
  CGdiObj* GetItemThumbnail(int) override { return nullptr; }

  // transfer_pane (the record hub's side)
  void AddTaskItem(const std::u16string& name, TaskRecord* record) override;
  void RemoveTaskItem(int64_t task_id) override;
  void OnTransferEnded(int64_t task_id, int32_t error) override;
  bool ShowsRunningRows() override;
  void Repaint() override;

  int FindTaskItem(int64_t task_id);
  void LoadHistory();
  std::unique_ptr<FinishRecord> MakeFinishRecord(const TaskRecord& record);
  void AddFinishItem(std::unique_ptr<FinishRecord> record);
  // Cancels every running row (failed ones only with `include_failed`),
  // after the question when `confirm`.
  void CancelAll(bool confirm, bool include_failed);
  void UpdatePauseAllText();

  // The main window's show flag (its transfer-list button; hidden at first)
  // and the bottom buttons placed again after the pane was hidden or moved.
  void SetShown(bool shown);
  bool shown() const { return m_shown; }
  // Made over a window that still exists.
  bool attached() const { return m_created && m_parts.owner && ui::is_window(m_parts.owner); }
  void LayoutButtons();

  // For the owner and the tests.
  CListViewDUI& running() { return *m_running; }
  CListViewDUI& finished() { return *m_finished; }
  bool running_tab() const { return m_runningTab; }
  int status_width() const { return m_statusWidth; }
  TaskRecord* RecordAt(int index);
  FinishRecord* FinishAt(int index);
  std::u16string PauseAllCaption() const;
  CKeltoButtons& bottom_buttons() { return m_bottom; }
  // The menu OnItemContextMenu would show (empty when none).
  ui::menu ContextMenuFor(int listId, int index);

 private:
  ui::RECT ListRect() const;
  void DrawRunningRow(ui::dc* dc, const ui::RECT& row, int index, int state);
  void DrawFinishedRow(ui::dc* dc, const ui::RECT& row, int index, int state);
  void DrawEmpty(ui::dc* dc, uint32_t text_id);
  void ShowTab(bool running);
  void AfterRunningEmptied();
  void SetPauseAllCaption(uint32_t text_id);
  void PauseAll();
  void DeleteSelectedHistory();
  void ForSelectedRunning(const std::function<void(TaskRecord*)>& f);
  int64_t Now() const;
  CSpeedTracker& speeds() const;

  right_part_parts m_parts;
  std::unique_ptr<CListViewDUI> m_running;
  std::unique_ptr<CListViewDUI> m_finished;
  CKeltoButtons m_bottom;
  std::map<int32_t, uint32_t> m_errorTexts;
  std::unique_ptr<CGdiObj> m_pauseNormal, m_pauseHover, m_closeNormal, m_closeHover, m_startNormal, m_startHover,
      m_newlyNormal, m_newlyHover, m_empty, m_buttonBack;
  std::unique_ptr<CGdiObj> m_icons[5];
  int m_statusWidth = 130;
  bool m_runningTab = true;
  bool m_pauseAllShown = false;  // the pause-all button's visibility on the running tab
  bool m_shown = false;
  bool m_created = false;
};

}  // namespace client
