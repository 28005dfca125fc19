// The window's housekeeping timers: deleted items leave the list, the hourly
// statistics archive and the start of the installation's statistics program.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/app/app_log.h"
#include "client/app/logic_events.h"
#include "client/app/stat_client.h"
#include "client/base/cloud_path.h"
#include "client/base/texts.h"
#include "client/kit/gdi_obj.h"
#include "client/mainwnd/main_wnd.h"
#include "platform/install_config.h"
#include "platform/process.h"
#include "platform/text.h"

namespace client {

namespace {

bool starts_with_no_case(const std::u16string& text, const std::u16string& prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

void CMainWnd::RemoveDeletedItems() {
  if (m_deletedPaths.empty() || !m_list) return;
  const bool search = search_mode();
  const std::u16string shown = ShownFolder();
  std::vector<std::u16string> removed_folders;
  for (const std::u16string& path : m_deletedPaths) {
    if (m_history.RemovePath(path)) UpdateNavButtons();
    const std::u16string parent = ParentPath(path);
    if (!search && !EqualNoCase(parent, shown)) continue;
    const int index = search ? FindItemByPath(path) : FindItemByName(LeafName(path), -1);
    const FileItemData* d = ItemData(index);
    if (!d) continue;
    if (d->kind == KIND_PICTURE && m_thumbs) m_thumbs->Forget(path);
    if (search && d->kind == KIND_FOLDER) removed_folders.push_back(path);
    m_list->DeleteItem(index);
  }
  // Results found below a deleted folder went with it.
  if (search && !removed_folders.empty()) {
    for (int i = m_list->GetItemCount() - 1; i >= 0; --i) {
      const FileItemData* d = ItemData(i);
      if (!d) continue;
      for (const std::u16string& folder : removed_folders) {
        if (starts_with_no_case(d->cloud_path, folder + u"\\")) {
          m_list->DeleteItem(i);
          break;
        }
      }
    }
  }
  // An empty list paints its empty-list note by itself (DrawListArea).
  m_list->Relayout();
  UpdateStatusText(true);
  m_list->Invalidate();
  InvalidateRect(&m_listRect);
  m_list->ForgetArmedRename();
  m_deletedPaths.clear();
}

void CMainWnd::OnStatisticsTimer() {
  stat_client::instance().archive();
  LaunchStatProgram();
}

// The key and the secret go through a pipe: a command line is readable by
// every user of the machine.
void CMainWnd::LaunchStatProgram() {
  const account_values account = current_account_values();
  if (account.user_id.empty()) return;
  const platform::install_config config = platform::current_install_config();
  const std::string name = config.value(platform::INSTALL_SECTION, platform::INSTALL_STAT_PROGRAM).value_or("");
  if (name.empty()) return;
  const std::string key = config.value(platform::INSTALL_SECTION, platform::INSTALL_APP_KEY).value_or("");
  const std::string secret = config.value(platform::INSTALL_SECTION, platform::INSTALL_APP_SECRET).value_or("");
  const std::u16string folder = m_sources.program_folder.empty() ? GetExeDir() : m_sources.program_folder;
  const std::string program = platform::utf16_to_utf8(folder) + "/" + name;

  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    app_log("statistics program: no pipe");
    return;
  }
  const std::string line = key + " " + secret + "\n";
  // A line this short fits the pipe's buffer: the write never waits for the child.
  const bool written = ::write(p[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(p[1]);
  if (written) {
    platform::spawn_options options;
    options.inherit = {{p[0], 3}};
    if (auto child = platform::child_process::spawn({program, platform::utf16_to_utf8(account.user_id)}, options))
      child->detach();
    else
      app_log("statistics program not started: " + program);
  }
  ::close(p[0]);
}

}  // namespace client
