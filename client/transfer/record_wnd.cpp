/*
 * Holds the queue of transfers and folder operations and runs it from the timers of a popup
 * window. AddRecord puts a record in one of m_lists, Schedule starts waiting records round by
 * round, and OnTaskState takes each result, updates the tree and the database, and counts it. When
 * successes and failures add up to m_expected, the owner window gets a message and the counters
 * start again. m_owned alone owns the records and the lists hold plain pointers, so a record has
 * to leave the lists before free_record destroys it.
 */
#include "client/transfer/record_wnd.h"

#include <algorithm>
#include <limits>

#include "client/base/cloud_path.h"
#include "client/base/sync_database.h"
#include "client/base/texts.h"
#include "client/tree/comp_tree_ex.h"
#include "framework/path_util.h"

namespace client {

namespace {

const std::u16string kClassName = u"kova_popup_record";

// A range test: a kind whose value lies between these two counts as a transfer, which matters when
// kinds are added or renumbered.
bool is_transfer(int32_t kind) { return kind >= TASK_UPLOAD && kind <= TASK_DOWNLOAD_TO_OPEN; }

bool same_no_case(std::u16string_view a, std::u16string_view b) { return framework::compare_no_case(a, b) == 0; }

// The part after the last separator (cloud paths use "\", local ones "/").
std::u16string_view leaf_of(std::u16string_view path) {
  // The result points into the caller's text and must not outlive it.
  const size_t p = path.find_last_of(u"\\/");
  return p == std::u16string_view::npos ? path : path.substr(p + 1);
}

// `path` lies below `folder`: it starts with folder + "\".
bool below(std::u16string_view path, std::u16string_view folder) {
  // The length test protects the index that follows it. Checking for the separator makes "a\b" lie
  // below "a" but not "ab\c", and the folder itself is not below itself. Letter case counts here,
  // unlike in same_no_case.
  return path.size() > folder.size() && path[folder.size()] == u'\\' && path.substr(0, folder.size()) == folder;
}

// Stops at the first zero or at max, so a field filled to its last character needs no terminator.
std::u16string fixed_text(const char16_t* chars, size_t max) {
  size_t n = 0;
  while (n < max && chars[n]) ++n;
  return std::u16string(chars, n);
}

// A node's own fields, to be written outside the tree's lock.
comp_tree_node snapshot(const comp_tree_node& node) {
  comp_tree_node copy;
  copy.path = node.path;
  copy.hash = node.hash;
  copy.item = node.item;
  return copy;
}

// Does nothing when there is no database, so callers need not check.
void save_row(const comp_tree_node& node) {
  if (SyncDatabase* db = SyncDatabase::instance())
    db->use_store([&](file_record& store) { return store.save_file_info(node); });
}

void delete_rows(std::u16string_view path) {
  if (SyncDatabase* db = SyncDatabase::instance()) db->delete_file_info_tree(path);
}

}  // namespace

// OnTaskState deletes the saved row of a transfer that ends with one of these. Codes not listed
// keep their row.
bool IsPermanentTransferError(int32_t error) {
  switch (error) {
    case 1001:
    case 40002:
    case 8023:
    case 1032:
    case 3:
    case 50701:
    case 70001:
      return true;
    default:
      return false;
  }
}

// Shares no code with the permanent errors. A code in neither set keeps its saved row but is not
// picked by CollectRetryable.
bool IsRetryableError(int32_t error) { return error == 2 || error == 8006 || error == 8007 || error == 8056; }

transfer_byte_totals& TransferByteTotals() {
  static transfer_byte_totals totals;
  return totals;
}

// Saturates at both ends instead of wrapping: 10 with a delta of -15 gives 0, and a sum beyond the
// 64-bit maximum stays at that maximum. The limits are tested before the arithmetic because an
// unsigned wrap could not be told from a valid total afterwards.
void AddClamped(uint64_t& total, int64_t delta) {
  if (delta >= 0) {
    const auto d = static_cast<uint64_t>(delta);
    total = total > std::numeric_limits<uint64_t>::max() - d ? std::numeric_limits<uint64_t>::max() : total + d;
  } else {
    // -(delta + 1) + 1 avoids negating the lowest value.
    const uint64_t d = static_cast<uint64_t>(-(delta + 1)) + 1;
    total = total < d ? 0 : total - d;
  }
}

CRecordWnd::CRecordWnd(record_hub_parts parts) : m_parts(std::move(parts)) {}

CRecordWnd::~CRecordWnd() {
  // Clears the hub only while it is still this window, so another one set in the meantime is left
  // alone.
  if (CTaskFactory::Instance().Hub() == this) CTaskFactory::Instance().SetHub(nullptr);
}

bool CRecordWnd::CreateRecordWindow(ui::HWND owner) {
  ui::window_class cls;
  cls.name = kClassName;
  if (!ui::register_class(cls)) return false;
  // Set before creation, because WM_CREATE starts the timers whose work posts results to the
  // owner.
  m_owner = owner;
  return create(kClassName, ui::WS_EX_LAYERED | ui::WS_EX_TOOLWINDOW | ui::WS_EX_TOPMOST, ui::WS_POPUP, ui::RECT{},
                owner) != nullptr;
}

ui::LRESULT CRecordWnd::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_CREATE:
      CTaskFactory::Instance().SetHub(this);
      CreateFloatWnd();
      ui::set_timer(hwnd(), TIMER_SCHEDULE, TIMER_SCHEDULE_MS);
      ui::set_timer(hwnd(), TIMER_REFRESH, TIMER_REFRESH_MS);
      return 0;
    case ui::WM_TIMER:
      if (wp == TIMER_SCHEDULE) {
        Schedule();
        return 0;
      }
      if (wp == TIMER_REFRESH) {
        UpdateFloatSpeed();
        return 0;
      }
      break;
    case ui::WM_DESTROY:
      if (CTaskFactory::Instance().Hub() == this) CTaskFactory::Instance().SetHub(nullptr);
      if (m_float) m_float->Close();
      break;
    default:
      break;
  }
  return window_base::on_message(msg, wp, lp);
}

