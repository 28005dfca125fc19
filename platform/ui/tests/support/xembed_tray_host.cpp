// A minimal system tray for tests: it takes the screen's tray selection
// (XEmbed system tray protocol), announces itself, and docks every icon that
// asks into a row of square slots in a white strip at the screen's top left.
// What happens is reported on stdout, one line each:
//   ready
//   dock <icon window> <x> <y> <width> <height>     (screen coordinates)
//   undock <icon window>
// It runs until it is killed or another tray takes the selection (exit 0);
// exit 1 when the selection is already taken or no display opens.
//
//   xembed_tray_host [slot size in pixels, default 24]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr long kRequestDock = 0;
constexpr long kEmbeddedNotify = 0;
constexpr int kSlots = 8;

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // an icon may go at any time

void report(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int size = argc > 1 ? std::max(8, std::atoi(argv[1])) : 24;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  XSetErrorHandler(ignore_errors);
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const Atom selection = XInternAtom(d, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
  const Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom xembed = XInternAtom(d, "_XEMBED", False);
  const Atom xembed_info = XInternAtom(d, "_XEMBED_INFO", False);
  // The icon says in _XEMBED_INFO whether it wants to be shown.
  auto follow_info = [&](Window icon) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool mapped = true;
    if (XGetWindowProperty(d, icon, xembed_info, 0, 2, False, xembed_info, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32 && count >= 2)
      mapped = (reinterpret_cast<unsigned long*>(data)[1] & 1) != 0;
    if (data) XFree(data);
    if (mapped) {
      XMapRaised(d, icon);
    } else {
      XUnmapWindow(d, icon);
    }
  };
  if (XGetSelectionOwner(d, selection) != None) return 1;

  const Window tray = XCreateSimpleWindow(d, root, 0, 0, static_cast<unsigned>(size * kSlots),
                                          static_cast<unsigned>(size), 0, 0, WhitePixel(d, screen));
  XStoreName(d, tray, "xembed tray host");
  XSelectInput(d, tray, SubstructureNotifyMask | StructureNotifyMask);
  const long orientation = 0;  // horizontal
  XChangeProperty(d, tray, XInternAtom(d, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&orientation), 1);
  XMapRaised(d, tray);

  // The selection's time stamp comes from a property change of our own.
  XSelectInput(d, tray, SubstructureNotifyMask | StructureNotifyMask | PropertyChangeMask);
  XChangeProperty(d, tray, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>("tray\0Tray\0"), 10);
  XEvent e;
  do XNextEvent(d, &e);
  while (e.type != PropertyNotify);
  const Time now = e.xproperty.time;
  XSetSelectionOwner(d, selection, tray, now);
  if (XGetSelectionOwner(d, selection) != tray) return 1;
  XClientMessageEvent manager{};
  manager.type = ClientMessage;
  manager.window = root;
  manager.message_type = XInternAtom(d, "MANAGER", False);
  manager.format = 32;
  manager.data.l[0] = static_cast<long>(now);
  manager.data.l[1] = static_cast<long>(selection);
  manager.data.l[2] = static_cast<long>(tray);
  XSendEvent(d, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&manager));
  XSync(d, False);
  report("ready");

  std::vector<Window> icons;
  auto forget = [&](Window w) {
    auto it = std::find(icons.begin(), icons.end(), w);
    if (it == icons.end()) return;
    icons.erase(it);
    report("undock " + std::to_string(w));
  };
  for (;;) {
    XNextEvent(d, &e);
    if (e.type == SelectionClear) return 0;
    if (e.type == ClientMessage && e.xclient.message_type == opcode && e.xclient.data.l[1] == kRequestDock) {
      const Window icon = static_cast<Window>(e.xclient.data.l[2]);
      if (std::find(icons.begin(), icons.end(), icon) != icons.end()) continue;
      const int slot = static_cast<int>(icons.size()) % kSlots;
      XSelectInput(d, icon, StructureNotifyMask | PropertyChangeMask);
      // Saved: the icon returns to the root, not into oblivion, when we go.
      XAddToSaveSet(d, icon);
      XReparentWindow(d, icon, tray, slot * size, 0);
      XResizeWindow(d, icon, static_cast<unsigned>(size), static_cast<unsigned>(size));
      XClientMessageEvent notify{};
      notify.type = ClientMessage;
      notify.window = icon;
      notify.message_type = xembed;
      notify.format = 32;
      notify.data.l[0] = static_cast<long>(now);
      notify.data.l[1] = kEmbeddedNotify;
      notify.data.l[3] = static_cast<long>(tray);
      XSendEvent(d, icon, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
      follow_info(icon);
      XSync(d, False);
      icons.push_back(icon);
      int x = 0, y = 0;
      Window child;
      XTranslateCoordinates(d, tray, root, slot * size, 0, &x, &y, &child);
      report("dock " + std::to_string(icon) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
             std::to_string(size) + " " + std::to_string(size));
    } else if (e.type == PropertyNotify && e.xproperty.atom == xembed_info &&
               std::find(icons.begin(), icons.end(), e.xproperty.window) != icons.end()) {
      follow_info(e.xproperty.window);
    } else if (e.type == DestroyNotify) {
      forget(e.xdestroywindow.window);
    } else if (e.type == ReparentNotify && e.xreparent.parent != tray) {
      forget(e.xreparent.window);
    }
  }
}
