// The upload command and the routine that turns local files and folders
// into upload records.
#include "client/app/app_log.h"
#include "client/mainwnd/main_wnd.h"

namespace client {

void CMainWnd::OnUpload() { app_log("not built yet: upload"); }

bool CMainWnd::UploadLocalPaths(const std::u16string&, const std::vector<std::u16string>&, int) {
  app_log("not built yet: upload routine");
  return false;
}

std::u16string CMainWnd::CachedCopyPath(const std::u16string& cloud_path) const {
  return m_fileCacheFolder + cloud_path;
}

bool CMainWnd::IsCachedCopyLocked(const std::u16string&) {
  app_log("not built yet: cached copy lock check");
  return false;
}

}  // namespace client