// The window frees itself, so it has to be allocated with new, and no pointer to it may be used
// after its final message.
void CRecordWnd::on_final_message() { delete this; }

// ---- record store ----

TaskRecord* CRecordWnd::own(std::unique_ptr<TaskRecord> record) {
  TaskRecord* r = record.get();
  m_owned.emplace(r, std::move(record));
  return r;
}

// Destroys the record. Lists are not searched here, so a pointer left in one of them would dangle.
void CRecordWnd::free_record(TaskRecord* record) { m_owned.erase(record); }

bool CRecordWnd::listed(const TaskRecord* record) const {
  for (const auto& list : m_lists)
    if (std::find(list.begin(), list.end(), record) != list.end()) return true;
  return false;
}

// Takes the record out of this list without freeing it, and does nothing if it is not there.
void CRecordWnd::erase_from(std::vector<TaskRecord*>& list, const TaskRecord* record) {
  list.erase(std::remove(list.begin(), list.end(), record), list.end());
}

// A number out of range gives a shared empty list, so callers can loop over the result unchecked.
const std::vector<TaskRecord*>& CRecordWnd::List(int32_t list) const {
  static const std::vector<TaskRecord*> kNone;
  return list >= 0 && list <= LIST_FAILED_FOLDERS ? m_lists[list] : kNone;
}

int32_t CRecordWnd::FindInList(int64_t task_id, int32_t list) const {
  const auto& l = List(list);
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i]->task_id == task_id) return static_cast<int32_t>(i);
  return -1;
}

TaskRecord* CRecordWnd::FindRecord(int64_t task_id) const {
  for (int32_t l = LIST_UPLOADS; l <= LIST_OPERATIONS; ++l)
    if (const int32_t pos = FindInList(task_id, l); pos >= 0) return m_lists[l][static_cast<size_t>(pos)];
  return nullptr;
}

// Looks first in the list that fits the kind and then among the operations. An upload and a
// download of the same path therefore do not block each other, but an operation on that path
// blocks both. Letter case is ignored.
TaskRecord* CRecordWnd::FindDuplicate(const TaskRecord& record, int64_t* id) const {
  auto search = [&](int32_t list) -> TaskRecord* {
    for (TaskRecord* r : m_lists[list])
      if (same_no_case(r->cloud_path(), record.cloud_path())) return r;
    return nullptr;
  };
  TaskRecord* found = nullptr;
  if (record.kind == TASK_UPLOAD || record.kind == TASK_CREATE_FOLDER)
    found = search(LIST_UPLOADS);
  else if (record.kind == TASK_DOWNLOAD || record.kind == TASK_DOWNLOAD_TO_OPEN)
    found = search(LIST_DOWNLOADS);
  if (!found) found = search(LIST_OPERATIONS);
  if (found && id) *id = found->task_id;
  return found;
}

// Two different cloud paths can be meant for the same local file; this finds the download that
// already writes there.
TaskRecord* CRecordWnd::FindDownloadTarget(const TaskRecord& record, int64_t* id) const {
  if (record.kind != TASK_DOWNLOAD && record.kind != TASK_DOWNLOAD_TO_OPEN) return nullptr;
  for (TaskRecord* r : m_lists[LIST_DOWNLOADS])
    if (same_no_case(r->local_path(), record.local_path())) {
      if (id) *id = r->task_id;
      return r;
    }
  return nullptr;
}

