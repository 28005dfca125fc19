// The GTK 3 back end on X11. Top-level windows are plain GDK windows that
// show the layer's surfaces; GDK's events become the layer's input. The
// thread that called init_gtk runs GLib's main context whenever its message
// queue waits, so windows repaint and input arrives during any wait of that
// thread (get_message, send_message, wait_pumping).
//
// On a scaled monitor GDK already speaks logical pixels (positions, sizes,
// events, monitor geometry); the layer's surfaces are made at GDK's scale
// and carry it as their device scale, so an expose copies them one to one.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <map>
#include <mutex>

#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/image.h"
#include "platform/ui/internal.h"

namespace ui {

namespace detail {
// dnd_gtk.cpp
void gtk_drag_event(GdkEvent* e);
void gtk_dnd_init();

namespace {

// Climbs from w to the nearest window that carries the nimbo-hwnd tag set by create_native. The
// result is null for a null w, for windows that are not the layer's, and for a window whose tag
// destroy_native has cleared, so late events find no owner.
HWND hwnd_of(GdkWindow* w) {
  while (w) {
    if (void* h = g_object_get_data(G_OBJECT(w), "nimbo-hwnd")) return static_cast<HWND>(h);
    w = gdk_window_get_parent(w);
    if (w == gdk_get_default_root_window()) break;
  }
  return nullptr;
}

// create_native fills this field and destroy_native clears it, so callers test the result for
// null.
GdkWindow* native_of(window_rec& w) { return static_cast<GdkWindow*>(w.native); }

// Gives the CSS cursor names that gdk_cursor_new_from_name takes. An id without a case of its own,
// such as arrow, becomes "default".
const char* cursor_name(cursor_id id) {
  switch (id) {
    case cursor_id::hand:
      return "pointer";
    case cursor_id::ibeam:
      return "text";
    case cursor_id::wait:
      return "wait";
    case cursor_id::size_we:
      return "ew-resize";
    case cursor_id::size_ns:
      return "ns-resize";
    case cursor_id::size_nwse:
      return "nwse-resize";
    case cursor_id::size_nesw:
      return "nesw-resize";
    case cursor_id::size_all:
      return "move";
    case cursor_id::none:
      return "none";
    default:
      return "default";
  }
}

// Maps a GDK key symbol to a virtual key code, or to 0 if it has none; on_event then sends no key.
// Both cases of a letter give the capital's code, so a and A are 0x41, and F5 gives 0x70 + 4 =
// 0x74.
int vk_of(guint keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return static_cast<int>('A' + (keyval - GDK_KEY_a));
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<int>('A' + (keyval - GDK_KEY_A));
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<int>('0' + (keyval - GDK_KEY_0));
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return static_cast<int>(0x70 + (keyval - GDK_KEY_F1));
  switch (keyval) {
    case GDK_KEY_BackSpace:
      return VK_BACK;
    case GDK_KEY_Tab:
    // X11 usually reports Shift+Tab as ISO_Left_Tab, which still has to count as Tab.
    case GDK_KEY_ISO_Left_Tab:
      return VK_TAB;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return VK_RETURN;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
      return VK_SHIFT;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
      return VK_CONTROL;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
      return VK_MENU;
    case GDK_KEY_Escape:
      return VK_ESCAPE;
    case GDK_KEY_space:
      return VK_SPACE;
    case GDK_KEY_Page_Up:
      return VK_PRIOR;
    case GDK_KEY_Page_Down:
      return VK_NEXT;
    case GDK_KEY_End:
      return VK_END;
    case GDK_KEY_Home:
      return VK_HOME;
    case GDK_KEY_Left:
      return VK_LEFT;
    case GDK_KEY_Up:
      return VK_UP;
    case GDK_KEY_Right:
      return VK_RIGHT;
    case GDK_KEY_Down:
      return VK_DOWN;
    case GDK_KEY_Insert:
      return VK_INSERT;
    case GDK_KEY_Delete:
      return VK_DELETE;
  }
  return 0;
}

class gtk_backend;
// Borrowed: init_gtk hands the object itself to set_backend. on_event uses the pointer without a
// null test because the handler is installed only after it is set. Non-null also marks that
// init_gtk has succeeded.
gtk_backend* g_gtk = nullptr;

// Shows each top-level window of the layer as one GDK window and shares a single input method
// context among them. im_window_ tells which window the context serves now, and ime_carets_ holds
// the last caret of each window for when the context moves there. create_native and destroy_native
// tie and untie a window_rec and its GdkWindow in both directions: w.native one way, the
// nimbo-hwnd tag the other.
class gtk_backend : public backend {
 public:
  gtk_backend() {
    im_ = gtk_im_multicontext_new();
    // Finished text arrives here, typed or composed, while on_event is filtering a key or at a
    // later time. The unary plus turns the lambda into the plain function pointer that G_CALLBACK
    // casts.
    g_signal_connect(im_, "commit", G_CALLBACK(+[](GtkIMContext*, gchar* text, gpointer) {
                       input_text(platform::utf8_to_utf16(text));
                     }),
                     nullptr);
    g_signal_connect(im_, "preedit-start", G_CALLBACK(+[](GtkIMContext*, gpointer) { input_composition(true); }),
                     nullptr);
    g_signal_connect(im_, "preedit-end", G_CALLBACK(+[](GtkIMContext*, gpointer) { input_composition(false); }),
                     nullptr);
  }

