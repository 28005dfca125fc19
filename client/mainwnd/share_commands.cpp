// The item commands on shares (share, view share, cancel share) with the
// synchronous listing the share dialog copies a folder's links from, the
// feedback command and the avatar download.
#include <memory>
#include <string>
#include <vector>

#include "client/app/account_file.h"
#include "client/app/app_log.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/reply_table.h"
#include "client/mainwnd/main_wnd.h"
#include "client/views/tishi.h"
#include "platform/text.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"

namespace client {

namespace {

// The share commands read the selection, look the item up and then show a box, run the share
// dialog modally or hand a request to the manager. The dialog gets its request ids and folder
// listings through callbacks into this window, so the window has to outlive it. The avatar takes
// another path: a background job downloads into a file and posts a message, and the window loads
// the picture from that file when the message arrives.
constexpr uint32_t IDS_NOT_SHAREABLE = 1067;
constexpr uint32_t IDS_CANCEL_FOLDER_SHARE = 1039;
constexpr uint32_t IDS_CANCEL_FILE_SHARE = 1074;
constexpr uint32_t kListFolderLimitMs = 15000;

// Where LoadAvatar finds the avatar; empty without a signed-in user folder.
std::u16string avatar_file() {
  std::string folder;
  if (signed_in_account().empty() || !ensure_user_folder(folder)) return {};
  // The file name is appended directly, so the folder has to end with a separator already.
  return platform::utf8_to_utf16(folder) + u"HeaderImage.jpg";
}

}  // namespace

void CMainWnd::RunShareDialog(int index) {
  const FileItemData* data = ItemData(index);
  if (!data) return;
  // Share state 1 means the item has a link: the dialog then opens with that link, otherwise with
  // an empty one.
  const bool shared = data->share == 1;
  share_services services;
  services.next_request_id = [this] { return NextRequestId(); };
  services.list_folder = [this](const std::u16string& folder, std::vector<FileEntry>& out) {
    return ListFolderSync(folder, out);
  };
  CShareDlg dlg(shared ? data->share_link : std::u16string(), data->kind == KIND_FOLDER, ItemPath(index),
                m_publicFolder && shared, true, m_publicFolder, hwnd(), std::move(services));
  // The dialog lives on this stack frame, so the member may point to it only while DoModal runs
  // and is cleared right after.
  m_shareDlg = &dlg;
  const int result = dlg.DoModal();
  m_shareDlg = nullptr;
  // The refresh is posted, not called, so it runs after this command has returned.
  if (result == SHARE_ITEM_GONE) ui::post_message(hwnd(), ui::WM_COMMAND, IDM_REFRESH, 0);
}

void CMainWnd::OnShare() {
  if (!m_list) return;
  const std::vector<int> selected = m_list->GetSelectedItems();
  // Sharing takes exactly one item; with none or several selected the command does nothing.
  if (selected.size() != 1) return;
  const FileItemData* data = ItemData(selected.front());
  if (!data) return;
  if (data->share == 2) {
    TiShiMsgBoxIdMain(IDS_NOT_SHAREABLE, 0x2000030);
    return;
  }
  RunShareDialog(selected.front());
}

void CMainWnd::OnViewShare() {
  if (!m_list) return;
  const std::vector<int> selected = m_list->GetSelectedItems();
  if (selected.empty()) return;
  const FileItemData* data = ItemData(selected.front());
  if (!data) return;
  // A share state other than 1 or 2 does nothing here, whereas OnShare opens the dialog for it.
  if (data->share == 2) TiShiMsgBoxIdMain(IDS_NOT_SHAREABLE, 0x2000030);
  else if (data->share == 1) RunShareDialog(selected.front());
}

void CMainWnd::OnCancelShare() {
  if (!m_list) return;
  const std::vector<int> selected = m_list->GetSelectedItems();
  if (selected.empty()) return;
  const FileItemData* data = ItemData(selected.front());
  if (!data) return;
  const bool folder = data->kind == KIND_FOLDER;
  // The box runs its own loop: the item is looked up again afterwards.
  const std::u16string path = ItemPath(selected.front());
  // The pressed button is in the low 16 bits of the answer, so the rest is masked off before the
  // comparison.
  if ((TiShiMsgBoxId(folder ? IDS_CANCEL_FOLDER_SHARE : IDS_CANCEL_FILE_SHARE, 0x20, hwnd()) & 0xFFFF) != ui::IDOK)
    return;
  if (CNimboMgr* mgr = CNimboMgr::Instance()) mgr->Share(static_cast<int64_t>(NextUiRequestId()), path, 1);
}

// Blocks the caller until the listing answers, with a limit of 15000 ms; a result other than 1
// counts as failure.
bool CMainWnd::ListFolderSync(const std::u16string& folder, std::vector<FileEntry>& out) {
  list_options options;
  options.limit_ms = kListFolderLimitMs;
  options.priority = 0;
  return list_folder_cached(folder, out, options, static_cast<int64_t>(NextRequestId())) == 1;
}

void CMainWnd::OnFeedback() {
  if (CFanKuiDlg::IsOpen()) return;
  CFanKuiDlg dlg;
  dlg.DoModal(hwnd());
}

void CMainWnd::StartAvatarDownload(const std::u16string& url) {
  // An avatar already loaded is not fetched again.
  if (m_avatar || url.empty()) return;
  const std::u16string file = avatar_file();
  if (file.empty()) return;
  if (!m_avatarJob) m_avatarJob = std::make_unique<background_job>();
  // The job captures copies of the handle, address and path instead of this, because it runs
  // beside the window and may finish after it.
  const ui::HWND self = hwnd();
  m_avatarJob->Start([self, url, file](const std::atomic<bool>& cancel) {
    long error = 0;
    const bool ok = DownloadAvatar(url, file, &error, &cancel);
    // No payload: a window gone meanwhile loses nothing.
    ui::post_message(self, WM_AVATAR_DOWNLOADED, ok ? 1 : 0, static_cast<ui::LPARAM>(error));
  });
}

ui::LRESULT CMainWnd::OnAvatarDownloaded(ui::WPARAM wp, ui::LPARAM lp) {
  if (wp == 0) {
    ui::message_box(hwnd(),
                    ui::replace_placeholders(u"获取图像信息失败 %d", {platform::utf8_to_utf16(std::to_string(lp))}),
                    u"提示", ui::MB_ICONERROR);
    return 1;
  }
  // The download only wrote the file; the picture is read from it here, and the user info is
  // updated only if that gave an avatar.
  LoadAvatar();
  if (m_avatar && m_userInfo) m_userInfo->avatar = SkinImages()[13].get();
  InvalidateRect(&m_avatarBox);
  return 1;
}

}  // namespace client