// Answers -1 for a null record or a list that cannot take one. A duplicate is not stored:
// not_added is set and, unless a failed transfer is revived, the given record's own id comes back
// while the record is freed on return.
int64_t CRecordWnd::AddRecord(int32_t list, std::unique_ptr<TaskRecord> record, bool new_id, bool* not_added) {
  if (not_added) *not_added = false;
  if (!record || list < LIST_UPLOADS || list > LIST_OPERATIONS) return -1;

  if (TaskRecord* existing = FindDuplicate(*record, nullptr)) {
    if (not_added) *not_added = true;
    if (!is_transfer(existing->kind) || existing->status() != TASK_FAILED) return record->task_id;
    // A failed transfer of the same path comes back in place, under its own id.
    AddClamped(TransferByteTotals().queued, record->item.size);
    existing->CopyFrom(*record);
    // These resets follow CopyFrom so that nothing copied from the new record can replace them.
    existing->set_status(TASK_WAITING);
    existing->bytes_done = 0;
    existing->progress_or_error = 0;
    delete_task_row(existing->task_id);
    if (m_parts.host) m_parts.host->CancelTask(existing->task_id);
    ++m_expected;
    if (m_parts.pane) m_parts.pane->Repaint();
    return existing->task_id;
  }
  if (FindDownloadTarget(*record, nullptr)) {
    if (not_added) *not_added = true;
    return record->task_id;
  }

  record->set_status(TASK_WAITING);
  if (new_id) record->task_id = NextTaskId();
  record->speed_text = u"0KB";
  // The record now belongs to m_owned and the parameter is null, so everything below goes through
  // r.
  TaskRecord* r = own(std::move(record));
  switch (list) {
    case LIST_UPLOADS:
      // A folder creation in this list adds to m_expected but has no bytes to queue.
      if (r->kind == TASK_UPLOAD) AddClamped(TransferByteTotals().queued, r->item.size);
      m_lists[LIST_UPLOADS].push_back(r);
      ++m_expected;
      break;
    case LIST_DOWNLOADS:
      AddClamped(TransferByteTotals().queued, r->item.size);
      m_lists[LIST_DOWNLOADS].push_back(r);
      if (r->kind != TASK_DOWNLOAD_TO_OPEN) ++m_expected;
      break;
    default:
      if (r->kind == TASK_DELETE) ++m_pending_deletes;
      m_lists[LIST_OPERATIONS].push_back(r);
      break;
  }
  // The pane names an upload by its cloud path and a download by its local path.
  if (is_transfer(r->kind) && m_parts.pane)
    m_parts.pane->AddTaskItem(std::u16string(leaf_of(r->kind == TASK_UPLOAD ? r->cloud_path() : r->local_path())), r);
  return r->task_id;
}

// Takes the first match in the uploads, downloads and operations. Records that are done or failed
// have had their result counted, so only running, waiting and paused ones are taken off
// m_expected. Folder creations and operations leave their list but stay in m_owned, and the caller
// has to free them.
void CRecordWnd::RemoveRecord(int64_t task_id) {
  for (int32_t l = LIST_UPLOADS; l <= LIST_OPERATIONS; ++l) {
    const int32_t pos = FindInList(task_id, l);
    if (pos < 0) continue;
    TaskRecord* r = m_lists[l][static_cast<size_t>(pos)];
    const int32_t status = r->status();
    // A download to open was never counted, so it is not uncounted either.
    if (l != LIST_OPERATIONS && r->kind != TASK_DOWNLOAD_TO_OPEN &&
        (status == TASK_RUNNING || status == TASK_WAITING || status == TASK_PAUSED))
      OnRecordRemoved();
    // The pane was handed the record's pointer, so its row has to go before the record is freed
    // below.
    if (l != LIST_OPERATIONS && m_parts.pane) m_parts.pane->RemoveTaskItem(task_id);
    if (l == LIST_UPLOADS) erase_from(m_lists[LIST_FAILED_FOLDERS], r);
    m_lists[l].erase(m_lists[l].begin() + pos);
    // A transfer went with its pane row.
    if (is_transfer(r->kind)) free_record(r);
    return;
  }
}

// Besides the record this drops the folder creations below it from the upload list; uploads of
// files below it stay. The path is copied first because the record may be destroyed on the way.
void CRecordWnd::RemoveRecordTree(TaskRecord* record) {
  if (!record || !m_owned.count(record)) return;
  const std::u16string folder = record->cloud_path();
  std::vector<TaskRecord*> dropped;
  auto& uploads = m_lists[LIST_UPLOADS];
  uploads.erase(std::remove_if(uploads.begin(), uploads.end(),
                               [&](TaskRecord* r) {
                                 if (r == record || r->kind != TASK_CREATE_FOLDER || !below(r->cloud_path(), folder))
                                   return false;
                                 dropped.push_back(r);
                                 return true;
                               }),
                uploads.end());
  // A dropped folder creation may have failed before: no list keeps it.
  for (TaskRecord* r : dropped) {
    erase_from(m_lists[LIST_FAILED_FOLDERS], r);
    free_record(r);
  }
  RemoveRecord(record->task_id);
  // RemoveRecord has already freed a transfer. Anything else is still owned and is taken out of
  // every list and freed here.
  if (m_owned.count(record)) {
    for (auto& list : m_lists) erase_from(list, record);
    free_record(record);
  }
}

