// The X11 clipboard and drag and drop of the GTK back end: the clipboard
// through GtkClipboard, drops onto the layer's windows through GDK's XDND
// events (fed into the routing of drop_target.cpp), and the program's own
// drags through GTK's drag source on an invisible widget, with X Direct
// Save.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <deque>
#include <memory>

#include "platform/text.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/drag_source.h"
#include "platform/ui/internal.h"

namespace ui::detail {

namespace {

// How long a read waits for another program's answer.
constexpr uint32_t kReadLimitMs = 5000;

// gdk_atom_name hands over a new string, freed here once it is copied. A null name becomes an
// empty string, which data_of() skips.
std::string atom_name(GdkAtom a) {
  gchar* n = gdk_atom_name(a);
  std::string s = n ? n : "";
  g_free(n);
  return s;
}

// FALSE makes X create the atom when no program has used that name yet, so a format of the
// program's own can be offered.
GdkAtom atom_of(const std::u16string& format) { return gdk_atom_intern(platform::utf16_to_utf8(format).c_str(), FALSE); }

// Returning G_SOURCE_REMOVE destroys the source after one firing, which is why iterate_until()
// removes it by hand only when the flag is still unset.
gboolean limit_fired(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

// Runs GLib's main context (so the answer and every other event arrive)
// until `done` or the time runs out.
template <class Done>
bool iterate_until(Done done, uint32_t limit_ms) {
  bool expired = false;
  // The blocking iteration below would sleep on without this timer if no event came. The source
  // points at a local variable, so it must be gone before the function returns.
  guint source = g_timeout_add(limit_ms, limit_fired, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(source);
  // Asked once more rather than answering !expired: the answer and the timer may come in the same
  // iteration, and the answer then counts.
  return done();
}

// One asynchronous read of a selection; abandoned reads free themselves
// when their answer comes late.
struct pending_read {
  // Set by finish_read(); the waiting loop polls it.
  bool done = false;
  // Set by a reader that gave up. From then on the late callback owns the object and deletes it.
  bool abandoned = false;
  // Stays nullopt when the owner has no such data, which differs from an empty block.
  std::optional<std::vector<uint8_t>> bytes;
  std::vector<std::u16string> names;
};

// Ends each GTK callback and settles who frees the object: the callback after a timeout, otherwise
// the reader that is still waiting.
void finish_read(pending_read* p) {
  if (p->abandoned) {
    delete p;
    return;
  }
  p->done = true;
}

// Turns GTK's callback into a blocking read. While it waits, the main context keeps running, so
// other handlers, drag events among them, can run before it returns. With as_text, `target` is not
// used, as GTK picks a text target itself and delivers UTF-8.
std::optional<std::vector<uint8_t>> read_selection(GtkClipboard* clip, GdkAtom target, bool as_text) {
  auto* p = new pending_read;
  if (as_text) {
    gtk_clipboard_request_text(
        clip,
        [](GtkClipboard*, const gchar* text, gpointer data) {
          auto* r = static_cast<pending_read*>(data);
          // The block holds the characters without the terminating zero.
          if (text && !r->abandoned) r->bytes = std::vector<uint8_t>(text, text + strlen(text));
          finish_read(r);
        },
        p);
  } else {
    gtk_clipboard_request_contents(
        clip, target,
        [](GtkClipboard*, GtkSelectionData* sd, gpointer data) {
          auto* r = static_cast<pending_read*>(data);
          // A negative length means that the conversion failed and leaves `bytes` at nullopt.
          // Length 0 is a valid, empty block.
          gint len = sd ? gtk_selection_data_get_length(sd) : -1;
          if (len >= 0 && !r->abandoned) {
            const guchar* bytes = gtk_selection_data_get_data(sd);
            r->bytes = std::vector<uint8_t>(bytes, bytes + len);
          }
          finish_read(r);
        },
        p);
  }
  // On a timeout the object must outlive this call, because GTK still holds its pointer for the
  // callback.
  if (!iterate_until([p] { return p->done; }, kReadLimitMs)) {
    p->abandoned = true;
    return std::nullopt;
  }
  // Ownership is taken only here, after the callback has run; taken earlier, the timeout path
  // would free what the callback still uses.
  std::unique_ptr<pending_read> done(p);
  if (!done->bytes) return std::nullopt;
  return std::move(*done->bytes);
}

// ---- clipboard ---------------------------------------------------------------------

constexpr guint kInfoBlock = 0;
// The info number travels with each target and comes back in the request, so serve() and
// on_drag_data_get() can tell the kinds apart without comparing names.
constexpr guint kInfoText = 1;
constexpr guint kInfoDirectSave = 2;

// Answers a request for one of the object's formats.
void serve(const data_object_ptr& data, GtkSelectionData* sd, guint info) {
  if (info == kInfoText) {
    // GTK converts the UTF-8 block to whichever text target was asked for, so one stored block
    // serves them all.
    if (const std::vector<uint8_t>* block = data->get_data(kFormatText))
      gtk_selection_data_set_text(sd, reinterpret_cast<const gchar*>(block->data()), static_cast<gint>(block->size()));
    return;
  }
  GdkAtom target = gtk_selection_data_get_target(sd);
  // The reverse of atom_of(): the target's name is the format's name. get_data() may run a delayed
  // renderer here.
  const std::vector<uint8_t>* block = data->get_data(platform::utf8_to_utf16(atom_name(target)));
  // Leaving the selection data unset tells the requester that the conversion failed.
  if (!block) return;
  static const guchar kNone = 0;
  // data() of an empty vector may be null, so a static byte stands in as the pointer; with size 0
  // it is not read.
  gtk_selection_data_set(sd, target, 8, block->empty() ? &kNone : block->data(), static_cast<gint>(block->size()));
}

// The caller owns the returned list and must unref it. The text format becomes several targets
// under one info number; any other format becomes a single target of the same name.
GtkTargetList* targets_of(const data_object& data) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  for (const auto& format : data.formats()) {
    if (format == kFormatText) {
      gtk_target_list_add_text_targets(list, kInfoText);
    } else {
      gtk_target_list_add(list, atom_of(format), 0, kInfoBlock);
    }
  }
  return list;
}

class gtk_clipboard_store : public clipboard_store {
 public:
  // The holder passes to GTK, and clear_cb() deletes it when the content is replaced, cleared or
  // lost to another program. The table and the list are only needed during the call.
  bool take(std::shared_ptr<data_object> data) override {
    GtkTargetList* list = targets_of(*data);
    int n = 0;
    GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &n);
    auto* h = new holder{this, std::move(data)};
    // The old content's clear callback runs inside the call; it must not
    // count as a loss.
    current_ = h;
    gboolean ok = gtk_clipboard_set_with_data(clip(), entries, static_cast<guint>(n), get_cb, clear_cb, h);
    gtk_target_table_free(entries, n);
    gtk_target_list_unref(list);
    if (!ok) {
      current_ = nullptr;
      // With no ownership gained, GTK will not call clear_cb() for this holder, so it is deleted
      // here.
      delete h;
    }
    return ok;
  }

  void release() override {
    if (!current_) return;
    // Reset before the clear, so that clear_cb() finds a holder that is no longer current and does
    // not report the release as a loss.
    current_ = nullptr;
    gtk_clipboard_clear(clip());
  }

  bool held() override { return current_ != nullptr; }

  // While the program owns the clipboard its object answers directly, without a round trip through
  // X. Otherwise the owner is asked, with the same waiting and ownership rules as
  // read_selection(); a timeout gives an empty list.
  std::vector<std::u16string> formats() override {
    if (current_) return current_->data->formats();
    auto* p = new pending_read;
    gtk_clipboard_request_targets(
        clip(),
        [](GtkClipboard*, GdkAtom* atoms, gint n, gpointer data) {
          auto* r = static_cast<pending_read*>(data);
          if (!r->abandoned) {
            // Text may be offered under several target names, so the layer's own text format is
            // added in front when GTK recognises one of them. The raw names follow.
            if (atoms && gtk_targets_include_text(atoms, n)) r->names.push_back(kFormatText);
            for (gint i = 0; atoms && i < n; ++i) r->names.push_back(platform::utf8_to_utf16(atom_name(atoms[i])));
          }
          finish_read(r);
        },
        p);
    if (!iterate_until([p] { return p->done; }, kReadLimitMs)) {
      p->abandoned = true;
      return {};
    }
    std::vector<std::u16string> out = std::move(p->names);
    delete p;
    return out;
  }

  std::optional<std::vector<uint8_t>> get(const std::u16string& format) override {
    if (current_) {
      const std::vector<uint8_t>* block = current_->data->get_data(format);
      if (!block) return std::nullopt;
      // A copy, since the object's block can change or go away once the clipboard is replaced.
      return *block;
    }
    return read_selection(clip(), atom_of(format), format == kFormatText);
  }

 private:
  // The user data of one gtk_clipboard_set_with_data call. A fresh one for each take() lets
  // clear_cb() tell old content from current content by its address.
  struct holder {
    gtk_clipboard_store* store;
    data_object_ptr data;
  };

  static GtkClipboard* clip() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

  static void get_cb(GtkClipboard*, GtkSelectionData* sd, guint info, gpointer p) {
    // Kept alive across a renderer that replaces the clipboard.
    data_object_ptr data = static_cast<holder*>(p)->data;
    serve(data, sd, info);
  }

  // Runs for every end of ownership. It is a loss only if the holder is still the current one:
  // take() has already put the new holder there, and release() has put null.
  static void clear_cb(GtkClipboard*, gpointer p) {
    auto* h = static_cast<holder*>(p);
    bool lost = h->store->current_ == h;
    if (lost) h->store->current_ = nullptr;
    delete h;
    // Last, after current_ is reset and the holder freed, so that whatever the notice runs finds
    // held() false.
    if (lost) clipboard_taken_by_other();
  }

  // Null while the program does not own the clipboard. The holder itself is freed by clear_cb(),
  // not through this pointer.
  holder* current_ = nullptr;
};

// ---- drags onto the layer's windows ----------------------------------------------

DWORD effects_of(GdkDragAction a) {
  DWORD e = DROPEFFECT_NONE;
  if (a & GDK_ACTION_COPY) e |= DROPEFFECT_COPY;
  if (a & GDK_ACTION_MOVE) e |= DROPEFFECT_MOVE;
  if (a & GDK_ACTION_LINK) e |= DROPEFFECT_LINK;
  return e;
}

// Flags without a GDK counterpart, such as DROPEFFECT_SCROLL, are dropped.
GdkDragAction actions_of(DWORD e) {
  int a = 0;
  if (e & DROPEFFECT_COPY) a |= GDK_ACTION_COPY;
  if (e & DROPEFFECT_MOVE) a |= GDK_ACTION_MOVE;
  if (e & DROPEFFECT_LINK) a |= GDK_ACTION_LINK;
  return static_cast<GdkDragAction>(a);
}

// One action for the answer: the one the source suggests when it is among
// the effects, else copy, move, link in that order.
GdkDragAction one_action(DWORD effect, GdkDragContext* ctx) {
  GdkDragAction suggested = gdk_drag_context_get_suggested_action(ctx);
  // With copy and move allowed, a suggested move is answered with move, but a suggested link is
  // not among them and falls through to copy.
  if (actions_of(effect) & suggested) return suggested;
  if (effect & DROPEFFECT_COPY) return GDK_ACTION_COPY;
  if (effect & DROPEFFECT_MOVE) return GDK_ACTION_MOVE;
  if (effect & DROPEFFECT_LINK) return GDK_ACTION_LINK;
  // No action tells the source that a drop here would be refused.
  return static_cast<GdkDragAction>(0);
}

// GDK's drag events carry no modifier state, so the pointer is queried. The left button is
// reported as down regardless of the mask; the drop case takes it out again.
DWORD key_state_now() {
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  GdkDevice* dev = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  gdk_window_get_device_position(gdk_get_default_root_window(), dev, nullptr, nullptr, &mask);
  DWORD keys = MK_LBUTTON;
  if (mask & GDK_SHIFT_MASK) keys |= MK_SHIFT;
  if (mask & GDK_CONTROL_MASK) keys |= MK_CONTROL;
  return keys;
}

// A null window gives 0.
Window xid_of(GdkWindow* w) { return w ? gdk_x11_window_get_xid(w) : 0; }

// The program's own drag in progress (GTK source).
struct own_drag {
  // Set from just before GTK starts the drag until gtk_drag() has read the result; the signal
  // handlers use it to ignore late calls.
  bool active = false;
  // Set by "drag-end" and watched by the modal loop; a failed drag sets it as well as `failed`.
  bool ended = false;
  bool failed = false;
  bool saved = false;    // a Direct Save answer was taken
  bool refused = false;  // one was refused: the target saved nothing
  data_object_ptr data;
  drag_options options;
  // Holds a reference of its own while the drag runs.
  GdkDragContext* ctx = nullptr;
  GtkWidget* widget = nullptr;  // kept for the process
};
own_drag& od() {
  static own_drag d;
  return d;
}

// The foreign drag over the layer's windows.
struct incoming_drag {
  // A counted reference, null when no drag is over the windows. Events of another context are told
  // apart by this pointer.
  GdkDragContext* ctx = nullptr;
  bool routing = false;           // inside the routing (a target may wait for data)
  std::deque<GdkEvent*> backlog;  // events that arrived meanwhile
};
incoming_drag& in() {
  static incoming_drag d;
  return d;
}

data_object_ptr data_of(GdkDragContext* ctx) {
  // The program's own drag: its object itself.
  own_drag& o = od();
  // The receiving side may have a different context object for the same drag, so the source
  // windows are compared by their X ids. Handing out the object itself avoids asking the program
  // for its own data through X.
  if (o.active && o.ctx && xid_of(gdk_drag_context_get_source_window(ctx)) == xid_of(gdk_drag_context_get_source_window(o.ctx)))
    return o.data;
  auto data = std::make_shared<data_object>();
  GdkAtom selection = gdk_drag_get_selection(ctx);
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
    GdkAtom target = GDK_POINTER_TO_ATOM(t->data);
    std::u16string name = platform::utf8_to_utf16(atom_name(target));
    // Direct Save is an exchange with the source rather than data to read, so it is not offered to
    // the layer's targets.
    if (name.empty() || name == kFormatDirectSave) continue;
    // Nothing is transferred until a target asks for the format. The lambda captures the two atoms
    // and not the context, so the object may outlive the drag.
    data->set_delayed(name, [selection, target] {
      GtkClipboard* c = gtk_clipboard_get_for_display(gdk_display_get_default(), selection);
      return read_selection(c, target, false);
    });
  }
  return data;
}

void end_incoming() {
  incoming_drag& d = in();
  if (d.ctx) g_object_unref(d.ctx);
  d.ctx = nullptr;
}

// Translates GDK's events into calls of the headless routing and sends its answers back to the
// source. May wait inside a target's data read, so it must be entered through gtk_drag_event(),
// which holds back events that arrive meanwhile.
void handle_drag_event(GdkEvent* e) {
  incoming_drag& d = in();
  GdkDragContext* ctx = e->dnd.context;
  POINT at{static_cast<int>(e->dnd.x_root), static_cast<int>(e->dnd.y_root)};
  switch (e->type) {
    case GDK_DRAG_ENTER:
      // The earlier drag is cancelled first, so that its target hears drag_leave before a new one
      // begins.
      if (d.ctx) headless::drag_cancel();
      end_incoming();
      d.ctx = GDK_DRAG_CONTEXT(g_object_ref(ctx));
      headless::drag_begin(data_of(ctx), effects_of(gdk_drag_context_get_actions(ctx)));
      break;
    case GDK_DRAG_MOTION: {
      // A motion can belong to a context without a session here, so it starts one just as an enter
      // would.
      if (ctx != d.ctx) {
        if (d.ctx) headless::drag_cancel();
        end_incoming();
        d.ctx = GDK_DRAG_CONTEXT(g_object_ref(ctx));
        headless::drag_begin(data_of(ctx), effects_of(gdk_drag_context_get_actions(ctx)));
      }
      DWORD effect = headless::drag_move(at, key_state_now()) & ~DROPEFFECT_SCROLL;
      // Sent for every position, even with no action, because the source waits for it before it
      // sends the next.
      gdk_drag_status(ctx, one_action(effect, ctx), e->dnd.time);
      break;
    }
    case GDK_DRAG_LEAVE:
      // A late leave of an earlier drag must not cancel the current one.
      if (ctx == d.ctx) {
        headless::drag_cancel();
        end_incoming();
      }
      break;
    case GDK_DROP_START: {
      DWORD effect = DROPEFFECT_NONE;
      // The button is up at a drop, so it is masked out. A drop of an unknown context keeps
      // DROPEFFECT_NONE and is answered as refused.
      if (ctx == d.ctx) effect = headless::drag_drop(at, key_state_now() & ~MK_LBUTTON);
      // The answer names the action performed.
      if (effect != DROPEFFECT_NONE) gdk_drag_status(ctx, one_action(effect, ctx), e->dnd.time);
      gdk_drop_reply(ctx, effect != DROPEFFECT_NONE, e->dnd.time);
      // Sent for a refused drop too; the source keeps its drag open until it hears this.
      gdk_drop_finish(ctx, effect != DROPEFFECT_NONE, e->dnd.time);
      // No cancel is needed, as drag_drop() has already closed the session.
      if (ctx == d.ctx) end_incoming();
      break;
    }
    default:
      break;
  }
}

// ---- the program's own drags -----------------------------------------------------

void wake_drag_loop() { post_message(nullptr, WM_NULL, 0, 0); }

// Reads at most 4096 bytes of an 8-bit property and leaves it in place. A missing property or
// another format gives an empty string.
std::string property_text(GdkWindow* w, GdkAtom property) {
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* bytes = nullptr;
  std::string out;
  if (gdk_property_get(w, property, GDK_NONE, 0, 4096, FALSE, &type, &format, &length, &bytes) && bytes && format == 8)
    out.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  g_free(bytes);
  return out;
}

void on_drag_data_get(GtkWidget*, GdkDragContext* ctx, GtkSelectionData* sd, guint info, guint, gpointer) {
  own_drag& o = od();
  if (!o.active) return;
  if (info != kInfoDirectSave) {
    // A renderer may run the main loop and the drag may end meanwhile, which resets the shared
    // object; this reference keeps it alive until serve() returns.
    data_object_ptr keep = o.data;
    serve(keep, sd, info);
    return;
  }
  // The target wrote the file's URI onto the source window's property.
  GdkWindow* source = gdk_drag_context_get_source_window(ctx);
  std::string uri = property_text(source, gdk_atom_intern_static_string("XdndDirectSave0"));
  std::optional<std::u16string> folder = direct_save_folder(uri);
  const char reply = folder ? 'S' : 'E';
  gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8, reinterpret_cast<const guchar*>(&reply), 1);
  if (!folder) o.refused = true;
  // A target may ask more than once; the flag is set before the callback, so the folder is
  // reported a single time even if the callback lets another request in.
  if (folder && !o.saved) {
    o.saved = true;
    if (o.options.on_direct_save) o.options.on_direct_save(*folder);
  }
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
  od().failed = true;
  return TRUE;  // no animation back
}

