// The fly-ball animation from listed items to the transfer-list button.
#include "client/mainwnd/main_wnd.h"
#include "client/mainwnd/not_built.h"

namespace client {

void CMainWnd::StartFlyBall(const std::vector<int>&) { not_built("fly ball"); }

}  // namespace client
