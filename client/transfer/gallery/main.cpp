// The transfer pane gallery: the pane with sample records of every state on
// the desktop (GTK), or with --screenshot <file.png> what it shows, drawn
// headless. --finished starts on the finished tab, --width N sets the
// window's width, --hover N puts the pointer on running row N's state
// button (headless).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/kit/gdi_obj.h"
#include "client/transfer/gallery/pane_gallery.h"
#include "platform/ui/backend.h"
#include "platform/ui/lsan_suppressions.h"
#include "platform/ui/message_queue.h"

NIMBO_UI_LSAN_SUPPRESSIONS()

int main(int argc, char** argv) {
  std::string screenshot;
  bool finished = false;
  int hover = -1;
  int width = pane_gallery::kLayout.window.cx;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (std::strcmp(argv[i], "--finished") == 0) {
      finished = true;
    } else if (std::strcmp(argv[i], "--hover") == 0 && i + 1 < argc) {
      hover = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc) {
      width = std::max(200, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--finished] [--width N] [--hover N] [--screenshot <file.png>]\n", argv[0]);
      return 2;
    }
  }
  client::InitExeDir();
  const bool headless = !screenshot.empty();
  if (headless) {
    ui::init_headless(ui::SIZE{1280, 800});
  } else if (!ui::init_gtk()) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const auto& l = pane_gallery::kLayout;
  pane_gallery::sample_owner owner;
  client::right_part_parts parts;
  parts.frame = &owner;
  parts.speeds = &owner.speeds();
  pane_gallery::pane_window window(ui::make_rect(l.origin.x, l.origin.y, width, l.window.cy), parts, !headless);
  owner.Fill(window.pane());
  if (finished) window.pane().OnCommand(client::ID_TAB_FINISHED);
  if (headless) {
    if (hover >= 0) pane_gallery::hover_row_button(window, hover);
    if (!pane_gallery::write_headless_screenshot(window, screenshot)) {
      std::fprintf(stderr, "could not write %s\n", screenshot.c_str());
      return 1;
    }
    std::printf("%s\n", screenshot.c_str());
    return 0;
  }
  return ui::run_message_loop();
}
