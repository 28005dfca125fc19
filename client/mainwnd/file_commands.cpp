// The commands that change the shown folder's items directly: delete, rename
// (through the list's editor), new folder and refresh. Deletes and folder
// creations become records of the transfer list; nothing here calls the
// logic for them.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "client/app/app_log.h"
#include "client/app/stat_client.h"
#include "client/kit/window_support.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"
#include "client/tree/comp_tree_ex.h"
#include "client/views/tishi.h"
#include "platform/text.h"
#include "platform/ui/resources.h"

namespace client {

namespace {

// Carries out delete, rename, new folder and refresh on the shown list. Delete and new folder
// first check the network and report the click, and then mark the row at once while the real work
// waits in a record or for the name editor. OnDelete works in three passes over remembered item
// pointers: it drops what cannot be deleted, queues the rest, and finally removes the rows of
// failed folders. Refresh leads back into the search or into Navigate.
constexpr uint32_t IDS_NEW_FOLDER = 105;
constexpr uint32_t IDS_DELETE_ONE = 110;
constexpr uint32_t IDS_DELETE_MANY = 111;
constexpr uint32_t IDS_DELETE = 1010;
constexpr uint32_t IDS_RENAME = 1011;
constexpr uint32_t IDS_OFFLINE = 1030;
constexpr uint32_t IDS_LOCKED = 1114;
// After cancelling a folder's transfers: the logic lets go of them first.
constexpr auto kCancelSettle = std::chrono::milliseconds(50);

void report_click(uint32_t caption) {
  stat_client::instance().report_user_event("click", platform::utf16_to_utf8(ui::load_string(caption)));
}

std::u16string now_text() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // The format yields 16 characters and a terminator, as in "2024-03-05 14:07", so the buffer has
  // room to spare.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return platform::utf8_to_utf16(text);
}

}  // namespace

bool CMainWnd::NetworkReadyForChange() {
  if (ProbeNetwork()) return true;
  TiShiMsgBoxId(IDS_OFFLINE, 0x2000020, hwnd());
  return false;
}

// ---- delete ---------------------------------------------------------------------------------------

void CMainWnd::OnDelete() {
  if (!NetworkReadyForChange()) return;
  report_click(IDS_DELETE);
  // Idle and failed items only; the item objects stay put while indexes move.
  std::vector<CListItem*> kept;
  for (int i : m_list->GetSelectedItems())
    if (const FileItemData* d = ItemData(i); d && (d->state == ITEM_IDLE || d->state == ITEM_FAILED))
      kept.push_back(m_list->GetItem(i));
  if (kept.empty()) return;
  // Finds an item's present row by comparing pointers without reading through them, so it also
  // works for an item that has left the list, where it gives -1. Indexes must be looked up again
  // after each step that may insert or remove rows.
  auto index_of = [this](const CListItem* item) {
    for (int i = 0; i < m_list->GetItemCount(); ++i)
      if (m_list->GetItem(i) == item) return i;
    return -1;
  };

  int answer;
  if (kept.size() == 1) {
    answer = TiShiMsgBoxIdDetail(IDS_DELETE_ONE, kept.front()->m_name, 0x20, hwnd());
  } else {
    const std::u16string count = platform::utf8_to_utf16(std::to_string(kept.size()));
    answer = TiShiMsgBox(ui::replace_placeholders(ui::load_string(IDS_DELETE_MANY), {count}), 0x20, hwnd());
  }
  if (answer != ui::IDOK) return;

  // Going backwards lets entries be erased from the vector on the way: only positions already
  // visited move. Items that vanished while the question was open are dropped first.
  for (size_t k = kept.size(); k-- > 0;) {
    const int index = index_of(kept[k]);
    if (index < 0) {
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(k));
      continue;
    }
    const FileItemData* d = ItemData(index);
    if (!d) continue;
    if (IsCachedCopyLocked(ItemPath(index))) {
      ShowTiShiTip(ui::load_string(IDS_LOCKED), false, false);
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(k));
    } else if (d->kind != KIND_FOLDER && d->state == ITEM_FAILED) {
      // A failed upload is only cancelled; its placeholder may go with it.
      const int before = m_list->GetItemCount();
      // The click handler may or may not take the row away, and the item count shows which. If the
      // row went, its pointer must leave the vector too; if it stayed, the next pass judges it by
      // its new state.
      OnItemButtonClick(kMainListId, 0, index);
      if (m_list->GetItemCount() < before) kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }

  std::vector<CListItem*> failed_folders;
  for (CListItem* item : kept) {
    const int index = index_of(item);
    FileItemData* d = ItemData(index);
    // The state is read again because the pass above may have changed it. A file must be idle by
    // now to be deleted, while a failed folder is still accepted.
    if (!d || (d->state != ITEM_IDLE && d->state != ITEM_FAILED)) continue;
    const std::u16string path = ItemPath(index);
    if (d->kind == KIND_FOLDER) {
      if (d->state == ITEM_FAILED) failed_folders.push_back(item);
      if (d->state != ITEM_IDLE) {
        // Transfers below a folder that is not idle are cancelled before its delete is queued, so
        // they do not work on a folder that is going away. The pause blocks this thread once for
        // each such folder.
        if (CRecordWnd* hub = records()) hub->CancelTasksUnder(path);
        std::this_thread::sleep_for(kCancelSettle);
      }
    } else if (d->state != ITEM_IDLE) {
      continue;
    }
    if (!CTaskFactory::Instance().Hub()) app_log("no record hub: the delete is dropped");
    CTaskFactory::Instance().AddDelete(path);
    d->state = ITEM_DELETING;
  }

  for (size_t k = failed_folders.size(); k-- > 0;) {
    const int index = index_of(failed_folders[k]);
    if (index < 0) continue;
    // The path has to be taken before DeleteItem, while the index still names this row. Removing
    // it from the history keeps back and forward from leading into the deleted folder.
    if (m_history.RemovePath(ItemPath(index))) UpdateNavButtons();
    m_list->DeleteItem(index);
  }
  if (!failed_folders.empty()) UpdateStatusText(false);
  m_list->Invalidate();
  m_list->ForgetArmedRename();
}

