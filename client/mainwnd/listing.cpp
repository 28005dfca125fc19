// Showing a cloud folder: navigation, the listing thread that waits for the
// logic's answer, the handler that fills the list, the listings stored into
// the tree cache and the record database, search, history steps, the status
// text and the zoom transition.
#include <chrono>
#include <thread>

#include "client/app/app_log.h"
#include "client/app/logic_events.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/reply_table.h"
#include "client/base/cloud_path.h"
#include "client/base/file_record.h"
#include "client/base/public_share_folders.h"
#include "client/base/sync_database.h"
#include "client/base/texts.h"
#include "client/kit/fonts.h"
#include "client/mainwnd/download_jobs.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"
#include "client/tree/comp_tree_ex.h"
#include "client/views/list_details_items.h"
#include "client/views/tishi.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"

namespace client {

namespace {

// The longest the listing thread waits for one answer, 70 seconds. Past it GetListThread stores
// status 2 and the listing counts as failed.
constexpr uint32_t kListingWaitMs = 70000;
// Decides only whether StopListThread writes its log line. The join after it has no limit.
constexpr uint32_t kListThreadStopMs = 100;
constexpr int32_t kFolderMissing = 40403;
constexpr uint32_t kNetworkLost = 1030;

// Blank text gives an empty string. Once a first character is found, the search from the end must
// succeed too: for "  ab " it starts at 2, ends at 3 and keeps 3 - 2 + 1 = 2 characters.
std::u16string trim(const std::u16string& s) {
  const size_t b = s.find_first_not_of(u" \t\r\n");
  if (b == std::u16string::npos) return {};
  return s.substr(b, s.find_last_not_of(u" \t\r\n") - b + 1);
}

}  // namespace

// Before the address bar exists the answer is the root, ".".
std::u16string CMainWnd::ShownFolder() const { return m_address ? m_address->GetCurrentPath() : u"."; }

// ---- the listing thread ---------------------------------------------------------------------------

void CMainWnd::StartListThread() {
  // The thread takes both locals by reference. That holds because this function does not return
  // before ready is set, and the lambda uses neither of them afterwards.
  std::atomic<uint32_t> id{0};
  platform::event ready(true, false);
  m_listThread = std::thread([this, &id, &ready] {
    // Make the queue before anyone posts to it.
    ui::MSG m;
    ui::peek_message(&m, nullptr, 0, 0, ui::PM_NOREMOVE);
    id = ui::queue_thread_id();
    ready.set();
    GetListThread(this);
  });
  ready.wait(platform::INFINITE_WAIT);
  m_listThreadId = id;
}

// Called from OnDestroy and again from the destructor. After the join the thread is no longer
// joinable, so the second call returns at once.
void CMainWnd::StopListThread() {
  if (!m_listThread.joinable()) return;
  // A pending wait returns at once; the loop ends after the message in hand.
  m_listStop = true;
  // The stop flag is already set here, so a thread woken out of reply_table_wait sees it and
  // leaves without posting a result. WM_QUIT covers the other place it can block, get_message.
  reply_table_signal_all();
  ui::post_thread_message(m_listThreadId, ui::WM_QUIT, 0, 0);
  if (m_listThreadEnded.wait(kListThreadStopMs) != platform::WAIT_OBJECT_0) {
    // It still uses this window and the reply table, which go next: it is
    // waited for rather than left running.
    app_log("the GetList thread is still running at leaving; waiting for it");
  }
  m_listThread.join();
  m_listThreadId = 0;
}

// Runs on the listing thread. Each WM_LOAD_FOLDER makes it wait for the reply to m_listingId,
// store the status and entries in the window and post WM_LISTING_LOADED. The two message
// parameters are passed on unchanged, so from_history and reload reach the handler as Navigate
// sent them.
void CMainWnd::GetListThread(CMainWnd* wnd) {
  ui::MSG m;
  const ui::HWND target = wnd->hwnd();
  while (!wnd->m_listStop && ui::get_message(&m, nullptr, 0, 0)) {
    if (m.message != WM_LOAD_FOLDER || wnd->m_listStop) continue;
    const int64_t id = wnd->m_listingId;
    uint32_t wait_result = REPLY_WAIT_SIGNALLED;
    auto result = reply_table_wait(id, kListingWaitMs, &wait_result);
    if (wnd->m_listStop) break;
    // A timeout is recorded as 2, otherwise the reply's own status counts. LISTING_NOT_MODIFIED is
    // no failure, so m_failed stays as it was. The status has to be read before the entry is
    // removed below.
    wnd->m_listingStatus = wait_result == REPLY_WAIT_TIMEOUT ? 2 : reply_table_status(id);
    if (wnd->m_listingStatus != 0 && wnd->m_listingStatus != LISTING_NOT_MODIFIED) wnd->m_failed = true;
    // The UI thread reads the vector only in the handler posted below.
    if (result) wnd->m_listing = std::move(*result);
    reply_table_remove(id);
    ui::post_message(target, WM_LISTING_LOADED, m.wParam, m.lParam);
  }
  app_log("GetListTheader Exit");
  wnd->m_listThreadEnded.set();
}

// ---- navigation -----------------------------------------------------------------------------------

int CMainWnd::Navigate(const std::u16string& path, int from_history, int reload) {
  m_backToRoot->flags &= ~KBF_VISIBLE;
  // The window's state follows the network monitor and every command's
  // probe, so a navigation does not wait on a name look-up of its own.
  if (!m_online) {
    TiShiMsgBoxId(kNetworkLost, 0x2000020, hwnd());
    return 0;
  }
  // There is one m_listingId and one m_listing, so a second request must not start while the first
  // is waited for.
  if (m_loading) return 0;
  EndZoom();
  m_list->ClearTooltips();
  m_failed = false;
  // Both are taken before SetPath changes the address bar. OnListingLoaded returns to them if the
  // new folder does not exist, and ShowLoadedFolder compares the old path with the new one to
  // choose the zoom direction.
  m_previousFolder = ShownFolder();
  m_previousKeyword = m_address->keyword;
  // Takes away the location column that RerunSearch put before the last one. With the five columns
  // of CreateFileList a search has six, so the index is 6 - 2 = 4.
  if (search_mode()) m_list->DeleteColumn(m_list->GetHeaderColumnCount() - 2);
  m_address->SetPath(path);
  if (search_mode()) {
    m_address->caption_mode = false;
    m_address->keyword.clear();
  }
  m_listingId = static_cast<int64_t>(NextRequestId());
  const list_options options{.wait = false, .limit_ms = 0, .priority = 1, .skip_cache = reload != 0};
  // A non-zero result means that the entries are at hand, so the handler is called directly and
  // neither the thread nor m_loading is involved. With 0 the answer comes later under m_listingId.
  if (list_folder_cached(path, m_listing, options, m_listingId) != 0) {
    m_listingStatus = 0;
    OnListingLoaded(from_history, reload);
    return 1;
  }
  m_loading = true;
  m_list->DeleteAllItems();
  UpdateStatusText(true);
  InvalidateRect(&m_listRect);
  // The post is tried once more after half a second, during which the UI thread sleeps. If that
  // fails too, m_loading is taken back, or every later navigation would be refused, and the list
  // area shows the failure picture.
  if (!ui::post_thread_message(m_listThreadId, WM_LOAD_FOLDER, static_cast<ui::WPARAM>(from_history), reload)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!ui::post_thread_message(m_listThreadId, WM_LOAD_FOLDER, static_cast<ui::WPARAM>(from_history), reload)) {
      app_log("Failed to PostThreadMessage");
      m_loading = false;
      m_failed = true;
    }
  }
  return 1;
}

