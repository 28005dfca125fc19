/*
 * Starts a private dbus-daemon and answers PowerOff on it from a thread of its own. The
 * constructor launches the daemon, reads its address, starts the thread and waits until that
 * thread reports whether it owns the bus name. From then on the test thread and the serving thread
 * meet only in the state struct, under its mutex. The destructor stops the loop, joins the thread
 * and only then ends the daemon.
 */
#include "platform/ui/tests/support/fake_logind.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/ui/tests/support/ui_test_support.h"

namespace ui_test {

namespace {

// GDBus checks the arguments of a call against this description before it calls the handler, so
// on_call can unpack "(b)" without testing the type first.
constexpr char kXml[] =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='PowerOff'><arg name='interactive' type='b' direction='in'/></method>"
    "</interface></node>";

}  // namespace

// The mutex guards ready, owned, refusing and requests. The context and the loop are set before
// the thread starts and released after it is joined, so they are read without the lock.
struct fake_logind::state {
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  bool owned = false;
  bool refusing = false;
  std::vector<bool> requests;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
};

namespace {

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* s = static_cast<fake_logind::state*>(data);
  if (g_strcmp0(method, "PowerOff") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown");
    return;
  }
  gboolean interactive = FALSE;
  g_variant_get(parameters, "(b)", &interactive);
  bool refusing;
  {
    // The request is recorded even when it is then refused, and the flag is copied so that the
    // reply goes out without the lock held.
    std::lock_guard<std::mutex> g(s->m);
    s->requests.push_back(interactive != FALSE);
    refusing = s->refusing;
  }
  if (refusing)
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "not allowed");
  else
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The bus's own answers run on this thread's context; so do the calls.
void serve(fake_logind::state* s, std::string address) {
  // This also makes the thread the owner of the context until the pop. A quit sent by the
  // destructor is therefore queued for the loop, and is not lost when it comes before the loop
  // runs.
  g_main_context_push_thread_default(s->context);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  bool owned = false;
  if (bus && node) {
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so whoever sees the name owned also
    // finds the object.
    g_dbus_connection_register_object(bus, "/org/freedesktop/login1", node->interfaces[0], &vtable, s, nullptr,
                                      nullptr);
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "RequestName",
                                                   g_variant_new("(su)", "org.freedesktop.login1", 4u),
                                                   G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (answer) {
      guint32 reply = 0;
      g_variant_get(answer, "(u)", &reply);
      owned = reply == 1;  // the primary owner
      g_variant_unref(answer);
    }
  }
  {
    std::lock_guard<std::mutex> g(s->m);
    // Reached on failure too: without it the constructor would wait forever. In that case owned
    // stays false and the thread ends without running the loop.
    s->ready = true;
    s->owned = owned;
  }
  s->cv.notify_all();
  if (owned) g_main_loop_run(s->loop);
  if (node) g_dbus_node_info_unref(node);
  if (bus) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_context_pop_thread_default(s->context);
}

}  // namespace

fake_logind::fake_logind() : state_(std::make_unique<state>()) {
  // As the test X server: it ends with the test program.
  daemon_ = spawn_reporting_on_fd3(
      {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"}, &address_);
  // The daemon did not start or wrote no address. No thread runs then, and running() stays false.
  if (address_.empty()) return;
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);
  state_->thread = std::thread(serve, state_.get(), address_);
  std::unique_lock<std::mutex> g(state_->m);
  state_->cv.wait(g, [this] { return state_->ready; });
}

fake_logind::~fake_logind() {
  if (state_->thread.joinable()) {
    GMainLoop* loop = state_->loop;
    // The quit is handed to the serving thread's context, so it runs inside the loop that it ends.
    g_main_context_invoke(
        state_->context,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    state_->thread.join();
  }
  if (state_->loop) g_main_loop_unref(state_->loop);
  if (state_->context) g_main_context_unref(state_->context);
  // The daemon goes last, so the thread could still close its connection to a living bus. The
  // waitpid leaves no zombie behind.
  if (daemon_ > 0) {
    kill(daemon_, SIGTERM);
    int status;
    waitpid(daemon_, &status, 0);
  }
}

bool fake_logind::running() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->owned;
}

std::vector<bool> fake_logind::power_offs() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->requests;
}

void fake_logind::refuse(bool on) {
  std::lock_guard<std::mutex> g(state_->m);
  state_->refusing = on;
}

}  // namespace ui_test
