// The updater program ("Updater"): one run per start, at most one running.
// The command line is ignored, except that the program started with the
// batch switch is the runner of "~update.bat" (update_batch.h).
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/named_objects.h"
#include "platform/program_info.h"
#include "platform/ui/backend.h"
#include "platform/ui/lsan_suppressions.h"
#include "updater/update_batch.h"
#include "updater/update_run.h"
#include "updater/window/download_window.h"

NIMBO_UI_LSAN_SUPPRESSIONS()

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], updater::RUN_BATCH_SWITCH) == 0)
    return updater::RunUpdateBatch(argv[2], platform::program_directory());
  // A second updater leaves at once, touching nothing.
  auto instance = platform::instance_lock::acquire(updater::INSTANCE_NAME);
  if (!instance) return 0;
  std::setlocale(LC_ALL, "");
  // The dialog's window runs on a thread of its own, started when a dialog
  // shows; without a display there is none and the run stays hidden.
  std::unique_ptr<updater::lazy_download_window> window;
  const char* display = std::getenv("DISPLAY");
  if (display && *display)
    window = std::make_unique<updater::lazy_download_window>(
        updater::download_window::options{.init_backend = [] { return ui::init_gtk(); }});
  const int result = updater::RunUpdate(window.get());
  window.reset();
  return result;
}