  const char* name() const override { return "gtk"; }
  int scale() override { return scale_; }

  void create_native(window_rec& w) override {
    GdkWindowAttr attr{};
    bool popup = (w.style & WS_POPUP) != 0;
    // Only a popup that is a tool window and also refuses activation becomes a TEMP window, which
    // X11 shows without involving the window manager. Other popups stay top-levels and merely lose
    // their decorations in apply_styles.
    bool transient = popup && (w.ex_style & WS_EX_TOOLWINDOW) && (w.ex_style & WS_EX_NOACTIVATE);
    attr.window_type = transient ? GDK_WINDOW_TEMP : GDK_WINDOW_TOPLEVEL;
    attr.wclass = GDK_INPUT_OUTPUT;
    attr.x = w.rect.left;
    attr.y = w.rect.top;
    // X11 has no windows of zero width or height, so an empty rect still gets one pixel;
    // set_geometry does the same.
    attr.width = std::max(1, w.rect.width());
    attr.height = std::max(1, w.rect.height());
    attr.event_mask = GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                      GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                      GDK_LEAVE_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK | GDK_STRUCTURE_MASK;
    GdkScreen* screen = gdk_screen_get_default();
    // The visual of an X window is fixed when it is created, so the choice is made here. A layered
    // window gets the one with alpha only if the screen is composited now; draw_expose deals with
    // a layered window that had to do without.
    attr.visual = ((w.ex_style & WS_EX_LAYERED) && gdk_screen_is_composited(screen)) ? gdk_screen_get_rgba_visual(screen)
                                                                                      : gdk_screen_get_system_visual(screen);
    // A screen may have no visual with alpha, in which case the lookup gives null.
    if (!attr.visual) attr.visual = gdk_screen_get_system_visual(screen);
    std::string title = platform::utf16_to_utf8(w.text);
    // title has to live until gdk_window_new has used it. The cast only serves the struct's
    // non-const field.
    attr.title = const_cast<gchar*>(title.c_str());
    GdkWindow* win = gdk_window_new(nullptr, &attr, GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL | GDK_WA_TITLE);
    // This is the way back from a GDK event to the layer's window. Without it on_event would pass
    // the window's events to GTK.
    g_object_set_data(G_OBJECT(win), "nimbo-hwnd", w.hwnd);
    // Drags reach every top-level window; the drop targets decide.
    gdk_window_register_dnd(win);
    w.native = win;
    apply_styles(w);
    GdkGeometry geo{};
    // geo stays empty because only the flags matter: they tell the window manager that the
    // position was chosen on purpose, so it should not place the window itself.
    gdk_window_set_geometry_hints(win, &geo, static_cast<GdkWindowHints>(GDK_HINT_POS | GDK_HINT_USER_POS));
  }

  void destroy_native(window_rec& w) override {
    if (GdkWindow* win = native_of(w)) {
      // Untied before the window goes: late events then find no hwnd, the caret cannot pass to a
      // later window that gets the same address, and the input method lets go of the window while
      // it still exists.
      g_object_set_data(G_OBJECT(win), "nimbo-hwnd", nullptr);
      ime_carets_.erase(win);
      if (im_window_ == win) {
        gtk_im_context_set_client_window(im_, nullptr);
        im_window_ = nullptr;
      }
      gdk_window_destroy(win);
    }
    w.native = nullptr;
  }

  void set_geometry(window_rec& w) override {
    if (GdkWindow* win = native_of(w))
      gdk_window_move_resize(win, w.rect.left, w.rect.top, std::max(1, w.rect.width()), std::max(1, w.rect.height()));
  }