// Finishes a navigation, whether the entries came from the cache or from the thread. A reload of 1
// lays the same folder out again in place; other values go through ShowLoadedFolder with its zoom
// and history.
void CMainWnd::OnListingLoaded(int from_history, int reload) {
  if (m_listingStatus != 0) AddDebugRow(m_listingId, m_listingStatus, ShownFolder(), u"");
  if (m_failed) {
    if (m_listingStatus == kFolderMissing) {
      TiShiMsgBoxIdMain(1031, 0x2000030);
      // The folder is gone, so the window returns to where the user was: the former search if
      // there was a keyword, else the former folder. History is held still meanwhile, as going
      // back here is not a step of the user's.
      m_suppressHistory = true;
      const bool had_keyword = !m_previousKeyword.empty();
      if (had_keyword) {
        // RerunSearch refuses to run while m_loading is set. It may set the flag again for its own
        // request, which is why this branch returns early and does not reach the reset at the end.
        m_loading = false;
        RerunSearch(m_address->search_folder, m_previousKeyword);
      } else {
        m_address->SetPath(m_previousFolder);
        m_address->keyword.clear();
        LayoutFileList(m_previousFolder);
        // Posted rather than called, so that the refresh runs after this handler has cleared
        // m_loading.
        ui::post_message(hwnd(), ui::WM_COMMAND, IDM_REFRESH, 0);
      }
      m_suppressHistory = false;
      m_failed = false;
      m_listingStatus = 0;
      if (had_keyword) return;
    }
    // Nothing is drawn in the status bar over a failed listing: what was
    // there goes.
    if (m_failed) UpdateStatusText(true);
    InvalidateRect(&m_listRect);
  } else {
    // The folder is the one already shown, so it is laid out without being pushed to the history
    // again.
    if (reload == 1) {
      m_suppressHistory = true;
      LayoutFileList(ShownFolder());
      m_suppressHistory = false;
    } else {
      UpdatePublicFolderFlag();
      // Painting during the transition shows the new list, not the loading picture.
      m_loading = false;
      ShowLoadedFolder(from_history != 0);
    }
    // The name is good for one listing: it is cleared at the end whether or not an item was found.
    // An index of -1 means no item has that name, and the selection is left alone.
    if (!m_nameToSelect.empty()) {
      const int index = FindItemByName(m_nameToSelect, -1);
      if (index != -1) {
        m_list->GetSelection().Clear();
        m_list->SelectAndReveal(index);
        UpdateStatusText(true);
      }
    }
  }
  m_loading = false;
  InvalidateRect(&m_listRect);
  m_nameToSelect.clear();
}

