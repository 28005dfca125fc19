// The tray's protocols on the GTK back end (see tray.h for the choice).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/ui/dbus_bus.h"
#include "platform/ui/internal.h"
#include "platform/ui/tray_native.h"

namespace ui::detail {

namespace {

// Every pixel of the picture (a 2x one too): the tray sizes icons itself.
GdkPixbuf* pixbuf_of(const image_ptr& icon) {
  if (!icon || icon->empty()) return nullptr;
  cairo_surface_t* pixels = unscaled_view(icon->surface());
  // The pixbuf gets its own copy of the pixels, so the view can be dropped right after. The caller
  // owns the result.
  GdkPixbuf* pb = gdk_pixbuf_get_from_surface(pixels, 0, 0, cairo_image_surface_get_width(pixels),
                                              cairo_image_surface_get_height(pixels));
  cairo_surface_destroy(pixels);
  return pb;
}

// A transparent pixel stands in for a missing picture, so the icon keeps its
// place (and its clicks).
GdkPixbuf* blank_pixbuf() {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
  gdk_pixbuf_fill(pb, 0);
  return pb;
}

// GDK numbers the buttons 1 left, 2 middle and 3 right; other numbers count as left. An up message
// is its down message plus one, so releasing button 3 gives 0x0204 + 1 = 0x0205, WM_RBUTTONUP.
UINT mouse_message(guint button, bool down) {
  const UINT first = button == 3 ? WM_RBUTTONDOWN : button == 2 ? WM_MBUTTONDOWN : WM_LBUTTONDOWN;
  return down ? first : first + 1;
}

// A tray announces itself by owning a selection named after its screen, so for screen 0 the name
// is _NET_SYSTEM_TRAY_S0. The display type is checked first because the Xlib calls below need an
// X11 display; on Wayland the answer is simply false.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

// GTK 3 marks GtkStatusIcon as deprecated; the warnings are silenced for this class only.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// XEmbed through GtkStatusIcon, which also docks again into a restarted tray.
class xembed_icon : public tray_native {
 public:
  // Picture and tip are set before the icon becomes visible, so a tray does not get it unfinished.
  // The signal handlers keep `this` as their data, so the object must stay at one address until
  // the destructor disconnects them.
  xembed_icon(HWND window, UINT id, const image_ptr& icon, const std::u16string& tip) : window_(window), id_(id) {
    status_ = gtk_status_icon_new();
    set_icon(icon);
    set_tip(tip);
    g_signal_connect(status_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(status_, "button-release-event", G_CALLBACK(on_button), this);
    gtk_status_icon_set_visible(status_, TRUE);
  }
  ~xembed_icon() override {
    // Disconnected first, because the status icon lives on if something else still holds a
    // reference, and an event would then reach on_button with a dead object.
    g_signal_handlers_disconnect_by_data(status_, this);
    gtk_status_icon_set_visible(status_, FALSE);
    g_object_unref(status_);
  }
  void set_icon(const image_ptr& icon) override {
    GdkPixbuf* pb = pixbuf_of(icon);
    if (!pb) pb = blank_pixbuf();
    gtk_status_icon_set_from_pixbuf(status_, pb);
    // The status icon holds its own reference, so the one made here is given up.
    g_object_unref(pb);
  }
  void set_tip(const std::u16string& tip) override {
    const std::string text = platform::utf16_to_utf8(tip);
    gtk_status_icon_set_tooltip_text(status_, text.empty() ? nullptr : text.c_str());
    gtk_status_icon_set_title(status_, text.c_str());
  }
  bool shown() const override { return gtk_status_icon_is_embedded(status_); }

 private:
  // Serves both the press and the release signal and tells them apart by the event type. Returning
  // TRUE keeps GTK from going on to its own activate and popup-menu handling of the same press.
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* e, gpointer self) {
    // GDK adds a double (and triple) press after the second press; the
    // presses alone are the clicks.
    if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return TRUE;
    auto* icon = static_cast<xembed_icon*>(self);
    // Root coordinates, because tray_deliver wants a point on the screen and not one inside the
    // icon.
    const POINT at{static_cast<int>(e->x_root), static_cast<int>(e->y_root)};
    tray_deliver(icon->window_, icon->id_, mouse_message(e->button, e->type == GDK_BUTTON_PRESS), at);
    return TRUE;
  }