  void set_visible(window_rec& w, bool visible, bool activate) override {
    GdkWindow* win = native_of(w);
    if (!win) return;
    if (!visible) {
      gdk_window_hide(win);
      return;
    }
    // Has to come before the window is shown, since the window manager looks at this hint when the
    // window is mapped.
    gdk_window_set_focus_on_map(win, activate);
    if (activate) {
      gdk_window_show(win);
    } else {
      gdk_window_show_unraised(win);
    }
    // Without a window manager the position is ours; with one, ask again.
    gdk_window_move(win, w.rect.left, w.rect.top);
  }

  void set_state(window_rec& w) override {
    GdkWindow* win = native_of(w);
    if (!win) return;
    if (w.minimized) {
      gdk_window_iconify(win);
    } else {
      gdk_window_deiconify(win);
      // Sends the layer's rect again, in case it changed while the window was an icon.
      set_geometry(w);
    }
  }

  void set_title(window_rec& w) override {
    if (GdkWindow* win = native_of(w)) gdk_window_set_title(win, platform::utf16_to_utf8(w.text).c_str());
  }

  void set_icon(window_rec& w) override {
    GdkWindow* win = native_of(w);
    if (!win || !w.icon || w.icon->empty()) return;
    // Every pixel of the picture (a 2x one too): the desktop sizes icons itself.
    cairo_surface_t* pixels = unscaled_view(w.icon->surface());
    GdkPixbuf* pb = gdk_pixbuf_get_from_surface(pixels, 0, 0, cairo_image_surface_get_width(pixels),
                                                cairo_image_surface_get_height(pixels));
    cairo_surface_destroy(pixels);
    if (!pb) return;
    GList* list = g_list_append(nullptr, pb);
    // GDK reads the pictures during the call, so both can be released afterwards. g_list_free
    // frees only the list's nodes, which is why the pixbuf needs its own unref.
    gdk_window_set_icon_list(win, list);
    g_list_free(list);
    g_object_unref(pb);
  }

  void set_styles(window_rec& w) override { apply_styles(w); }

  void raise(window_rec& w) override {
    if (GdkWindow* win = native_of(w)) gdk_window_raise(win);
  }

  void present(window_rec& w, const RECT& area) override {
    GdkWindow* win = native_of(w);
    if (!win) return;
    GdkRectangle r{area.left, area.top, area.width(), area.height()};
    // Only marks the area as out of date. The pixels are copied when the main context later
    // delivers an expose to draw_expose, so several calls before that merge into one repaint.
    gdk_window_invalidate_rect(win, &r, FALSE);
  }

  void grab_pointer(window_rec* w) override {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    // A null window, or one without a GDK window, releases the grab.
    if (!w || !native_of(*w)) {
      gdk_seat_ungrab(seat);
      return;
    }
    // Grabs pointing devices and leaves the keyboard alone. TRUE lets the program's own windows go
    // on getting their events; on_event forwards root coordinates without a window, so it does not
    // matter which of them received one.
    gdk_seat_grab(seat, native_of(*w), GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, nullptr, nullptr, nullptr, nullptr);
  }

  void show_cursor(window_rec& w, const cursor& c) override {
    GdkWindow* win = native_of(w);
    if (!win) return;
    GdkDisplay* d = gdk_display_get_default();
    GdkCursor* gc = nullptr;
    if (c && c->picture && !c->picture->empty()) {
      // GDK takes the picture's device scale and a logical hot spot.
      gc = gdk_cursor_new_from_surface(d, c->picture->surface(), c->hot_spot.x, c->hot_spot.y);
    } else {
      gc = gdk_cursor_new_from_name(d, cursor_name(c ? c->id : cursor_id::arrow));
    }
    // The GDK window keeps its own reference, so ours is dropped at once. gc can be null if the
    // theme lacks the name; the window then shows its parent's cursor.
    gdk_window_set_cursor(win, gc);
    if (gc) g_object_unref(gc);
  }

  void focus(window_rec& w) override {
    GdkWindow* win = native_of(w);
    // X can answer a focus request for an unmapped window with an error, and a no-activate window
    // must not take the focus at all.
    if (!win || (w.ex_style & WS_EX_NOACTIVATE) || !gdk_window_is_visible(win)) return;
    gdk_window_focus(win, GDK_CURRENT_TIME);
    // Moves the input method now instead of waiting for the focus-in event, whose own call then
    // finds the window unchanged and returns.
    set_im_window(win);
  }