void CRecordWnd::RemoveFailedFolder(TaskRecord* record) { erase_from(m_lists[LIST_FAILED_FOLDERS], record); }

// Frees a record that has left all the lists, such as an operation whose result has been handled.
// False means that it is unknown or still listed, and nothing was done.
bool CRecordWnd::ReleaseRecord(TaskRecord* record) {
  if (!record || !m_owned.count(record) || listed(record)) return false;
  free_record(record);
  return true;
}

// Appends to out without clearing it. Folder creations in the upload list are passed over, and
// other kinds collect nothing.
void CRecordWnd::CollectByPath(int32_t kind, std::u16string_view cloud_path, std::vector<int64_t>& out) const {
  if (kind == TASK_UPLOAD) {
    for (const TaskRecord* r : m_lists[LIST_UPLOADS])
      if (r->kind == TASK_UPLOAD && same_no_case(r->cloud_path(), cloud_path)) out.push_back(r->task_id);
  } else if (kind == TASK_DOWNLOAD || kind == TASK_DOWNLOAD_TO_OPEN) {
    for (const TaskRecord* r : m_lists[LIST_DOWNLOADS])
      if (same_no_case(r->cloud_path(), cloud_path)) out.push_back(r->task_id);
  }
}

void CRecordWnd::CollectUnderPath(std::u16string_view cloud_path, int32_t kind, std::vector<TaskRecord*>& out,
                                  bool all) const {
  // With all set, kind no longer matters. An upload of a file at exactly cloud_path is not
  // collected; only a folder creation matches the path itself.
  if (all || kind == TASK_UPLOAD)
    for (TaskRecord* r : m_lists[LIST_UPLOADS])
      if ((r->kind == TASK_CREATE_FOLDER && r->cloud_path() == cloud_path) || below(r->cloud_path(), cloud_path))
        out.push_back(r);
  if (all || kind == TASK_DOWNLOAD || kind == TASK_DOWNLOAD_TO_OPEN)
    for (TaskRecord* r : m_lists[LIST_DOWNLOADS])
      if (below(r->cloud_path(), cloud_path)) out.push_back(r);
  // The path itself and what lies below it; a sibling that merely shares
  // the first letters ("ab" beside "a") is another item.
  if (all || kind == TASK_CREATE_FOLDER)
    for (TaskRecord* r : m_lists[LIST_OPERATIONS])
      if (r->cloud_path() == cloud_path || below(r->cloud_path(), cloud_path)) out.push_back(r);
}

// There are three outcomes: an active task gives true with only_failed 0, only ended tasks give
// true with 1, and no task gives false and leaves only_failed as it was, so the caller has to
// initialise it. An empty path matches every record of the kind.
bool CRecordWnd::HasTaskUnder(std::u16string_view cloud_path, int32_t kind, int32_t* only_failed) const {
  const int32_t list = kind == TASK_UPLOAD                                           ? LIST_UPLOADS
                       : kind == TASK_DOWNLOAD || kind == TASK_DOWNLOAD_TO_OPEN ? LIST_DOWNLOADS
                                                                                    : LIST_OPERATIONS;
  bool ended = false;
  for (const TaskRecord* r : m_lists[list]) {
    if (r->kind != kind) continue;
    if (!cloud_path.empty() && !below(r->cloud_path(), cloud_path)) continue;
    const int32_t s = r->status();
    if (s == TASK_RUNNING || s == TASK_WAITING || s == TASK_PAUSED) {
      if (only_failed) *only_failed = 0;
      return true;
    }
    ended = true;
  }
  if (ended && only_failed) *only_failed = 1;
  return ended;
}

void CRecordWnd::CancelTasksUnder(std::u16string_view cloud_path) {
  std::vector<TaskRecord*> found;
  CollectUnderPath(cloud_path, 0, found, true);
  // The id and kind are copied up front because RemoveRecord destroys transfers, after which the
  // record can no longer be read. The pointer then serves only as a key into m_owned.
  struct victim {
    TaskRecord* record;
    int64_t id;
    int32_t kind;
  };
  std::vector<victim> victims;
  victims.reserve(found.size());
  for (TaskRecord* r : found) victims.push_back({r, r->task_id, r->kind});
  for (const victim& v : victims) {
    delete_task_row(v.id);
    if (m_parts.host) m_parts.host->CancelTask(v.id);
    RemoveRecord(v.id);
    // Operations have no pane row to take them along.
    if (!is_transfer(v.kind) && m_owned.count(v.record) && !listed(v.record)) free_record(v.record);
  }
}