// Details mode changes over at once, thumbnail mode with a zoom. Steps from the history suppress
// the push in LayoutFileList, since the history has already moved to this entry.
void CMainWnd::ShowLoadedFolder(bool from_history) {
  const std::u16string path = ShownFolder();
  if (from_history) m_suppressHistory = true;
  if (m_list->IsDetailsMode()) {
    LayoutFileList(path);
  } else {
    bool zoom_in;
    // Reaching the root other than through the history zooms out. Otherwise a former path that
    // starts with "." or is shorter than the new one zooms in: going from 10 characters to 4 zooms
    // out, from 4 to 10 zooms in.
    if (!from_history && path == u".") zoom_in = false;
    else zoom_in = m_previousFolder.starts_with(u".") || m_previousFolder.size() < path.size();
    AnimateZoom(zoom_in, path);
  }
  if (from_history) m_suppressHistory = false;
  // The hover state under the pointer.
  ui::POINT at;
  // The items changed without the pointer moving, so a made-up mouse move lets the list find the
  // one now under it.
  if (ui::get_cursor_pos(&at) && ui::screen_to_client(hwnd(), &at)) {
    ui::MSG move{hwnd(), ui::WM_MOUSEMOVE, 0, ui::MAKELPARAM(at.x, at.y), 0, at};
    m_list->RelayEvent(&move);
  }
}