// ---- rename and new folder ------------------------------------------------------------------------

void CMainWnd::OnRename() {
  const auto selected = m_list->GetSelectedItems();
  if (selected.empty()) return;
  report_click(IDS_RENAME);
  m_list->BeginRename(selected.front());
}

std::u16string CMainWnd::NewFolderName() const {
  const std::u16string base = ui::load_string(IDS_NEW_FOLDER);
  std::u16string name = base;
  // Numbering starts at 2 because the plain name counts as the first: if "Name" and "Name(2)" are
  // listed, the result is "Name(3)". Only rows of the shown list are checked.
  for (int k = 2; FindItemByName(name, -1) != -1; ++k) {
    char number[16];
    std::snprintf(number, sizeof number, "(%d)", k);
    name = base + platform::utf8_to_utf16(number);
  }
  return name;
}

void CMainWnd::OnNewFolder() {
  if (!NetworkReadyForChange()) return;
  report_click(IDS_NEW_FOLDER);
  const std::u16string name = NewFolderName();
  // First in the list, greyed until the service made it; the editor names it.
  const int index = InsertFolderItem(name, now_text(), u"", 0, false, ITEM_NAMING, 0, false);
  if (index < 0) return;
  m_list->GetItem(index)->m_state |= LIST_ITEM_GREY_ICON;
  // Scrolling and layout come before BeginRename, so that the editor opens over a row that is
  // visible and in its final place.
  if (CListItemsBase* mode = m_list->GetCurrentMode()) mode->ScrollTo(0);
  m_list->Relayout();
  m_list->InvalidateItem(index);
  m_list->RefreshTooltips();
  ui::invalidate_rect(hwnd(), nullptr, false);
  m_list->BeginRename(index);
}

// ---- refresh --------------------------------------------------------------------------------------

void CMainWnd::OnRefresh() {
  // A refresh during a running load is ignored rather than queued.
  if (m_loading) return;
  InvalidateRect(&m_listRect);
  if (search_mode()) {
    RerunSearch(m_address->search_folder, m_address->keyword);
    return;
  }
  const std::u16string shown = ShownFolder();
  // Ctrl: the folder's revision is forgotten, so the service answers with a
  // full listing instead of "unchanged".
  if (is_ctrl_down()) {
    if (comp_tree_ex* tree = comp_tree_ex::instance()) {
      // The lock covers only the lookup and the clearing; it is released at the end of this block,
      // before Navigate runs.
      auto lock = tree->lock();
      if (comp_tree_node* node = tree->find(shown)) node->hash.clear();
    }
  }
  Navigate(shown, 0, 1);
}

}  // namespace client
