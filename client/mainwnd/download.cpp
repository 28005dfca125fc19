// Downloads of cloud items to a local folder.
#include "client/mainwnd/clip_entries.h"
#include "client/mainwnd/main_wnd.h"
#include "client/mainwnd/not_built.h"

namespace client {

ClipEntries g_vClipData;

int CMainWnd::DownloadSelection(const std::u16string&, const ClipEntries&) {
  not_built("download routine");
  return 0;
}

}  // namespace client