// The old picture has to be drawn before LayoutFileList replaces the items, the new one after it.
// With five items or fewer, an empty list area or a hidden window the animation is left out, but
// the list is laid out all the same.
void CMainWnd::AnimateZoom(bool zoom_in, const std::u16string& path) {
  ui::RECT c;
  ui::get_client_rect(hwnd(), &c);
  const ui::RECT L = m_listRect;
  EndZoom();
  // The pictures are as large as the client area, so m_listRect serves in them without being
  // shifted. After a listing from the thread the items are already deleted and the old picture
  // stays white.
  auto old_list = std::make_unique<ui::memory_dc>(c.width(), c.height());
  old_list->fill_rect(c, ui::RGB(255, 255, 255));
  if (m_list->GetItemCount() > 0 && !m_loading) m_list->Draw(old_list.get(), &L, true);
  LayoutFileList(path);
  if (m_list->GetItemCount() <= 5 || L.width() <= 0 || L.height() <= 0 || !ui::is_window_visible(hwnd())) return;
  auto new_list = std::make_unique<ui::memory_dc>(c.width(), c.height());
  new_list->fill_rect(c, ui::RGB(255, 255, 255));
  m_list->Draw(new_list.get(), &L, true);
  // The frames run from a timer: the window keeps taking its messages.
  m_zoom = std::make_unique<zoom_state>();
  m_zoom->zoom_in = zoom_in;
  m_zoom->old_list = std::move(old_list);
  m_zoom->new_list = std::move(new_list);
  m_zoom->frame = std::make_unique<ui::memory_dc>(c.width(), c.height());
  // Zooming in takes 8 frames 20 ms apart, zooming out 12 frames 15 ms apart: 160 and 180 ms. The
  // first frame is made at once, not at the first tick.
  ui::set_timer(hwnd(), kZoomTimer, zoom_in ? 20 : 15);
  NextZoomFrame();
}

// Frames count from 1. The call after the last one ends the transition, so the final picture stays
// for one more timer interval.
void CMainWnd::NextZoomFrame() {
  if (!m_zoom) return;
  const ui::RECT L = m_listRect;
  const int frames = m_zoom->zoom_in ? 8 : 12;
  const int i = ++m_zoom->index;
  if (i > frames) {
    EndZoom();
    return;
  }
  ui::RECT r;
  if (m_zoom->zoom_in) {
    const int cx = L.left + L.width() / 2, cy = L.top + L.height() / 2;
    // The new list grows from a 150 by 130 box in the middle to the full area. With the area's
    // left at 0 and a width of 800 the box starts at 325; frame 4 of 8 gives 325 - 162 = 163 and
    // frame 8 gives 0.
    const ui::RECT s{cx - 75, cy - 65, cx + 75, cy + 65};
    r = ui::RECT{s.left + (L.left - s.left) * i / frames, s.top + (L.top - s.top) * i / frames,
                 s.right + (L.right - s.right) * i / frames, s.bottom + (L.bottom - s.bottom) * i / frames};
  } else {
    // The new list shrinks from beyond the area to its exact size. In frame 1 of 12 each side lies
    // 500 - 41 = 459 pixels outside, in frame 12 none.
    r = ui::RECT{L.left - 500 + 500 * i / frames, L.top - 500 + 500 * i / frames, L.right + 500 - 500 * i / frames,
                 L.bottom + 500 - 500 * i / frames};
  }
  ui::memory_dc& frame = *m_zoom->frame;
  // Each frame starts again from the old list, so the blends do not add up from frame to frame.
  frame.bit_blt(L.left, L.top, L.width(), L.height(), *m_zoom->old_list, L.left, L.top);
  // Opacity rises from 110 to 250 when zooming in and from 200 to 255 when zooming out. A higher
  // frame count or step would run past what uint8_t holds.
  const auto alpha = static_cast<uint8_t>(m_zoom->zoom_in ? 110 + 20 * (i - 1) : 200 + 5 * (i - 1));
  if (m_zoom->zoom_in) {
    ui::memory_dc stretched(frame.bitmap().width(), frame.bitmap().height());
    stretched.stretch_blt(r, *m_zoom->new_list, L);
    frame.alpha_blend(r, stretched, r, alpha, false);
  } else {
    // The new list stretched to the frame's size; its centre part of the
    // list's size goes over the old list.
    ui::memory_dc stretched(r.width(), r.height());
    stretched.stretch_blt(ui::RECT{0, 0, r.width(), r.height()}, *m_zoom->new_list, L);
    const int x = (r.width() - L.width()) / 2, y = (r.height() - L.height()) / 2;
    frame.alpha_blend(L, stretched, ui::RECT{x, y, x + L.width(), y + L.height()}, alpha, false);
  }
  // While this pointer is set, DrawListArea copies the frame in place of the list. It points into
  // m_zoom, so EndZoom clears it before m_zoom goes.
  m_zoomFrame = &frame;
  InvalidateRect(&L);
}

