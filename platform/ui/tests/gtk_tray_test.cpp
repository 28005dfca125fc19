// Tray icons on the GTK back end under an Xvfb server of the test's own:
// docked into the tests' XEmbed tray (a program of its own) and clicked
// through the X server; and, where no XEmbed tray is, an item on a private
// session bus with a watcher played by the test.
#include <gtest/gtest.h>

#include <cairo.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/tray_test_window.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/tray.h"
#include "platform/ui/window.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace ui;

constexpr UINT kNotify = ui_test::kTrayNotify;
using ui_test::solid_icon;

struct notified_window : ui_test::tray_notified_window {
  notified_window() : tray_notified_window(u"ui_gtk_tray_test", make_rect(600, 400, 50, 50)) {}
};
// Both are opaque ARGB values, so the 0 that centre_colour gives when no screenshot could be taken
// equals neither of them.
constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;

std::unique_ptr<ui_test::xvfb> g_server;


// A program whose descriptor `fd` is a pipe to us; its lines are read while
// this thread's messages (and GTK) are served.
class reporting_child {
 public:
  // If the pipe cannot be made, child_ stays empty and read_ stays -1, so started() is false and
  // the destructor has nothing to stop or close.
  reporting_child(const std::vector<std::string>& argv, int fd) {
    int p[2];
    // With O_CLOEXEC neither end reaches a spawned program by accident; the child gets the write
    // end through `inherit` alone, under the number `fd`. That is 1, its standard output, for the
    // tray host, and 3 for dbus-daemon, to match its --print-address=3.
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    platform::spawn_options options;
    options.inherit.push_back({p[1], fd});
    child_ = platform::child_process::spawn(argv, options);
    ::close(p[1]);
    // The read end is made non-blocking because line() reads it inside a pump_until condition: on
    // an empty pipe the read has to return at once, or GTK would not be served meanwhile.
    read_ = p[0];
    ::fcntl(read_, F_SETFL, O_NONBLOCK);
  }
  ~reporting_child() {
    // The child goes before the read end is closed, since writing to a pipe without a reader would
    // raise SIGPIPE in it.
    stop();
    if (read_ >= 0) ::close(read_);
  }
  bool started() const { return child_.has_value(); }
  void stop() {
    if (!child_) return;
    platform::terminate_process(child_->pid());
    child_->wait(10000);
    child_.reset();
  }
  // The next line that starts with `prefix` (earlier ones are passed over).
  std::optional<std::string> line(const std::string& prefix, uint32_t timeout_ms = 10000) {
    std::optional<std::string> found;
    // Lines passed over are dropped for good, so callers ask in the order the child prints. From
    // "ready\ndock 7 1 2 24 24\nun", line("ready") returns the first line, a following line("dock
    // ") the second, and "un" waits in pending_ for its rest. On a timeout the result is empty.
    ui_test::pump_until(
        [&] {
          char buf[512];
          // Reads until the pipe is empty (-1), closed by the child (0) or not there at all; each
          // of these just ends the loop, and the condition is tried again until the timeout.
          for (ssize_t n; (n = ::read(read_, buf, sizeof buf)) > 0;) pending_.append(buf, static_cast<size_t>(n));
          // The test of `found` comes first, so that the lines after a match stay in pending_ for
          // the next call.
          for (size_t end; !found && (end = pending_.find('\n')) != std::string::npos;) {
            std::string l = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (l.starts_with(prefix)) found = l;
          }
          return found.has_value();
        },
        timeout_ms);
    return found;
  }

 private:
  std::optional<platform::child_process> child_;
  int read_ = -1;
  std::string pending_;
};

class GtkTray : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No session bus unless a test starts its own.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    // D-Bus clients may also look for a session bus at $XDG_RUNTIME_DIR/bus, so this variable goes
    // as well.
    unsetenv("XDG_RUNTIME_DIR");
    // The X server has to run before init_gtk, which connects to a display. It is held in a global
    // so that it outlives this function and serves each test of the suite.
    g_server = std::make_unique<ui_test::xvfb>(1024, 768);
    ASSERT_TRUE(g_server->running()) << "Xvfb is required (scripts/deps.sh installs it)";
    ASSERT_TRUE(init_gtk());
  }
};

