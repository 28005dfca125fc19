/*
 * Carries a transfer or file operation from request to logic call. CTaskFactory builds a waiting
 * record and passes its ownership to the hub, and ExecuteTaskRecord later turns a record's kind
 * and paths into one call on the logic. NextTaskId keeps its counter in the logic's configuration,
 * while RecordsFromTaskRows rebuilds records under the ids they already had. CheckFileName and
 * FindNoCase are independent helpers that work on text alone.
 */
#include "client/transfer/task_record.h"

#include <cstdint>
#include <cwctype>
#include <limits>

#include "client/base/texts.h"
#include "framework/string_util.h"

namespace client {

namespace {
const std::u16string kTaskIdKey = u"task_id";
}

// The target keeps its own task id, so events for that id still find it after the copy.
void TaskRecord::CopyFrom(const TaskRecord& other) {
  if (this == &other) return;
  kind = other.kind;
  item = other.item;
  bytes_done = other.bytes_done;
  progress_or_error = other.progress_or_error;
  reserved = other.reserved;
  speed_text = other.speed_text;
}

bool ExecuteTaskRecord(const TaskRecord& r, task_logic* logic, const task_state_poster& post) {
  bool accepted = false;
  const int64_t id = r.task_id;
  switch (r.kind) {
    case TASK_UPLOAD:
      accepted = logic && logic->Upload(id, r.local_path(), r.cloud_path());
      break;
    case TASK_DOWNLOAD:
    // Both download kinds make the same call; the difference between them stays in the record's
    // kind.
    case TASK_DOWNLOAD_TO_OPEN:
      accepted = logic && logic->Download(id, r.local_path(), r.cloud_path(), r.item.size);
      break;
    case TASK_CREATE_FOLDER:
      accepted = logic && logic->CreateFolder(id, r.cloud_path());
      break;
    // A rename is a move whose destination is the new path.
    case TASK_RENAME:
    case TASK_MOVE:
      accepted = logic && logic->Move(id, r.cloud_path(), r.second_path());
      break;
    case TASK_COPY:
      accepted = logic && logic->Copy(id, r.cloud_path(), r.second_path());
      break;
    case TASK_DELETE:
      accepted = logic && logic->Delete(id, r.cloud_path());
      break;
    default:
      return true;
  }
  if (accepted) return true;
  // The refusal travels as a message as well as the return value, so the record is not changed
  // here. Without a poster, false is the sole sign.
  auto msg = std::make_unique<TaskStateMsg>();
  msg->task_id = id;
  msg->kind = r.kind;
  msg->error = TASK_ERROR_REFUSED;
  msg->failed = 1;
  if (post) post(std::move(msg));
  return false;
}

int64_t NextTaskId(task_logic& logic) {
  std::u16string text;
  int64_t last = 0;
  // The largest value is also treated as 0, because adding 1 to it would overflow.
  if (!logic.GetConfigValue(kTaskIdKey, text) || !parse_int64_w(text, last) || last < 0 ||
      last == std::numeric_limits<int64_t>::max())
    last = 0;
  const int64_t next = last + 1;
  // Stored before the id is handed out, so the next call counts on from it: a stored 41 becomes
  // 42, and 42 is returned.
  SaveTaskId(logic, next);
  return next;
}

void SaveTaskId(task_logic& logic, int64_t id) { logic.SetConfigValue(kTaskIdKey, framework::int64_to_wstring(id)); }

CTaskFactory& CTaskFactory::Instance() {
  static CTaskFactory factory;
  return factory;
}

std::unique_ptr<TaskRecord> MakeTaskRecord(int32_t kind, int64_t task_id, const std::u16string& path,
                                           const std::u16string& second_path, int64_t size) {
  auto r = std::make_unique<TaskRecord>();
  r->task_id = task_id;
  r->kind = kind;
  r->item.path = path;
  r->item.name = second_path;
  r->item.size = size;
  r->item.modify_time = format_local_now();
  r->item.state = TASK_WAITING;
  return r;
}

int64_t CTaskFactory::queue(int32_t list, std::unique_ptr<TaskRecord> record, bool new_id, bool* not_added) {
  // Without a hub the record is destroyed on return and not_added is left untouched.
  if (!m_hub) return -1;
  return m_hub->AddRecord(list, std::move(record), new_id, not_added);
}

bool CTaskFactory::AddUpload(const std::u16string& cloud_path, const std::u16string& local_path, int64_t size,
                             int64_t task_id, bool* not_added) {
  queue(LIST_UPLOADS, MakeTaskRecord(TASK_UPLOAD, task_id, cloud_path, local_path, size), false, not_added);
  return true;
}

int64_t CTaskFactory::AddDownload(const std::u16string& cloud_path, const std::u16string& local_path, int64_t size,
                                  bool to_open, bool* not_added) {
  // The -1 is a placeholder; the true after it asks the hub for a new id. AddDownloadWithId passes
  // false to keep the caller's id.
  return queue(LIST_DOWNLOADS,
               MakeTaskRecord(to_open ? TASK_DOWNLOAD_TO_OPEN : TASK_DOWNLOAD, -1, cloud_path, local_path, size), true,
               not_added);
}

int64_t CTaskFactory::AddDownloadWithId(const std::u16string& cloud_path, const std::u16string& local_path,
                                        int64_t size, int64_t task_id, bool* not_added) {
  return queue(LIST_DOWNLOADS, MakeTaskRecord(TASK_DOWNLOAD, task_id, cloud_path, local_path, size), false,
               not_added);
}

bool CTaskFactory::AddDelete(const std::u16string& cloud_path) {
  queue(LIST_OPERATIONS, MakeTaskRecord(TASK_DELETE, -1, cloud_path, std::u16string(), 0), true, nullptr);
  if (m_hub) m_hub->Schedule();
  return true;
}

bool CTaskFactory::AddCopy(const std::u16string& from, const std::u16string& to, int32_t is_folder, int64_t size) {
  auto r = MakeTaskRecord(TASK_COPY, -1, from, to, size);
  r->item.is_folder = is_folder;
  queue(LIST_UPLOADS, std::move(r), true, nullptr);
  return true;
}

bool CTaskFactory::AddMove(const std::u16string& from, const std::u16string& to, int32_t is_folder, int64_t size) {
  auto r = MakeTaskRecord(TASK_MOVE, -1, from, to, size);
  r->item.is_folder = is_folder;
  queue(LIST_UPLOADS, std::move(r), true, nullptr);
  return true;
}

bool CTaskFactory::AddCreateFolder(const std::u16string& cloud_path, int32_t list, int64_t task_id, bool new_id,
                                   bool* not_added) {
  auto r = MakeTaskRecord(TASK_CREATE_FOLDER, task_id, cloud_path, std::u16string(), 0);
  r->item.is_folder = 1;
  queue(list, std::move(r), new_id, not_added);
  return true;
}

bool CTaskFactory::AddRename(const std::u16string& from, const std::u16string& to) {
  queue(LIST_OPERATIONS, MakeTaskRecord(TASK_RENAME, -1, from, to, 0), true, nullptr);
  return true;
}

std::vector<restored_record> RecordsFromTaskRows(const std::vector<task_info_row>& rows) {
  std::vector<restored_record> out;
  for (const task_info_row& row : rows) {
    // A transfer needs both of its ends, so a row lacking either path cannot be started again.
    if (row.cloud_path.empty() || row.local_path.empty()) continue;
    if (row.status == TASK_ROW_UPLOAD)
      out.push_back({LIST_UPLOADS, MakeTaskRecord(TASK_UPLOAD, row.task_id, row.cloud_path, row.local_path,
                                                  row.file_size)});
    else if (row.status == TASK_ROW_DOWNLOAD)
      out.push_back({LIST_DOWNLOADS, MakeTaskRecord(TASK_DOWNLOAD, row.task_id, row.cloud_path, row.local_path,
                                                    row.file_size)});
  }
  return out;
}

int32_t CheckFileName(std::u16string_view name) {
  if (name.empty()) return -1;
  size_t first_dot = std::u16string_view::npos;
  size_t first_other = std::u16string_view::npos;
  // Looks at the first 256 units at most, so a forbidden character among them is reported ahead of
  // the length error.
  for (size_t i = 0; i < name.size() && i < 256; ++i) {
    const char16_t c = name[i];
    // NUL would end the name where the system stores it: never a valid name.
    if (c == 0) return -1;
    if (c < 0x20 || c == u'\\' || c == u'|' || c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'<' ||
        c == u'>' || c == u'?')
      return c;
    if (c == u'.') {
      if (first_dot == std::u16string_view::npos) first_dot = i;
    } else if (first_other == std::u16string_view::npos) {
      first_other = i;
    }
  }
  if (name.size() >= 256) return -1;
  if (first_other == std::u16string_view::npos) return u'.';
  // A leading dot leaves an empty base, which matches no device name, so a name such as .con is
  // accepted.
  if (name[0] == u'.') return 0;
  // Device names are compared up to the first dot, so con.tar.gz has the base con and gives -4.
  // With no dot, npos makes the base the whole name.
  const std::u16string_view base = name.substr(0, first_dot);
  auto is = [&](std::u16string_view reserved) {
    if (base.size() != reserved.size()) return false;
    for (size_t i = 0; i < base.size(); ++i) {
      char16_t c = base[i];
      // Folds ASCII letters alone, which is enough since the reserved names are ASCII capitals.
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - (u'a' - u'A'));
      if (c != reserved[i]) return false;
    }
    return true;
  };
  if (is(u"AUX")) return -3;
  if (is(u"CON")) return -4;
  if (is(u"NUL")) return -5;
  if (is(u"PRN")) return -6;
  if (is(u"CLOCK$")) return -2;
  if (base.size() == 4 && base[3] >= u'1' && base[3] <= u'9') {
    // The digit's character code makes the result: u'1' is 49, so COM1 gives -7 and COM9 -15. LPT
    // follows on without overlap, from -16 to -24.
    if (is(std::u16string(u"COM") + base[3])) return 42 - static_cast<int32_t>(base[3]);
    if (is(std::u16string(u"LPT") + base[3])) return 33 - static_cast<int32_t>(base[3]);
  }
  return 0;
}

int32_t FindNoCase(std::u16string_view text, std::u16string_view part) {
  auto lower = [](std::u16string_view s) {
    std::u16string out(s);
    // Each unit is replaced by exactly one unit, so a position in the lowered copy also holds in
    // the original text. Surrogate halves are left alone because they are not characters by
    // themselves.
    for (char16_t& c : out)
      if (c < 0xD800 || c > 0xDFFF) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
  };
  // An empty part is found at position 0, even in an empty text.
  const size_t p = lower(text).find(lower(part));
  return p == std::u16string::npos ? -1 : static_cast<int32_t>(p);
}

}  // namespace client