// Does nothing when no zoom is running, so callers need not check first.
void CMainWnd::EndZoom() {
  if (!m_zoom) return;
  ui::kill_timer(hwnd(), kZoomTimer);
  m_zoomFrame = nullptr;
  m_zoom.reset();
  InvalidateRect(&m_listRect);
}

// Live tasks of the record window come before the stored mark. A failed upload shows as failed; a
// failed download shows as idle unless a folder job is still busy with the path. Only without such
// tasks do kind and mark decide, with a deletion ahead of any mark.
uint8_t CMainWnd::FolderStateOf(const std::u16string& path, int32_t mark, int32_t kind) const {
  const bool folder_job = CFolderDownloadJobs::Instance().IsBusyWith(path) != 0;
  if (CRecordWnd* hub = records()) {
    int32_t failed = 0;
    if (hub->HasTaskUnder(path, TASK_UPLOAD, &failed))
      return failed > 0 ? ITEM_FAILED : (mark == 0 ? ITEM_UPLOADING : ITEM_CREATING);
    if (hub->HasTaskUnder(path, TASK_DOWNLOAD, &failed) || hub->HasTaskUnder(path, TASK_DOWNLOAD_TO_OPEN, &failed))
      return failed == 0 || folder_job ? ITEM_DOWNLOADING : ITEM_IDLE;
  }
  if (kind == TASK_DELETE) return ITEM_DELETING;
  if (mark == 1) return ITEM_FAILED;
  if (mark >= 2 && mark <= 4) return ITEM_CREATING;
  return folder_job ? ITEM_DOWNLOADING : ITEM_IDLE;
}

// Marks 2 to 4 mean that a task is active and its kind picks the state. Mark 5 is paused, and the
// rest are idle.
uint8_t CMainWnd::FileStateOf(int32_t mark, int32_t kind) {
  if (mark == 5) return ITEM_PAUSED;
  if (mark < 2 || mark > 4) return ITEM_IDLE;
  switch (kind) {
    case TASK_UPLOAD: return ITEM_UPLOADING;
    case TASK_DOWNLOAD: return ITEM_DOWNLOADING;
    case TASK_DOWNLOAD_TO_OPEN: return ITEM_OPENING;
    case TASK_DELETE: return ITEM_DELETING;
    default: return ITEM_IDLE;
  }
}