// Only resets the record and its counts. It has to be in a list still, where the next Schedule
// round finds it waiting.
TaskRecord* CRecordWnd::RequeueRecord(TaskRecord* record) {
  if (!record) return nullptr;
  record->set_status(TASK_WAITING);
  record->bytes_done = 0;
  record->progress_or_error = 0;
  AddClamped(TransferByteTotals().queued, record->item.size);
  ++m_expected;
  return record;
}

void CRecordWnd::PauseRecord(TaskRecord* record) {
  if (!record) return;
  speeds().Reset(record->task_id);
  // Schedule starts only waiting records, so this one rests until its status is set back. It stays
  // part of m_expected meanwhile.
  record->set_status(TASK_PAUSED);
  if (m_parts.host) m_parts.host->PauseTask(record->task_id);
}

bool CRecordWnd::HasFailedTransfers() const {
  for (int32_t l = LIST_UPLOADS; l <= LIST_DOWNLOADS; ++l)
    for (const TaskRecord* r : m_lists[l])
      if (r->status() == TASK_FAILED) return true;
  return false;
}

// progress_or_error holds an error only after a failure. Without the status test, a running
// transfer with a progress of 2 would look like error 2.
void CRecordWnd::CollectRetryable(std::vector<TaskRecord*>& out) const {
  for (int32_t l = LIST_UPLOADS; l <= LIST_DOWNLOADS; ++l)
    for (TaskRecord* r : m_lists[l])
      if (r->status() == TASK_FAILED && IsRetryableError(r->progress_or_error)) out.push_back(r);
}

void CRecordWnd::CollectFolderStates(std::u16string_view folder, std::vector<FileEntry>& entries,
                                     std::vector<int32_t>& kinds, std::vector<uint8_t>& progress) const {
  // The three vectors are matched by index, so kinds and progress are brought up to the length of
  // entries and must not be longer than it on entry.
  if (kinds.size() < entries.size()) kinds.resize(entries.size());
  if (progress.size() < entries.size()) progress.resize(entries.size());
  for (int32_t l = LIST_UPLOADS; l <= LIST_OPERATIONS; ++l) {
    for (const TaskRecord* r : m_lists[l]) {
      if (r->status() == TASK_DONE || !same_no_case(ParentPath(r->cloud_path()), folder)) continue;
      const std::u16string_view name = leaf_of(r->cloud_path());
      size_t i = 0;
      while (i < entries.size() && !same_no_case(leaf_of(entries[i].path), name)) ++i;
      if (i < entries.size()) {
        if (l == LIST_UPLOADS && r->kind == TASK_UPLOAD) {
          // An upload over a listed file changes only the state, and only while running or
          // waiting; kinds and progress keep their values.
          if (r->status() == TASK_RUNNING || r->status() == TASK_WAITING) entries[i].state = 4;
        } else if (r->status() != TASK_FAILED) {
          entries[i].state = 2;
          kinds[i] = r->kind;
          if (r->kind == TASK_DOWNLOAD || r->kind == TASK_DOWNLOAD_TO_OPEN)
            progress[i] = static_cast<uint8_t>(r->progress_or_error & 0xFF);
        }
        continue;
      }
      // Not listed yet: the record's own item stands for it (its name field
      // holds the record's second path, not a name).
      FileEntry entry = r->item;
      entry.path = std::u16string(name);
      entry.name = std::u16string(name);
      // Appended entries take part in the search above, so a later record with the same name is
      // matched to this one instead of being listed twice. The three push_backs have to stay
      // together to keep the indexes in step.
      entries.push_back(std::move(entry));
      kinds.push_back(r->kind);
      progress.push_back(static_cast<uint8_t>(r->progress_or_error & 0xFF));
    }
  }
}

// Failed and paused downloads are included, as they remain in the list.
void CRecordWnd::CollectDownloadTargets(std::vector<std::u16string>& out) const {
  for (const TaskRecord* r : m_lists[LIST_DOWNLOADS]) out.push_back(r->local_path());
}

// ---- scheduling ----