  // Kept per window: the input method serves one window at a time and takes
  // the caret of the one it moves to.
  void set_ime_caret(window_rec& top, const RECT& caret) override {
    GdkWindow* win = native_of(top);
    if (!win) return;
    GdkRectangle r{caret.left, caret.top, std::max(1, caret.width()), std::max(1, caret.height())};
    ime_carets_[win] = r;
    if (win == im_window_) gtk_im_context_set_cursor_location(im_, &r);
  }

  SIZE screen_size() override {
    // The primary monitor alone, not the span of all monitors. work_area uses the same monitor
    // without the space that panels reserve.
    GdkRectangle r = monitor_rect(false);
    return SIZE{r.width, r.height};
  }

  RECT work_area() override {
    GdkRectangle r = monitor_rect(true);
    return make_rect(r.x, r.y, r.width, r.height);
  }

  POINT cursor_pos() override {
    GdkDevice* dev = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    int x = 0, y = 0;
    gdk_device_get_position(dev, nullptr, &x, &y);
    return POINT{x, y};
  }

  void set_cursor_pos(POINT p) override {
    GdkDevice* dev = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    gdk_device_warp(dev, gdk_screen_get_default(), p.x, p.y);
  }

  bool composited() override { return gdk_screen_is_composited(gdk_screen_get_default()); }

  GtkIMContext* im() { return im_; }

  void set_im_window(GdkWindow* win) {
    // on_event calls this for each key event, so an unchanged window must cost nothing.
    if (im_window_ == win) return;
    im_window_ = win;
    // The caret position is relative to the client window, so the window is set first and the
    // caret last.
    gtk_im_context_set_client_window(im_, win);
    gtk_im_context_focus_in(im_);
    auto caret = ime_carets_.find(win);
    if (caret != ime_carets_.end()) gtk_im_context_set_cursor_location(im_, &caret->second);
  }

 private:
  static GdkRectangle monitor_rect(bool work) {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // A desktop need not name a primary monitor; the first one then serves. Without any monitor
    // the caller gets 1024 x 768.
    if (!m) m = gdk_display_get_monitor(d, 0);
    GdkRectangle r{0, 0, 1024, 768};
    if (!m) return r;
    if (work) {
      gdk_monitor_get_workarea(m, &r);
    } else {
      gdk_monitor_get_geometry(m, &r);
    }
    return r;
  }

  // Runs at creation and again when styles change, so each hint is set in both directions; setting
  // it only when a style is present would leave it on after the style is taken away.
  void apply_styles(window_rec& w) {
    GdkWindow* win = native_of(w);
    if (!win) return;
    bool popup = (w.style & WS_POPUP) != 0;
    gdk_window_set_decorations(win, popup ? static_cast<GdkWMDecoration>(0) : GDK_DECOR_ALL);
    bool tool = (w.ex_style & WS_EX_TOOLWINDOW) != 0;
    gdk_window_set_skip_taskbar_hint(win, tool);
    gdk_window_set_skip_pager_hint(win, tool);
    gdk_window_set_keep_above(win, (w.ex_style & WS_EX_TOPMOST) != 0);
    gdk_window_set_accept_focus(win, !(w.ex_style & WS_EX_NOACTIVATE));
    if (w.ex_style & WS_EX_TRANSPARENT) {
      // An empty region accepts no pointer input, so clicks fall through to whatever lies beneath.
      // The null region in the other branch restores input over the whole window.
      cairo_region_t* none = cairo_region_create();
      gdk_window_input_shape_combine_region(win, none, 0, 0);
      cairo_region_destroy(none);
    } else {
      gdk_window_input_shape_combine_region(win, nullptr, 0, 0);
    }
  }

  static int monitor_scale() {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m) m = gdk_display_get_monitor(d, 0);
    int s = m ? gdk_monitor_get_scale_factor(m) : gdk_window_get_scale_factor(gdk_get_default_root_window());
    return std::max(1, s);
  }