// Works on a copy of m_listing, because CollectFolderStates may append entries that must not stay
// in the listing. entries, kinds and percents share one index.
void CMainWnd::LayoutFileList(const std::u16string& path) {
  if (!m_suppressHistory) m_history.Push(path);
  // The queued and running records of this folder mark their entries (and
  // bring their own entries when the listing does not hold them yet), so a
  // transfer stays visible after leaving its folder and coming back.
  std::vector<FileEntry> entries = m_listing;
  // Indexes from here on were added by the records. Such an entry counts as existing only when its
  // state is 4, while listed ones always do.
  const size_t listed = entries.size();
  std::vector<int32_t> kinds(entries.size(), 0);
  std::vector<uint8_t> percents(entries.size(), 0);
  CRecordWnd* hub = records();
  if (hub) hub->CollectFolderStates(path, entries, kinds, percents);
  m_list->DeleteAllItems();
  for (size_t i = 0; i < entries.size(); ++i) {
    const FileEntry& e = entries[i];
    if (!e.is_folder) continue;
    const std::u16string name = e.name.empty() ? LeafName(e.path) : e.name;
    const uint8_t existed = i < listed || e.state == 4;
    InsertFolderItem(name, e.modify_time, e.share_url, e.shared, true, FolderStateOf(ChildPath(path, name), e.state, kinds[i]),
                     existed, false);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const FileEntry& e = entries[i];
    // A file in state 1 gets no item, unlike a folder, which FolderStateOf can show as failed.
    if (e.is_folder || e.state == 1) continue;
    const std::u16string name = e.name.empty() ? LeafName(e.path) : e.name;
    const uint8_t existed = i < listed || e.state == 4;
    InsertFileItem(name, e.modify_time, e.size, e.share_url, e.shared, true, FileStateOf(e.state, kinds[i]), percents[i],
                   existed, false);
  }
  m_list->SortItems(SortLess(), false);
  m_list->SetRect(&m_listRect);
  m_list->Relayout();
  m_list->Invalidate();
  RegisterListThumbnails();
  UpdateNavButtons();
  UpdateStatusText(true);
  InvalidateRect(&m_listRect);
}

// ---- listings into the cache ----------------------------------------------------------------------

void CMainWnd::OnFolderListing(std::vector<ListingEntry>* list) {
  if (!list) return;
  std::unique_ptr<std::vector<ListingEntry>> owned(list);
  comp_tree_ex* tree = comp_tree_ex::instance();
  if (list->empty() || !tree) return;
  const std::u16string path = list->front().path;
  const std::u16string revision = list->front().folder_hash;
  // Held to the end, so the tree's other users that take this lock do not see the folder between
  // losing its old children and getting the new ones.
  auto lock = tree->lock();
  comp_tree_node* node = tree->find(path);
  if (!node) node = path == u"." ? tree->ensure_node(path) : tree->add_path(path);
  // An equal revision means that the cached children still hold, so neither the tree nor the
  // database is touched.
  if (!node || node->hash == revision) return;
  node->hash = revision;
  SyncDatabase* db = SyncDatabase::instance();
  if (db) {
    // The folder's stored rows go first, then its own row is written with the new revision. The
    // children follow in the transaction below.
    db->delete_file_info_tree(path);
    db->use_store([&](file_record& store) { return store.save_file_info(*node); });
  }
  tree->remove_children(path);
  // Fills the tree and, given a store, the database in the same pass. Without one, the tree alone
  // gets the children.
  auto add_children = [&](file_record* store) {
    for (size_t i = 1; i < list->size(); ++i) {
      const ListingEntry& e = (*list)[i];
      comp_tree_node* child = tree->add_child(e.path);
      if (!child) continue;
      child->item.is_folder = e.is_dir != 0;
      child->item.md5 = e.md5;
      child->item.sha1 = e.sha1;
      child->item.modify_time = e.modified;
      child->item.size = e.bytes;
      child->item.share_flag = e.share_status;
      child->item.share_url = e.share_link;
      if (store) store->save_file_info(*child);
    }
    return true;
  };
  const bool stored = db && db->use_store([&](file_record& store) {
    store.begin_transaction();
    add_children(&store);
    store.commit_transaction();
    return true;
  });
  if (!stored) add_children(nullptr);
}

// ---- search ---------------------------------------------------------------------------------------

void CMainWnd::OnNavigateSelect(const std::u16string& text, int from_history) {
  const std::u16string keyword = trim(text);
  if (keyword.empty()) return;
  if (!from_history) {
    // A new search made from search results stays in the folder of the former search.
    const std::u16string folder = search_mode() ? m_address->search_folder : ShownFolder();
    RerunSearch(folder, keyword);
    const std::u16string entry = u"<" + folder + u">" + keyword;
    std::u16string current;
    // Consecutive searches replace one another in the history, so a single step back leaves them.
    if (m_history.GetCurrent(current) && current.starts_with(u"<")) m_history.ReplaceCurrent(entry);
    else m_history.Push(entry);
  } else {
    const size_t close = keyword.find(u'>');
    if (close == std::u16string::npos || keyword[0] != u'<') return;
    RerunSearch(keyword.substr(1, close - 1), keyword.substr(close + 1));
  }
  UpdateNavButtons();
}