  HWND window_;
  UINT id_;
  GtkStatusIcon* status_ = nullptr;
};

G_GNUC_END_IGNORE_DEPRECATIONS

// StatusNotifierItem: the item is an object on the session bus under a name
// of its own, registered with the watcher, and registered again whenever a
// watcher (re)appears. It has no menu of its own, so hosts ask it for the
// context menu, which becomes a right click.
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
// GDBus checks incoming calls against this description before on_method or on_property runs, so
// the argument types can be relied on there. A property added here needs a branch in on_property
// that returns the same type.
constexpr char kItemXml[] =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

// Parsed on the first call and kept for the life of the process, so the pointer stays good for
// every item registered with it. Null if the XML does not parse.
GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node ? node->interfaces[0] : nullptr;
}

// A connection of the icon's own to the session bus when one is configured
// (never an auto-launched bus): each item is then the one object at the
// protocol's fixed path on its connection, and its name goes with it.
GDBusConnection* session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A non-empty address is enough; otherwise a file named "bus" must exist in the runtime
  // directory. With neither, no connection is tried and the caller falls back to XEmbed.
  const bool configured =
      (address && *address) || (runtime && *runtime && ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0);
  return configured ? connect_own_bus(G_BUS_TYPE_SESSION) : nullptr;
}

// Takes over the caller's reference. The close is only started here, not waited for; GLib keeps
// the connection alive until it is done, so the reference can go at once.
void close_bus(GDBusConnection* bus) {
  g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

// Asks the bus itself who owns the name, so the question does not start a watcher. It blocks the
// calling thread for up to 2000 ms, and an error or timeout counts as no watcher.
bool watcher_present(GDBusConnection* bus) {
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!answer) return false;
  gboolean owned = FALSE;
  g_variant_get(answer, "(b)", &owned);
  g_variant_unref(answer);
  return owned;
}

