// The retry and start commands on failed and paused transfer records.
#include <algorithm>

#include "client/mainwnd/main_wnd.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"

namespace client {

namespace {

// Ids of the upload list's folder creations of `folder` and of every record
// below it; at the root ("." or empty) every upload and folder creation.
std::vector<int64_t> uploads_under(const CRecordWnd& hub, const std::u16string& folder) {
  std::vector<int64_t> ids;
  if (folder.empty() || folder == u".") {
    for (const TaskRecord* r : hub.List(LIST_UPLOADS))
      if (r->kind == TASK_UPLOAD || r->kind == TASK_CREATE_FOLDER) ids.push_back(r->task_id);
    return ids;
  }
  std::vector<TaskRecord*> found;
  hub.CollectUnderPath(folder, TASK_UPLOAD, found, false);
  for (const TaskRecord* r : found) ids.push_back(r->task_id);
  return ids;
}

}  // namespace

bool CMainWnd::HasFailedUploadsHere() const {
  const CRecordWnd* hub = records();
  if (!hub) return false;
  for (const int64_t id : uploads_under(*hub, ShownFolder()))
    if (const TaskRecord* r = hub->FindRecord(id); r && r->status() == TASK_FAILED) return true;
  return false;
}

void CMainWnd::OnRetry() {
  CRecordWnd* hub = records();
  if (!hub || !m_list) return;
  auto requeue = [&](int64_t id) -> TaskRecord* {
    TaskRecord* r = hub->FindRecord(id);
    if (!r || r->status() != TASK_FAILED) return nullptr;
    return hub->RequeueRecord(r);
  };

  // With items chosen, only those that failed come back; the rest of the
  // folder is not theirs to retry.
  const std::vector<int> selected = m_list->GetSelectedItems();
  if (!selected.empty()) {
    for (const int index : selected) {
      FileItemData* d = ItemData(index);
      if (!d || d->state != ITEM_FAILED) continue;
      const std::u16string path = ItemPath(index);
      const bool folder = d->kind == KIND_FOLDER;
      std::vector<int64_t> ids;
      if (folder) ids = uploads_under(*hub, path);
      else hub->CollectByPath(TASK_UPLOAD, path, ids);
      for (size_t i = 0; i < ids.size() && (folder || i == 0); ++i) {
        const TaskRecord* r = requeue(ids[i]);
        if (!r) continue;
        if (r->kind == TASK_UPLOAD) d->state = ITEM_UPLOADING;
        else if (r->kind == TASK_CREATE_FOLDER) d->state = ITEM_CREATING;
        d->percent = 0;
      }
      if (!ids.empty()) {
        if (folder) d->state = ITEM_UPLOADING;
        m_list->InvalidateItem(index);
      }
    }
    return;
  }

  for (const int64_t id : uploads_under(*hub, ShownFolder())) requeue(id);
  for (int i = 0; i < m_list->GetItemCount(); ++i) {
    FileItemData* item = ItemData(i);
    if (!item || item->state != ITEM_FAILED) continue;
    item->state = ITEM_UPLOADING;
    m_list->InvalidateItem(i);
  }
}

void CMainWnd::OnStart() {
  CRecordWnd* hub = records();
  if (!hub || !m_list) return;
  const auto& downloads = hub->List(LIST_DOWNLOADS);
  bool resumed = false;
  for (const int index : m_list->GetSelectedItems()) {
    const FileItemData* d = ItemData(index);
    if (!d) continue;
    const std::u16string path = ItemPath(index);
    int family = TASK_UPLOAD;
    if (d->state == ITEM_DOWNLOADING || d->state == ITEM_OPENING) {
      family = TASK_DOWNLOAD;
    } else if (d->state == ITEM_PAUSED) {
      if (std::any_of(downloads.begin(), downloads.end(),
                      [&](const TaskRecord* r) { return EqualNoCase(r->cloud_path(), path); }))
        family = TASK_DOWNLOAD;
    }
    std::vector<int64_t> ids;
    hub->CollectByPath(family, path, ids);
    // Only a paused transfer starts again: a running or failed one keeps
    // its status (a retry is another command).
    for (const int64_t id : ids) {
      TaskRecord* r = hub->FindRecord(id);
      if (!r || r->status() != TASK_PAUSED) continue;
      OnTaskResumed(r);
      resumed = true;
      break;
    }
  }
  if (resumed && m_pane) m_pane->UpdatePauseAllText();
}

}  // namespace client