// Returns true once the request is with the logic; the matches arrive in OnSearchResult. The old
// items go at once.
bool CMainWnd::RerunSearch(const std::u16string& folder, const std::u16string& keyword) {
  if (m_loading) return false;
  if (m_failed) {
    m_failed = false;
    if (m_failRefresh) m_failRefresh->flags &= ~KBF_VISIBLE;
  }
  EndZoom();
  m_backToRoot->flags &= ~KBF_VISIBLE;
  SetPublicFolderFlag(false);
  m_list->ClearTooltips();
  m_list->DeleteAllItems();
  UpdateStatusText(true);
  if (!search_mode()) {
    // The location goes before the state texts' column, which stays last,
    // so that leaving the search takes the location away again.
    auto* details = static_cast<CLVDUIListItems*>(m_list->GetDetailsItems());
    // The state column's width is read before the column is deleted, so that it can be put back
    // behind the location with the same width. In a running search both are there already, hence
    // the test above.
    const int last = m_list->GetHeaderColumnCount() - 1;
    const int state_width = details->header().GetColumnRect(last).width();
    m_list->DeleteColumn(last);
    std::u16string title = ui::load_string(149), state_title;
    details->InsertColumn(&title, 80);
    details->InsertColumn(&state_title, state_width);
  }
  m_address->SetCaptionText(keyword, folder);
  CNimboMgr* mgr = CNimboMgr::Instance();
  if (!mgr || !mgr->Search(static_cast<int64_t>(NextRequestId()), folder, keyword)) return false;
  m_loading = true;
  InvalidateRect(&m_listRect);
  m_list->ForgetArmedRename();
  return true;
}

// Owns the list and frees it on return. An error sets m_failed, which makes DrawListArea show the
// failure picture.
void CMainWnd::OnSearchResult(int32_t error, std::vector<ListingEntry>* list) {
  std::unique_ptr<std::vector<ListingEntry>> owned(list);
  m_loading = false;
  if (error != 0) {
    m_failed = true;
  } else {
    m_failed = false;
    m_list->DeleteAllItems();
    if (list) {
      for (const ListingEntry& e : *list) {
        if (e.is_deleted) continue;  // the search's skip flag
        std::u16string path = e.path;
        // One leading backslash is dropped before the path is split: "\docs\a.txt" is kept as
        // "docs\a.txt".
        if (!path.empty() && path[0] == u'\\') path.erase(0, 1);
        const std::u16string name = LeafName(path);
        const int index = e.is_dir ? InsertFolderItem(name, e.modified, e.share_link, e.share_status, true, ITEM_IDLE, 1, false)
                                   : InsertFileItem(name, e.modified, e.bytes, e.share_link, e.share_status, true,
                                                    ITEM_IDLE, 0, 1, false);
        if (index < 0) continue;
        // Matches come from different folders, so each item carries its own path instead of
        // relying on the shown folder.
        ItemData(index)->cloud_path = path;
        const std::u16string parent = ParentPath(path);
        // A match directly in the root gets a readable text in place of ".".
        const std::u16string location = parent == u"." ? ui::load_string(150) : parent;
        m_list->SetSubItemText(index, m_list->GetHeaderColumnCount() - 2, &location);
      }
    }
  }
  m_list->SortItems(SortLess(), false);
  m_list->Relayout();
  ui::invalidate_rect(hwnd(), nullptr, false);
  UpdateStatusText(true);
  RegisterListThumbnails();
}

// ---- history and the address bar ------------------------------------------------------------------