class sni_icon : public tray_native {
 public:
  sni_icon(GDBusConnection* bus, HWND window, UINT id, const image_ptr& icon, const std::u16string& tip)
      : bus_(bus), window_(window), id_(id) {
    // The counter keeps the names of one process apart: process 4242 gets
    // org.kde.StatusNotifierItem-4242-1, then org.kde.StatusNotifierItem-4242-2.
    static int serial = 0;
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    // Pixels and tip are filled in before the object is exported, since hosts read them through
    // on_property. The setters are not used because they would also send change signals for an
    // item nobody knows yet.
    set_pixels(icon);
    tip_ = platform::utf16_to_utf8(tip);
    static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
    // Registered before the name is requested, so whoever finds the name finds the object behind
    // it too. An id of 0 means failure, which the destructor checks for.
    object_ = g_dbus_connection_register_object(bus_, kItemPath, item_interface(), &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired, nullptr,
                                          this, nullptr);
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                            on_watcher_vanished, this, nullptr);
  }
  ~sni_icon() override {
    // The watch, the name and the object all call back with `this`, so they are given up before
    // the members go. The connection comes last because the steps before it still use it.
    g_bus_unwatch_name(watch_);
    g_bus_unown_name(owner_);
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    close_bus(bus_);
  }
  void set_icon(const image_ptr& icon) override {
    // The signal carries no picture: a host that hears it reads IconPixmap again, so the new
    // pixels must be in place first.
    set_pixels(icon);
    emit("NewIcon");
  }
  void set_tip(const std::u16string& tip) override {
    tip_ = platform::utf16_to_utf8(tip);
    // The tip is served both as Title and inside ToolTip, so both have to be announced.
    emit("NewTitle");
    emit("NewToolTip");
  }
  bool shown() const override { return watched_; }

 private:
  // ARGB32 in network byte order, not premultiplied, as the protocol has it.
  void set_pixels(const image_ptr& icon) {
    // Cleared first, so that a null or empty picture leaves nothing behind and pixmaps() returns
    // an empty list.
    pixels_.clear();
    width_ = height_ = 0;
    if (!icon || icon->empty()) return;
    cairo_surface_t* view = unscaled_view(icon->surface());
    // Finishes pending cairo drawing before the pixels are read straight from memory.
    cairo_surface_flush(view);
    width_ = cairo_image_surface_get_width(view);
    height_ = cairo_image_surface_get_height(view);
    const int stride = cairo_image_surface_get_stride(view);
    const unsigned char* data = cairo_image_surface_get_data(view);
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        uint32_t p = 0;
        // Cairo keeps an ARGB32 pixel as one 32-bit number in the host's byte order, so reading it
        // as a number puts alpha in the top byte on any machine. Rows are stepped by the stride,
        // which may be larger than width * 4.
        std::memcpy(&p, data + y * stride + x * 4, 4);
        const uint32_t a = p >> 24;
        auto channel = [&](int shift) {
          // Cairo stores colours multiplied by alpha; this divides it out again, with a / 2 added
          // to round to nearest. For c = 64 and a = 128: (64 * 255 + 64) / 128 = 128. Alpha 0 is
          // handled apart to avoid dividing by zero, and the cap covers a colour larger than its
          // alpha.
          const uint32_t c = (p >> shift) & 0xFF;
          return static_cast<uint8_t>(a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a));
        };
        // Pushed one byte at a time, so the order alpha, red, green, blue does not depend on the
        // host. The pixel 0x80402010 becomes the bytes 80 80 40 20.
        pixels_.push_back(static_cast<uint8_t>(a));
        pixels_.push_back(channel(16));
        pixels_.push_back(channel(8));
        pixels_.push_back(channel(0));
      }
    }
    cairo_surface_destroy(view);
  }

  GVariant* pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (!pixels_.empty()) {
      // The variant copies the bytes, so it stays good when set_pixels later changes pixels_. The
      // "@ay" below puts this ready-made array into the tuple, and the builder takes it over.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels_.data(), pixels_.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", width_, height_, bytes);
    }
    return g_variant_builder_end(&list);
  }

  // A null destination broadcasts the signal to whoever listens on the bus.
  void emit(const char* signal) {
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
  }

  // Needs both the item's name and a watcher, which may come in either order: both callbacks call
  // this, and whichever comes second gets past the check. The call is sent without waiting for its
  // answer.
  void register_with_watcher() {
    if (!named_ || !watched_) return;
    g_dbus_connection_call(bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
    auto* icon = static_cast<sni_icon*>(self);
    icon->named_ = true;
    icon->register_with_watcher();
  }
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* icon = static_cast<sni_icon*>(self);
    icon->watched_ = true;
    icon->register_with_watcher();
  }
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    // named_ is left as it is, so when a new watcher appears the item registers again at once.
    static_cast<sni_icon*>(self)->watched_ = false;
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* icon = static_cast<sni_icon*>(self);
    const std::string name = method;
    // Stays 0 for a method that is no click, such as Scroll; that call is answered without posting
    // anything.
    UINT down = 0;
    if (name == "Activate") down = WM_LBUTTONDOWN;
    if (name == "ContextMenu") down = WM_RBUTTONDOWN;
    if (name == "SecondaryActivate") down = WM_MBUTTONDOWN;
    if (down) {
      gint32 x = 0, y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      tray_deliver(icon->window_, icon->id_, down, POINT{x, y});
      // A host makes one call for a whole click, so the release is added here: WM_MBUTTONDOWN,
      // 0x0207, is followed by 0x0208, WM_MBUTTONUP.
      tray_deliver(icon->window_, icon->id_, down + 1, POINT{x, y});
    }
    // Reached on every path, as the caller waits for a reply; null stands for an empty result. It
    // also uses up the invocation, which must not be touched afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError** error, gpointer self) {
    auto* icon = static_cast<sni_icon*>(self);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("nimbo");
    if (name == "Title") return g_variant_new_string(icon->tip_.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string("");
    if (name == "IconPixmap") return icon->pixmaps();
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "ToolTip") {
      // An empty picture list for the tooltip. g_variant_new finishes the builder itself, so it
      // needs no end or clear call. The tip goes into the title field, the third of the four.
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
      return g_variant_new("(sa(iiay)ss)", "", &none, icon->tip_.c_str(), "");
    }
    // GDBus requires the error to be set whenever null is returned.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // Owned: the constructor takes over the caller's reference and the destructor gives it to
  // close_bus.
  GDBusConnection* bus_;
  HWND window_;
  UINT id_;
  std::string name_;
  std::string tip_;
  std::vector<uint8_t> pixels_;
  int width_ = 0;
  int height_ = 0;
  guint object_ = 0;
  guint owner_ = 0;
  guint watch_ = 0;
  bool named_ = false;
  bool watched_ = false;
};

}  // namespace

// The one place the protocol is chosen: XEmbed wherever an XEmbed tray is
// there (or none of either is, as it docks once a tray comes); else the
// StatusNotifierItem, when a watcher is on the session bus.
std::unique_ptr<tray_native> make_gtk_tray_icon(HWND window, UINT id, const image_ptr& icon,
                                                const std::u16string& tip) {
  if (!xembed_tray_present()) {
    if (GDBusConnection* bus = session_bus()) {
      // The item takes over the connection here. Without a watcher it is closed below, before the
      // fallback to XEmbed.
      if (watcher_present(bus)) return std::make_unique<sni_icon>(bus, window, id, icon, tip);
      close_bus(bus);
    }
  }
  return std::make_unique<xembed_icon>(window, id, icon, tip);
}

}  // namespace ui::detail
