// Nimbo_Oru, the client program: the start-up of CNimboFlaxApp, its message
// loop and its exit. Arguments other than the restart switch are ignored.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/app/app_startup.h"
#include "client/app/main_window_factory.h"
#include "client/app/sign_in_window.h"
#include "client/mainwnd/main_wnd.h"
#include "client/views/popups.h"
#include "platform/program_info.h"
#include "platform/ui/backend.h"
#include "platform/ui/lsan_suppressions.h"

// The offer build of scripts/run.sh --offer-update states a later revision.
#ifndef NIMBO_CLIENT_REVISION
#define NIMBO_CLIENT_REVISION 1
#endif
NIMBO_PROGRAM_FILE_VERSION(1, 0, 0, NIMBO_CLIENT_REVISION);
NIMBO_PROGRAM_VERSION_TEXTS("Nimbo", "云帆Oru");
NIMBO_UI_LSAN_SUPPRESSIONS()

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  client::CNimboFlaxApp app;
  // A second instance ends here, before it needs a display.
  if (app.CheckInstance(args) == 1) return 0;
  if (!ui::init_gtk()) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "Nimbo_Oru: no display: cannot open the X display \"%s\"\n", display ? display : "");
    return 1;
  }
  client::set_main_window_maker(client::create_cloud_main_window);
  client::set_program_page_close(client::MakeSignInPageClose);
  return app.Run(args);
}