void CMainWnd::GoBack() {
  if (m_loading) return;
  std::u16string entry;
  if (!m_history.Back(entry)) return;
  if (entry.starts_with(u"<")) {
    OnNavigateSelect(entry, 1);
  } else if (!Navigate(entry, 1, 0)) {
    std::u16string again;
    m_history.Forward(again);
  }
  UpdateNavButtons();
}

// The mirror of GoBack: a refused navigation is undone with Back.
void CMainWnd::GoForward() {
  if (m_loading) return;
  std::u16string entry;
  if (!m_history.Forward(entry)) return;
  if (entry.starts_with(u"<")) {
    OnNavigateSelect(entry, 1);
  } else if (!Navigate(entry, 1, 0)) {
    std::u16string again;
    m_history.Back(again);
  }
  UpdateNavButtons();
}

// Clicking the folder already shown does something only after a failed listing, when it refreshes.
void CMainWnd::OnAddressBarClick(const std::u16string& path) {
  if (search_mode() || path.empty()) return;
  if (path != ShownFolder()) Navigate(path, 0, 0);
  else if (m_failed) ui::post_message(hwnd(), ui::WM_COMMAND, IDM_REFRESH, 0);
}

// ---- status text and the public flag --------------------------------------------------------------

std::u16string CMainWnd::BuildStatusText() {
  const auto selected = m_list->GetSelectedItems();
  const auto number = [](int64_t n) { return platform::utf8_to_utf16(std::to_string(n)); };
  if (selected.empty()) {
    const int count = m_list->GetItemCount();
    return count < 0 ? std::u16string() : ui::replace_placeholders(ui::load_string(102), {number(count)});
  }
  if (selected.size() == 1) return u"#" + number(selected.front());
  bool any_folder = false;
  int64_t total = 0;
  for (int i : selected) {
    if (const FileItemData* d = ItemData(i)) {
      any_folder = any_folder || d->kind == KIND_FOLDER;
      total += d->size;
    }
  }
  const auto count = number(static_cast<int64_t>(selected.size()));
  // As soon as a folder is among the selected items only their number is given, without the total
  // size.
  if (any_folder) return ui::replace_placeholders(ui::load_string(103), {count});
  std::u16string text = ui::replace_placeholders(ui::load_string(123), {count});
  // The size goes in for the string's own "%lld", four characters long. A text without it stays as
  // it is.
  const size_t at = text.find(u"%lld");
  if (at != std::u16string::npos) text.replace(at, 4, format_size_text(total, false));
  return text;
}

// Clearing forgets the last text, so that any new text other than an empty one is painted again
// even if it reads the same.
void CMainWnd::UpdateStatusText(bool clear) {
  if (clear) m_statusText.clear();
  const std::u16string text = BuildStatusText();
  // "#n" names an index: the item there may be another one than last time.
  if (text == m_statusText && !text.starts_with(u"#")) return;
  m_statusText = text;
  ui::RECT c;
  ui::get_client_rect(hwnd(), &c);
  const ui::RECT band{0, c.bottom - 32, c.right, c.bottom};
  InvalidateRect(&band);
}

// Sets both flags and the link together, because DrawStatusBar takes its background and notice
// from m_sharedFolder while the link is drawn with the buttons.
void CMainWnd::SetPublicFolderFlag(bool flag) {
  m_publicFolder = flag;
  m_sharedFolder = flag;
  if (CKeltoButton* link = m_buttons.FindButton(ID_STATUS_LINK)) {
    if (flag) link->flags |= KBF_VISIBLE;
    else link->flags &= ~KBF_VISIBLE;
  }
  ui::RECT c;
  ui::get_client_rect(hwnd(), &c);
  const ui::RECT band{0, c.bottom - 32, c.right, c.bottom};
  InvalidateRect(&band);
}

// The root itself never counts as a public folder, whatever the share list says.
void CMainWnd::UpdatePublicFolderFlag() {
  const std::u16string shown = ShownFolder();
  SetPublicFolderFlag(shown != u"." && public_share_folders::instance().covers(shown));
}

}  // namespace client