// The colour at the centre of a docked slot, as the X server shows it.
uint32_t centre_colour(const RECT& slot) {
  // Takes a single pixel in the middle, away from the slot's edges: a slot at left 100 and 24 wide
  // is read at x = 112.
  auto shot = ui_test::x_screenshot(make_rect(slot.left + slot.width() / 2, slot.top + slot.height() / 2, 1, 1));
  return shot ? shot->pixel(0, 0) : 0;
}

RECT parse_dock(const std::string& line) {
  // Drops the five characters of "dock ", which the callers have already matched; a line shorter
  // than that would make substr throw. "dock 7 10 20 24 24" gives a 24 x 24 slot at (10, 20), and
  // the window number is read just to step past it.
  std::istringstream in(line.substr(5));
  unsigned long window = 0;
  int x = 0, y = 0, w = 0, h = 0;
  in >> window >> x >> y >> w >> h;
  return make_rect(x, y, w, h);
}

TEST_F(GtkTray, DocksIntoAnXEmbedTrayAndTakesClicks) {
  auto host = std::make_unique<reporting_child>(std::vector<std::string>{XEMBED_TRAY_HOST, "24"}, 1);
  ASSERT_TRUE(host->started());
  // Waiting for "ready" before the icon is added makes this part start with a tray present; the
  // tray that comes later is tried further down.
  ASSERT_TRUE(host->line("ready"));
  notified_window w;
  ASSERT_TRUE(add_tray_icon({w.hwnd(), 128, NIF_MESSAGE | NIF_ICON | NIF_TIP, kNotify, solid_icon(kRed), u"云帆Oru"}));
  auto dock = host->line("dock ");
  ASSERT_TRUE(dock);
  const RECT slot = parse_dock(*dock);
  EXPECT_TRUE(ui_test::pump_until([&] { return centre_colour(slot) == kRed; }));

  // Clicks on the slot, through the X server.
  const int cx = slot.left + slot.width() / 2, cy = slot.top + slot.height() / 2;
  const std::string at = " at " + std::to_string(cx) + "," + std::to_string(cy);
  ui_test::x_click(cx, cy);
  ui_test::x_button(3, true);
  ui_test::x_button(3, false);
  // Waits for at least four entries, not exactly four, so that a surplus message shows up in the
  // comparison below instead of as a timeout.
  EXPECT_TRUE(ui_test::pump_until([&] { return w.got.size() >= 4; }));
  // Each entry is the icon's id, the mouse message and the point. 513 and 514 are the left button
  // down and up, 516 and 517 the right one.
  EXPECT_EQ(w.got, (std::vector<std::string>{"128 513" + at, "128 514" + at, "128 516" + at, "128 517" + at}));

  // The offline face shows.
  ASSERT_TRUE(modify_tray_icon({w.hwnd(), 128, NIF_ICON | NIF_TIP, 0, solid_icon(kBlue), u"网络连接失败"}));
  EXPECT_TRUE(ui_test::pump_until([&] { return centre_colour(slot) == kBlue; }));

  // A restarted tray gets the icon again, by itself.
  host.reset();
  // The old host was reset first because make_unique would otherwise start the new one while the
  // old still ran, and two trays would compete.
  host = std::make_unique<reporting_child>(std::vector<std::string>{XEMBED_TRAY_HOST, "24"}, 1);
  ASSERT_TRUE(host->started());
  ASSERT_TRUE(host->line("ready"));
  dock = host->line("dock ");
  ASSERT_TRUE(dock);
  // The slot is parsed anew, as the new tray may place it elsewhere. Blue shows that the icon came
  // back with its modified picture, not the red one it was added with.
  EXPECT_TRUE(ui_test::pump_until([&] { return centre_colour(parse_dock(*dock)) == kBlue; }));

  ASSERT_TRUE(delete_tray_icon(w.hwnd(), 128));
  EXPECT_TRUE(host->line("undock "));
}

