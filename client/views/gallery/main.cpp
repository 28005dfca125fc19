// The list gallery program: shows the file list with generated items on the
// desktop (GTK), or with --screenshot <file.png> writes what it shows, drawn
// headless, and ends. --items N sets the item count, --details starts in
// details mode.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/kit/gdi_obj.h"
#include "client/views/gallery/list_gallery.h"
#include "platform/ui/backend.h"
#include "platform/ui/lsan_suppressions.h"
#include "platform/ui/message_queue.h"

NIMBO_UI_LSAN_SUPPRESSIONS()

int main(int argc, char** argv) {
  std::string screenshot;
  int items = list_gallery::kDefaultItems;
  bool details = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (std::strcmp(argv[i], "--items") == 0 && i + 1 < argc) {
      items = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--details") == 0) {
      details = true;
    } else {
      std::fprintf(stderr, "usage: %s [--items N] [--details] [--screenshot <file.png>]\n", argv[0]);
      return 2;
    }
  }
  if (items < 0) items = 0;
  client::InitExeDir();
  if (!screenshot.empty()) {
    ui::init_headless(ui::SIZE{1280, 800});
    list_gallery::gallery_window gallery(items, details, false);
    if (!list_gallery::write_headless_screenshot(gallery, screenshot)) {
      std::fprintf(stderr, "could not write %s\n", screenshot.c_str());
      return 1;
    }
    std::printf("%s\n", screenshot.c_str());
    return 0;
  }
  if (!ui::init_gtk()) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  list_gallery::gallery_window gallery(items, details, true);
  return ui::run_message_loop();
}