void CRecordWnd::Schedule() {
  if (!m_enabled) return;
  bool active = false;
  auto start = [&](TaskRecord* r) {
    // Set before the task is started, so a result that came back during the call would not be
    // overwritten with "running".
    r->set_status(TASK_RUNNING);
    ExecuteTaskRecord(*r, m_parts.logic, m_parts.post_state);
  };

  // Uploads: folder creations are not counted and never held back; a record
  // below a folder still being created waits for a later round.
  {
    int32_t running = 0;
    // List order matters here: a folder creation holds back only records that come after it. The
    // paths are kept with a closing separator, so "a\" holds back "a\x" but not "ab\x".
    std::vector<std::u16string> busy_folders;
    for (TaskRecord* r : m_lists[LIST_UPLOADS]) {
      const bool folder = r->kind == TASK_CREATE_FOLDER;
      // Once the limit is reached, the round ends at the first record that is not a folder
      // creation, and whatever follows it waits for a later round.
      if (running >= RUNNING_LIMIT && !folder) break;
      if (r->status() == TASK_RUNNING) {
        active = true;
        if (folder)
          busy_folders.push_back(r->cloud_path() + u"\\");
        else
          ++running;
      } else if (r->status() == TASK_WAITING) {
        active = true;
        const bool waits = std::any_of(busy_folders.begin(), busy_folders.end(),
                                       [&](const std::u16string& p) { return r->cloud_path().starts_with(p); });
        if (waits) continue;
        if (folder)
          busy_folders.push_back(r->cloud_path() + u"\\");
        else
          ++running;
        start(r);
        speeds().Add(*r);
      }
    }
  }
  {
    int32_t running = 0;
    for (TaskRecord* r : m_lists[LIST_DOWNLOADS]) {
      if (running >= RUNNING_LIMIT) break;
      if (r->status() == TASK_WAITING) {
        active = true;
        start(r);
        ++running;
        speeds().Add(*r);
      } else if (r->status() == TASK_RUNNING) {
        active = true;
        ++running;
      }
    }
  }
  // Operations have no limit and do not set active, so the float window does not show as busy for
  // them.
  for (TaskRecord* r : m_lists[LIST_OPERATIONS])
    if (r->status() == TASK_WAITING) start(r);

  if (!m_float) CreateFloatWnd();
  if (!m_float) return;
  if (active) {
    if (!m_float->IsBusy()) m_float->SetBusy(true);
  } else if (m_float->IsBusy()) {
    m_float->ResetSpeed();
    m_float->SetBusy(false);
    m_float->UpdateLayered();
    m_float->CloseTaskTip();
  }
}

void CRecordWnd::CreateFloatWnd() {
  if (m_float || !m_parts.host) return;
  const int width = ui::get_system_metrics(ui::SM_CXSCREEN);
  // Read once: the scheduler asks again every round while none can be made.
  if (!m_floatShownRead) {
    m_floatShownRead = true;
    std::u16string show;
    if (m_parts.logic && m_parts.logic->GetConfigValue(u"ShowFloat", show) && show == u"0") m_floatShown = false;
  }
  // A square of 72 x 72 near the top right corner: on a screen 1920 wide it runs from x = 1698 to
  // 1770.
  m_float = m_parts.host->CreateFloatWnd(ui::RECT{width - 222, 60, width - 150, 132}, m_floatShown);
}

void CRecordWnd::UpdateFloatSpeed() {
  if (m_parts.pane && m_parts.pane->ShowsRunningRows()) m_parts.pane->Repaint();
  if (m_float) m_float->AddBytes(speeds().TotalSpeed());
}

// ---- results ----