  // Read once, when the object is made, which needs an open display. A later change of the
  // monitor's scale is not followed.
  int scale_ = monitor_scale();
  GtkIMContext* im_ = nullptr;
  // Borrowed; destroy_native resets it when its window goes.
  GdkWindow* im_window_ = nullptr;
  std::map<GdkWindow*, GdkRectangle> ime_carets_;
};

void draw_expose(GdkWindow* win, HWND hwnd, const cairo_region_t* region) {
  cairo_surface_t* s = nullptr;
  bool layered = false;
  {
    // The lock covers only the lookup. The extra reference keeps the surface alive if the record
    // lets go of it during drawing, and is dropped at the end of the function.
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(hwnd);
    if (!w || !w->surface) return;
    s = cairo_surface_reference(w->surface);
    layered = (w->ex_style & WS_EX_LAYERED) != 0;
  }
  // Asks for the window's own visual rather than whether the screen is composited now, since the
  // visual was settled at creation.
  bool rgba = gdk_window_get_visual(win) == gdk_screen_get_rgba_visual(gdk_screen_get_default());
  GdkDrawingContext* ctx = gdk_window_begin_draw_frame(win, region);
  cairo_t* cr = gdk_drawing_context_get_cairo_context(ctx);
  // SOURCE overwrites the old pixels, alpha included, so a translucent picture does not build up
  // over its earlier frames.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (layered && !rgba) {
    // No compositor: the picture over black, as its premultiplied colours.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    // OVER computes colour + black * (1 - alpha). Half-transparent white, stored premultiplied as
    // 0.5 in each channel, therefore shows as mid grey.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }
  cairo_set_source_surface(cr, s, 0, 0);
  // Surface and window have the same scale, so pixels map one to one and need no smoothing.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  gdk_window_end_draw_frame(win, ctx);
  cairo_surface_destroy(s);
}

// The layer's top-level window that has the server's keyboard focus now, if
// any (asks the server).
HWND server_focus(GdkWindow* any) {
  GdkDisplay* d = gdk_window_get_display(any);
  Window xid = 0;
  int revert = 0;
  XGetInputFocus(gdk_x11_display_get_xdisplay(d), &xid, &revert);
  // These two are special values and not windows, so they must not be looked up. A window of
  // another program also ends in null below.
  if (xid == PointerRoot || xid == None) return nullptr;
  GdkWindow* focused = gdk_x11_window_lookup_for_display(d, xid);
  return focused ? hwnd_of(focused) : nullptr;
}

// Rounds down and not toward zero: -0.5 becomes -1, where a bare cast would give 0.
POINT root_point(double x, double y) { return POINT{static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))}; }

