// The updater program ("Updater"): one run per start, at most one running.
// The command line is ignored, except that the program started with the
// batch switch is the runner of "~update.bat" (update_batch.h).
#include <clocale>
#include <cstring>

#include "platform/named_objects.h"
#include "platform/program_info.h"
#include "updater/update_batch.h"
#include "updater/update_run.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], updater::RUN_BATCH_SWITCH) == 0)
    return updater::RunUpdateBatch(argv[2], platform::program_directory());
  // A second updater leaves at once, touching nothing.
  auto instance = platform::instance_lock::acquire(updater::INSTANCE_NAME);
  if (!instance) return 0;
  std::setlocale(LC_ALL, "");
  return updater::RunUpdate();
}