// The empty message makes the modal loop look at `ended` again; setting the flag alone would not
// wake it.
void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
  od().ended = true;
  wake_drag_loop();
}

// Passes on GTK's view of the target's answer as effects, for the current drag only.
void on_action_changed(GdkDragContext* ctx, GdkDragAction action, gpointer) {
  own_drag& o = od();
  if (o.active && ctx == o.ctx && o.options.feedback) o.options.feedback(effects_of(action));
}

// Starts the drag, then waits in a modal loop while the signal handlers above record its course in
// od(). The result is read from those flags and from the context before the state is reset.
HRESULT gtk_drag(data_object_ptr data, const drag_options& options, DWORD* effect) {
  own_drag& o = od();
  // Created once and reused, so the signals are connected once. The handlers therefore find the
  // current drag through od() and not through user data.
  if (!o.widget) {
    o.widget = gtk_invisible_new();
    gtk_widget_realize(o.widget);
    g_signal_connect(o.widget, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    g_signal_connect(o.widget, "drag-failed", G_CALLBACK(on_drag_failed), nullptr);
    g_signal_connect(o.widget, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  }
  GtkTargetList* list = targets_of(*data);
  if (!options.direct_save_name.empty())
    gtk_target_list_add(list, atom_of(kFormatDirectSave), 0, kInfoDirectSave);
  // The state is filled before GTK is called, so a signal raised during the start already finds
  // the data and options.
  o.active = true;
  o.ended = o.failed = o.saved = o.refused = false;
  o.data = std::move(data);
  o.options = options;
  // Button 1, with no event to start from; -1, -1 makes GTK use the pointer's present position.
  GdkDragContext* ctx = gtk_drag_begin_with_coordinates(o.widget, list, actions_of(options.allowed_effects), 1,
                                                        nullptr, -1, -1);
  gtk_target_list_unref(list);
  if (!ctx) {
    // Resets everything except the widget, which the next drag reuses. The values follow the order
    // of the fields in own_drag.
    o = own_drag{false, false, false, false, false, nullptr, {}, nullptr, o.widget};
    return E_FAIL;
  }
  // GTK drops its own reference when the drag ends, yet the selected action and the source window
  // are read after that.
  o.ctx = GDK_DRAG_CONTEXT(g_object_ref(ctx));
  if (options.image && options.image->surface()) {
    cairo_surface_t* icon = options.image->surface();
    const double scale = options.image->scale();
    // The offset is in device pixels and negative, to put the hotspot under the pointer: hotspot
    // (10, 4) at scale 2 gives (-20, -8).
    cairo_surface_set_device_offset(icon, -options.image_hotspot.x * scale, -options.image_hotspot.y * scale);
    gtk_drag_set_icon_surface(ctx, icon);
  }
  gulong changed = g_signal_connect(ctx, "action-changed", G_CALLBACK(on_action_changed), nullptr);
  if (!options.direct_save_name.empty()) {
    std::string name = platform::utf16_to_utf8(options.direct_save_name);
    // The offered name must be on the source window before a target looks for it; the target later
    // replaces it with the URI that on_drag_data_get() reads.
    gdk_property_change(gdk_drag_context_get_source_window(ctx), gdk_atom_intern_static_string("XdndDirectSave0"),
                        gdk_atom_intern_static_string("text/plain"), 8, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(name.data()), static_cast<gint>(name.size()));
  }
  bool ended = run_modal_loop([] { return od().ended; });
  if (!ended) gtk_drag_cancel(ctx);  // WM_QUIT
  // After a cancel, "drag-end" may still be on its way, so up to a second is given to it. If the
  // drag has already ended, this returns at once.
  iterate_until([] { return od().ended; }, 1000);
  // A refused Direct Save counts as nothing performed unless another answer of the same drag was
  // accepted. It still ends as a drop, with DROPEFFECT_NONE.
  DWORD performed = o.failed || (o.refused && !o.saved) ? DROPEFFECT_NONE
                                                        : effects_of(gdk_drag_context_get_selected_action(ctx));
  bool dropped = !o.failed && ended;
  if (!options.direct_save_name.empty())
    gdk_property_delete(gdk_drag_context_get_source_window(ctx), gdk_atom_intern_static_string("XdndDirectSave0"));
  g_signal_handler_disconnect(ctx, changed);
  g_object_unref(o.ctx);
  // Also releases the data object and the callbacks kept in the options, which would otherwise
  // live until the next drag.
  o = own_drag{false, false, false, false, false, nullptr, {}, nullptr, o.widget};
  if (effect) *effect = dropped ? performed : DROPEFFECT_NONE;
  return dropped ? DRAGDROP_S_DROP : DRAGDROP_S_CANCEL;
}

}  // namespace

// A drag event of one of the layer's windows. Events that come while a
// target waits for the dragged data are kept and handled in order after it.
void gtk_drag_event(GdkEvent* e) {
  incoming_drag& d = in();
  if (d.routing) {
    // GDK frees the event after the handler returns, so a copy is kept; it also holds a reference
    // to the context.
    d.backlog.push_back(gdk_event_copy(e));
    // The source waits for an answer to every position.
    if (e->type == GDK_DRAG_MOTION) gdk_drag_status(e->dnd.context, gdk_drag_context_get_selected_action(e->dnd.context), e->dnd.time);
    return;
  }
  // Stays set while the backlog is worked off, so an event arriving during that joins the end of
  // the queue instead of overtaking it.
  d.routing = true;
  handle_drag_event(e);
  while (!d.backlog.empty()) {
    GdkEvent* next = d.backlog.front();
    // Taken off the queue before it is handled, since handling can append further events.
    d.backlog.pop_front();
    handle_drag_event(next);
    gdk_event_free(next);
  }
  d.routing = false;
}

// Puts the GTK clipboard and drag runner in place of the defaults. No GTK object is made yet: the
// clipboard is fetched at each use and the drag widget at the first drag.
void gtk_dnd_init() {
  set_clipboard_store(std::make_unique<gtk_clipboard_store>());
  set_drag_runner(gtk_drag);
}

}  // namespace ui::detail