// Handles all GDK events in place of GTK's own handler, so those of windows outside the layer are
// passed on to gtk_main_do_event; GTK's widgets would otherwise get none. Pointer input goes to
// the layer with a null window and root coordinates, while focus, leave, move and close events
// name their hwnd.
void on_event(GdkEvent* e, gpointer) {
  HWND hwnd = e->any.window ? hwnd_of(e->any.window) : nullptr;
  if (!hwnd) {
    gtk_main_do_event(e);
    return;
  }
  switch (e->type) {
    case GDK_EXPOSE:
      draw_expose(e->expose.window, hwnd, e->expose.region);
      break;
    case GDK_MOTION_NOTIFY:
      input_mouse_move(nullptr, root_point(e->motion.x_root, e->motion.y_root));
      gdk_event_request_motions(&e->motion);
      break;
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: {
      mouse_button b = e->button.button == 3 ? mouse_button::right : e->button.button == 2 ? mouse_button::middle : mouse_button::left;
      // Buttons above 3 came out as left in the line above and have to be dropped before they act
      // as a left click.
      if (e->button.button > 3) break;
      input_mouse_button(nullptr, root_point(e->button.x_root, e->button.y_root), b, e->type == GDK_BUTTON_PRESS);
      break;
    }
    case GDK_SCROLL: {
      int delta = 0;
      if (e->scroll.direction == GDK_SCROLL_UP) delta = WHEEL_DELTA;
      if (e->scroll.direction == GDK_SCROLL_DOWN) delta = -WHEEL_DELTA;
      // delta_y grows downwards while a positive wheel delta means up, hence the minus: 0.5 gives
      // minus half a WHEEL_DELTA. Sideways scrolling leaves delta at 0 and sends nothing.
      if (e->scroll.direction == GDK_SCROLL_SMOOTH) delta = static_cast<int>(-e->scroll.delta_y * WHEEL_DELTA);
      if (delta) input_wheel(nullptr, root_point(e->scroll.x_root, e->scroll.y_root), delta);
      break;
    }
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: {
      bool down = e->type == GDK_KEY_PRESS;
      int vk = vk_of(e->key.keyval);
      // Sent before the filter below runs, because that may commit text at once and the key has to
      // precede its text. Keys that the input method goes on to consume are reported too.
      if (vk) input_key(vk, down);
      g_gtk->set_im_window(e->key.window);
      // A true result means the input method used the event, and any text comes through the commit
      // signal. Releases pass through the filter as well but type nothing afterwards.
      if (gtk_im_context_filter_keypress(g_gtk->im(), &e->key) || !down) break;
      // Keys the input method leaves alone still type their control characters.
      char16_t c = 0;
      // Ctrl+C gives 'C' - 'A' + 1 = 3. The codes for Enter, Backspace, Tab and Escape lie outside
      // A to Z, so these keys reach the branches below even with Ctrl held.
      if ((e->key.state & GDK_CONTROL_MASK) && vk >= 'A' && vk <= 'Z') c = static_cast<char16_t>(vk - 'A' + 1);
      else if (vk == VK_RETURN) c = u'\r';
      else if (vk == VK_BACK) c = u'\b';
      else if (vk == VK_TAB) c = u'\t';
      else if (vk == VK_ESCAPE) c = 0x1B;
      if (c) input_text(std::u16string(1, c));
      break;
    }
    case GDK_LEAVE_NOTIFY:
      // INFERIOR means the pointer went into a child of this window and so is still inside it.
      if (e->crossing.detail != GDK_NOTIFY_INFERIOR) input_pointer_left(hwnd);
      break;
    case GDK_FOCUS_CHANGE: {
      // A focus event tells where the focus was when the server sent it; the
      // layer's own requests may have moved it since. Two windows activated
      // before the server answered for the first would otherwise take turns:
      // each late focus-in asks for the focus again. Where the server's focus
      // is in one of the layer's windows now, that is the answer.
      bool in = e->focus_change.in != 0;
      // Turns a late focus-in into a focus-out if another of the layer's windows has the focus by
      // now. If none has it, the event's own word stands.
      if (HWND now = server_focus(e->focus_change.window)) in = now == hwnd;
      if (in) g_gtk->set_im_window(e->focus_change.window);
      input_focus(hwnd, in);
      break;
    }
    case GDK_CONFIGURE: {
      // Undecorated windows are placed by the layer alone; reports of the
      // positions it set itself arrive late and must not pull them back.
      if (get_window_style(hwnd) & WS_POPUP) break;
      int x = 0, y = 0;
      // Inside a window manager's frame the event's position may be relative to that frame, so the
      // origin is asked for in root coordinates.
      gdk_window_get_origin(e->configure.window, &x, &y);
      input_moved_by_desktop(hwnd, make_rect(x, y, e->configure.width, e->configure.height));
      break;
    }
    case GDK_DELETE:
      input_close_request(hwnd);
      break;
    case GDK_DRAG_ENTER:
    case GDK_DRAG_MOTION:
    case GDK_DRAG_LEAVE:
    case GDK_DROP_START:
      gtk_drag_event(e);
      break;
    default:
      break;
  }
}

// The flag tells custom_wait that the source is gone, since returning G_SOURCE_REMOVE makes GLib
// destroy it.
gboolean timeout_fired(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace
}  // namespace detail

// A repeated call returns true at once, and a failed one leaves g_gtk null so that a later call
// can try again. The order counts: X11 is chosen before GTK opens the display, the back end is
// made after that because it reads the monitor, and g_gtk is set before events can reach on_event.
bool init_gtk() {
  using namespace detail;
  if (g_gtk) return true;
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return false;
  auto be = std::make_unique<gtk_backend>();
  g_gtk = be.get();
  set_backend(std::move(be));
  gdk_event_handler_set(on_event, nullptr, nullptr);
  gtk_dnd_init();
  auto q = current_queue();
  // g_main_context_wakeup may be called from any thread; it makes a blocked iteration in
  // custom_wait return.
  q->custom_wake = [] { g_main_context_wakeup(nullptr); };
  // Runs a single iteration, so it can return well before the timeout once any source has been
  // served; it does not tell the caller why it returned. 0 polls without blocking, and 0xFFFFFFFF
  // sets no timer.
  q->custom_wait = [](uint32_t timeout_ms) {
    if (timeout_ms == 0) {
      g_main_context_iteration(nullptr, FALSE);
      return;
    }
    bool fired = false;
    guint source = 0;
    if (timeout_ms != 0xFFFFFFFFu) source = g_timeout_add(timeout_ms, timeout_fired, &fired);
    g_main_context_iteration(nullptr, TRUE);
    // fired lives on this stack frame, so a pending timer must not outlast the call. One that has
    // fired has already removed itself, and its id must not be removed again.
    if (source && !fired) g_source_remove(source);
  };
  return true;
}

}  // namespace ui
