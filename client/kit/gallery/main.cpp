// The kit gallery program: shows the gallery on the desktop (GTK), or with
// --screenshot <file.png> writes what it shows, drawn headless, and ends.
#include <cstdio>
#include <cstring>
#include <string>

#include "client/kit/fonts.h"
#include "client/kit/gallery/gallery.h"
#include "client/kit/gdi_obj.h"
#include "platform/ui/backend.h"
#include "platform/ui/lsan_suppressions.h"
#include "platform/ui/message_queue.h"

NIMBO_UI_LSAN_SUPPRESSIONS()

int main(int argc, char** argv) {
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--screenshot <file.png>]\n", argv[0]);
      return 2;
    }
  }
  client::InitExeDir();
  if (!screenshot.empty()) {
    ui::init_headless(ui::SIZE{1280, 800});
    kit_gallery::gallery_window gallery(false);
    if (!kit_gallery::write_headless_screenshot(gallery, screenshot)) {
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
  kit_gallery::gallery_window gallery(true);
  return ui::run_message_loop();
}
