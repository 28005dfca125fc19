// The uninstaller program ("unsetup"). No command line is read.
#include <clocale>
#include <cstdio>

#include "client/app/crash_dump.h"
#include "platform/ui/backend.h"
#include "platform/ui/lsan_suppressions.h"
#include "uninstaller/unint_app.h"

NIMBO_UI_LSAN_SUPPRESSIONS()

int main() {
  // Dumps beside the program, without the client's crash report.
  crash_dump::install();
  std::setlocale(LC_ALL, "");
  if (!ui::init_gtk()) {
    std::fprintf(stderr, "unsetup: no display\n");
    return 1;
  }
  uninstaller::CnimboCloudUnintApp app;
  app.InitInstance();
  return 0;
}