// The watcher's side of the item protocol, on a connection of its own to a
// private bus; every call to the item is asynchronous, answered while this
// thread serves GTK.
class sni_watcher {
 public:
  explicit sni_watcher(const std::string& address) {
    // A message bus connection has to say so in its flags, so that GIO greets the bus and gets a
    // unique name. On failure bus_ stays null, which connected() reports and the destructor
    // checks.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    static const char xml[] =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
        "</interface></node>";
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{on_register, nullptr, nullptr, {}};
    // The object is registered before own_name() claims the name, so an item that reacts to the
    // name finds something to call.
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    // Neither sender, signal name nor path is restricted, so `signals` gathers the names of this
    // interface's signals from any item on the bus.
    signals_ = g_dbus_connection_signal_subscribe(bus_, nullptr, "org.kde.StatusNotifierItem", nullptr, nullptr,
                                                  nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  }
  ~sni_watcher() {
    // Works without a connection too, since owner_ is then 0. The callbacks hold a bare `this`, so
    // the name, the subscription and the object are given up before the connection is closed.
    release_name();
    if (!bus_) return;
    g_dbus_connection_signal_unsubscribe(bus_, signals_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(node_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  bool connected() const { return bus_ != nullptr; }
  bool own_name() {
    // Cleared for the second call after release_name(): a leftover true would end the wait before
    // the name is owned again.
    named_ = false;
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          on_acquired, nullptr, this, nullptr);
    return ui_test::pump_until([&] { return named_; });
  }
  void release_name() {
    if (owner_) g_bus_unown_name(owner_);
    owner_ = 0;
  }
  // A method of the item (or of the bus), answered while GTK is served.
  GVariant* call(const std::string& item, const char* interface, const char* method, GVariant* args,
                 const char* path = "/StatusNotifierItem") {
    GVariant* result = nullptr;
    bool done = false;
    struct reply {
      GVariant** result;
      bool* done;
    } r{&result, &done};
    // The item lives on this same thread, so a synchronous call would block the very thread that
    // has to answer it. `r` is on this stack frame: the call's 5000 ms limit has to run out before
    // pump_until gives up. The caller owns the returned variant, which is null when the call
    // failed.
    g_dbus_connection_call(
        bus_, item.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<reply*>(data);
          *r->result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
          *r->done = true;
        },
        &r);
    ui_test::pump_until([&] { return done; });
    return result;
  }
  // One entry for each registration in order of arrival, not for each item: an item that registers
  // again is added again.
  std::vector<std::string> registered;
  std::vector<std::string> signals;

 private:
  static void on_register(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    static_cast<sni_watcher*>(self)->registered.push_back(service);
    // A null value is the empty reply. The caller would otherwise wait for its answer until its
    // own time limit.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                        gpointer self) {
    static_cast<sni_watcher*>(self)->signals.push_back(signal);
  }
  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<sni_watcher*>(self)->named_ = true;
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint signals_ = 0;
  guint owner_ = 0;
  bool named_ = false;
};

// Takes the reply of Properties.GetAll, a tuple around the dictionary of properties, and reads the
// title, the third member of ToolTip. A null reply or a missing property gives "?", which no
// expected text equals. The caller keeps its reference to `all`.
std::string tip_of(GVariant* all) {
  std::string tip = "?";
  if (!all) return tip;
  GVariant* props = g_variant_get_child_value(all, 0);
  if (GVariant* t = g_variant_lookup_value(props, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    GVariant* title = g_variant_get_child_value(t, 2);
    tip = g_variant_get_string(title, nullptr);
    g_variant_unref(title);
    g_variant_unref(t);
  }
  g_variant_unref(props);
  return tip;
}

TEST_F(GtkTray, WithoutAnXEmbedTrayBecomesAStatusNotifierItem) {
  nimbo_test::temp_dir dir;
  reporting_child daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                          "--address=unix:dir=" + dir.str(), "--print-address=3"},
                         3);
  ASSERT_TRUE(daemon.started());
  const auto address = daemon.line("unix:");
  ASSERT_TRUE(address) << "dbus-daemon is required (scripts/deps.sh installs it)";
  setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
  {
    // This block ends the watcher and the window while the daemon still runs, before the bus
    // address is disabled again.
    sni_watcher watcher(*address);
    ASSERT_TRUE(watcher.connected());
    ASSERT_TRUE(watcher.own_name());

    notified_window w;
    ASSERT_TRUE(add_tray_icon({w.hwnd(), 128, NIF_MESSAGE | NIF_ICON | NIF_TIP, kNotify, solid_icon(kRed), u"云帆Oru"}));
    ASSERT_TRUE(ui_test::pump_until([&] { return watcher.registered.size() == 1; }));
    const std::string item = watcher.registered[0];

    GVariant* all = watcher.call(item, "org.freedesktop.DBus.Properties", "GetAll",
                                 g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    ASSERT_TRUE(all);
    EXPECT_EQ(tip_of(all), "云帆Oru");
    // One 16 x 16 picture, opaque red as ARGB in network order.
    GVariant* props = g_variant_get_child_value(all, 0);
    GVariant* pixmaps = g_variant_lookup_value(props, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
    ASSERT_TRUE(pixmaps);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    gsize n = 0;
    const auto* px = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 16);
    ASSERT_EQ(n, 16u * 16u * 4u);
    // The bytes are alpha, red, green, blue, so 0xFFFF0000 reads 255, 255, 0, 0. `px` points into
    // `bytes`, which may be released only after this comparison.
    EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{255, 255, 0, 0}));
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);
    g_variant_unref(props);
    g_variant_unref(all);