void CRecordWnd::OnTaskState(TaskStateMsg* msg) {
  if (!msg) return;
  const int64_t id = msg->task_id;
  const int32_t error = msg->error;
  if (is_transfer(msg->kind)) {
    if (m_parts.pane) m_parts.pane->OnTransferEnded(id, error);
    // Any other error keeps the row, so the transfer comes back after a restart.
    if (error == 0 || IsPermanentTransferError(error)) delete_task_row(id);
  }

  int32_t list = -1;
  int32_t pos = -1;
  for (int32_t l = LIST_UPLOADS; l <= LIST_OPERATIONS && pos < 0; ++l)
    if ((pos = FindInList(id, l)) >= 0) list = l;
  if (list < 0) return;
  TaskRecord* r = m_lists[list][static_cast<size_t>(pos)];
  const int32_t status = msg->failed ? TASK_FAILED : TASK_DONE;

  if (list == LIST_OPERATIONS) {
    r->bytes_done = 0;
    if (r->kind == TASK_DELETE) CountDeleteResult(error);
    if (error == 0 && (r->kind == TASK_CREATE_FOLDER || r->kind == TASK_RENAME || r->kind == TASK_MOVE ||
                       r->kind == TASK_DELETE))
      ApplyResultToTree(*r, *msg);
    r->progress_or_error = error;
    r->set_status(status);
    // The record leaves the list but stays in m_owned until ReleaseRecord frees it. Operations
    // return here because they do not count towards m_expected.
    erase_from(m_lists[LIST_OPERATIONS], r);
    return;
  }

  if (list == LIST_DOWNLOADS) {
    r->bytes_done = 0;
    r->progress_or_error = error;
    r->set_status(status);
    const bool counted = r->kind != TASK_DOWNLOAD_TO_OPEN;
    // A failed download stays, shown as failed.
    if (error == 0) erase_from(m_lists[LIST_DOWNLOADS], r);
    if (counted) count_result(error);
    return;
  }

  r->progress_or_error = error;
  r->set_status(status);
  r->bytes_done = 0;
  // Failed uploads and folder creations stay in the upload list, where they can be retried. A
  // failed folder creation is also kept in the failed folders.
  if (error != 0) {
    auto& failed_folders = m_lists[LIST_FAILED_FOLDERS];
    if (r->kind == TASK_CREATE_FOLDER) {
      // Listed once, so that giving it up frees it once.
      if (std::find(failed_folders.begin(), failed_folders.end(), r) == failed_folders.end())
        failed_folders.push_back(r);
    } else if (r->kind == TASK_MOVE || r->kind == TASK_COPY) {
      erase_from(m_lists[LIST_UPLOADS], r);
    }
  } else {
    ApplyResultToTree(*r, *msg);
    if (r->kind == TASK_CREATE_FOLDER) {
      auto& failed_folders = m_lists[LIST_FAILED_FOLDERS];
      if (std::find(failed_folders.begin(), failed_folders.end(), r) != failed_folders.end()) {
        erase_from(failed_folders, r);
        // A second list-0 entry of the id (another object) goes too.
        std::vector<TaskRecord*> twins;
        for (TaskRecord* other : m_lists[LIST_UPLOADS])
          if (other != r && other->task_id == id) twins.push_back(other);
        // Twins are gathered first and removed here, because erasing inside the search would
        // invalidate its iterators.
        for (TaskRecord* other : twins) {
          erase_from(m_lists[LIST_UPLOADS], other);
          erase_from(failed_folders, other);
          free_record(other);
        }
      }
    }
    // A success below a folder shows that the folder exists, so its failed creation no longer
    // matters.
    release_failed_parents(*r);
    erase_from(m_lists[LIST_UPLOADS], r);
  }
  count_result(error);
}

// Finishing "a\b\c.txt" drops failed creations of "a" and "a\b" from both lists and frees them.
// They are gathered first because erasing changes the list being searched.
void CRecordWnd::release_failed_parents(const TaskRecord& done) {
  auto& failed_folders = m_lists[LIST_FAILED_FOLDERS];
  std::vector<TaskRecord*> parents;
  for (TaskRecord* f : failed_folders)
    if (f != &done && below(done.cloud_path(), f->cloud_path())) parents.push_back(f);
  for (TaskRecord* f : parents) {
    erase_from(failed_folders, f);
    erase_from(m_lists[LIST_UPLOADS], f);
    free_record(f);
  }
}

void CRecordWnd::count_result(int32_t error) {
  if (error != 0)
    ++m_failures;
  else
    ++m_successes;
  // With 3 expected, 2 successes and 1 failure complete the batch. PostFinished may hold back, in
  // which case the counters stay as they are.
  if (m_successes + m_failures == m_expected) PostFinished();
}

// Brings the tree and the database into line with a finished task. Tree nodes are read and written
// under the lock and rows are saved after it is released, from a copy. Each path ends by releasing
// msg.detail.
void CRecordWnd::ApplyResultToTree(const TaskRecord& record, TaskStateMsg& msg) {
  comp_tree_ex* t = tree();
  if (!t) {
    msg.detail.reset();
    return;
  }
  const std::u16string& path = record.cloud_path();
  switch (record.kind) {
    case TASK_UPLOAD:
    case TASK_CREATE_FOLDER: {
      comp_tree_node row;
      {
        auto lock = t->lock();
        comp_tree_node* node = t->find(path);
        const bool created = node == nullptr;
        if (created) node = t->add_path(path);
        if (!node) break;
        // Details mark the node as a file and supply its hashes and size. Without them, only a
        // newly added node gets its folder flag from the kind, and an existing one keeps what it
        // has.
        if (msg.detail) {
          node->item.md5 = fixed_text(msg.detail->md5, std::size(msg.detail->md5));
          node->item.sha1 = fixed_text(msg.detail->sha1, std::size(msg.detail->sha1));
          node->item.size = msg.detail->bytes;
          node->item.is_folder = 0;
        } else if (created) {
          node->item.is_folder = record.kind == TASK_CREATE_FOLDER ? 1 : 0;
        }
        node->item.modify_time = record.item.modify_time;
        row = snapshot(*node);
      }
      save_row(row);
      break;
    }
    case TASK_RENAME:
    case TASK_MOVE:
    case TASK_COPY: {
      const std::u16string& destination = record.second_path();
      const bool moves = record.kind != TASK_COPY;
      CloudItemInfo info;
      {
        auto lock = t->lock();
        comp_tree_node* source = t->find(path);
        if (!source) {
          if (m_parts.host) m_parts.host->Log("copy tree_find_node node is NULL");
          break;
        }
        // Copied out because removing the source destroys the node that holds it, and the
        // destination needs these values.
        info = source->item;
        // The source goes before the destination is written, so a rename
        // that changes only letter case keeps its node.
        if (moves) t->remove(path);
      }
      if (moves) delete_rows(path);
      comp_tree_node row;
      {
        auto lock = t->lock();
        comp_tree_node* node = t->add_path(destination);
        if (!node) break;
        node->item = info;
        // Without details the destination keeps the source's modification time.
        if (msg.detail) node->item.modify_time = http_date_to_local_text(fixed_text(msg.detail->modified,
                                                                                    std::size(msg.detail->modified)));
        row = snapshot(*node);
      }
      save_row(row);
      break;
    }
    case TASK_DELETE:
      t->remove(path);
      delete_rows(path);
      break;
    default:
      break;
  }
  msg.detail.reset();
}