    // The host's requests are clicks at the points it names.
    for (const char* method : {"ContextMenu", "Activate", "SecondaryActivate"}) {
      // Each request yields a press and a release, hence six entries: 516 and 517 for ContextMenu,
      // 513 and 514 for Activate, 519 and 520 (the middle button) for SecondaryActivate.
      GVariant* r = watcher.call(item, "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 30, 40));
      ASSERT_TRUE(r) << method;
      g_variant_unref(r);
    }
    EXPECT_TRUE(ui_test::pump_until([&] { return w.got.size() >= 6; }));
    EXPECT_EQ(w.got, (std::vector<std::string>{"128 516 at 30,40", "128 517 at 30,40", "128 513 at 30,40",
                                               "128 514 at 30,40", "128 519 at 30,40", "128 520 at 30,40"}));

    // A change is announced and read anew.
    ASSERT_TRUE(modify_tray_icon({w.hwnd(), 128, NIF_TIP, 0, nullptr, u"网络连接失败"}));
    EXPECT_TRUE(ui_test::pump_until([&] {
      return std::find(watcher.signals.begin(), watcher.signals.end(), "NewToolTip") != watcher.signals.end();
    }));
    all = watcher.call(item, "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    EXPECT_EQ(tip_of(all), "网络连接失败");
    if (all) g_variant_unref(all);

    // A restarted watcher hears of the item again.
    watcher.release_name();
    ASSERT_TRUE(watcher.own_name());
    // The first registration is still in the list, so two entries mean that the item has
    // registered once more.
    EXPECT_TRUE(ui_test::pump_until([&] { return watcher.registered.size() == 2; }));

    // A second icon is an item of its own.
    ASSERT_TRUE(add_tray_icon({w.hwnd(), 129, NIF_MESSAGE | NIF_TIP, kNotify, nullptr, u"second"}));
    ASSERT_TRUE(ui_test::pump_until([&] { return watcher.registered.size() == 3; }));
    EXPECT_NE(watcher.registered[2], item);
    all = watcher.call(watcher.registered[2], "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    EXPECT_EQ(tip_of(all), "second");
    if (all) g_variant_unref(all);
    ASSERT_TRUE(delete_tray_icon(w.hwnd(), 129));

    // Removed, the item's name leaves the bus.
    ASSERT_TRUE(delete_tray_icon(w.hwnd(), 128));
    EXPECT_TRUE(ui_test::pump_until([&] {
      // This asks the bus itself, hence the other path. `owned` starts as TRUE so that a failed
      // call counts as "still there" and the question is put again.
      GVariant* r = watcher.call("org.freedesktop.DBus", "org.freedesktop.DBus", "NameHasOwner",
                                 g_variant_new("(s)", item.c_str()), "/org/freedesktop/DBus");
      gboolean owned = TRUE;
      if (r) {
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
      }
      return !owned;
    }));
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

}  // namespace