// A refused delete counts as refused and as failed. Of 5 deletes with 3 successes, 1 refusal and 1
// other error, failed is 2 and 3 + 2 ends the batch; the owner gets 1 refused and 2 failed, and
// the counters return to 0.
void CRecordWnd::CountDeleteResult(int32_t error) {
  if (error == DELETE_REFUSED_ERROR) {
    ++m_deletes_refused;
    ++m_deletes_failed;
  } else if (error != 0) {
    ++m_deletes_failed;
  } else {
    ++m_deletes_succeeded;
  }
  if (m_deletes_succeeded + m_deletes_failed == m_pending_deletes) {
    post_owner(WM_DELETES_FINISHED, static_cast<ui::WPARAM>(m_deletes_refused), m_deletes_failed);
    m_pending_deletes = m_deletes_succeeded = m_deletes_failed = m_deletes_refused = 0;
  }
}

void CRecordWnd::PostFinished() {
  // While folder downloads are busy nothing is posted and the counters are kept, so a later
  // AddResults can still complete the batch.
  if (m_parts.host && m_parts.host->FolderDownloadsBusy()) return;
  post_owner(WM_TRANSFERS_FINISHED, static_cast<ui::WPARAM>(m_successes), m_failures);
  m_successes = m_failures = m_expected = 0;
}

// Adds the results of a whole group at once. A call with 0 records changes the counters but does
// not finish a batch.
void CRecordWnd::AddResults(int32_t records, int32_t successes, int32_t failures) {
  m_expected += records;
  m_successes += successes;
  m_failures += failures;
  if (records > 0 && m_successes + m_failures >= m_expected) PostFinished();
}

// A removed record will bring no result, so the batch shrinks by one. With 3 expected and 2
// results in, removing the third ends the batch here; otherwise it would wait for ever. The test
// for zero keeps the count from going negative.
void CRecordWnd::OnRecordRemoved() {
  if (m_expected == 0) return;
  --m_expected;
  if (m_expected == m_successes + m_failures) {
    post_owner(WM_TRANSFERS_FINISHED, static_cast<ui::WPARAM>(m_successes), m_failures);
    m_successes = m_failures = m_expected = 0;
  }
}

// ---- helpers ----

int64_t CRecordWnd::NextTaskId() { return m_parts.logic ? client::NextTaskId(*m_parts.logic) : -1; }

void CRecordWnd::SaveTaskId(int64_t id) {
  if (m_parts.logic) client::SaveTaskId(*m_parts.logic, id);
}

void CRecordWnd::delete_task_row(int64_t task_id) {
  if (SyncDatabase* db = SyncDatabase::instance())
    db->use_store([&](file_record& store) { return store.delete_task_info(task_id); });
}

void CRecordWnd::post_owner(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  // Posted rather than sent, so the owner handles it later, after the counters have been reset;
  // the numbers travel in the message itself.
  if (m_owner) ui::post_message(m_owner, msg, wp, lp);
}

// A tree handed in with the parts takes precedence over the shared one. The result can be null,
// which ApplyResultToTree checks.
comp_tree_ex* CRecordWnd::tree() const { return m_parts.tree ? m_parts.tree : comp_tree_ex::instance(); }

CSpeedTracker& CRecordWnd::speeds() const { return m_parts.speeds ? *m_parts.speeds : GetSpeedTracker(); }

void RequestAccountInfo(INimboLogic* logic, int64_t request_id) {
  if (logic) logic->GetAccountInfo(request_id);
}

}  // namespace client
