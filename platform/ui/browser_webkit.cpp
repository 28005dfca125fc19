// The GTK back end's browser: a WebKit view in an undecorated GTK window of
// its own, kept over the owner's client area. GTK's events for it reach GTK
// through the back end's event handler (they carry no window of the layer).
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/ui/browser.h"
#include "platform/ui/internal.h"

namespace ui {
namespace detail {
namespace {

// What WebKitGTK needs on our machines (root, Xvfb, no GPU), in one place:
// - software rendering without compositing: with a GPU absent, the
//   accelerated path only costs memory in the web process;
// - no sandbox: it is off by default in this API and stays off
//   (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is not needed);
// - Mesa's software GL driver must be installed (the UI process aborts
//   without an EGL display), which Xvfb's packages bring.
void apply_machine_needs(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// The folder holds cookies: the user's alone.
bool make_private_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  return ::chmod(folder.c_str(), 0700) == 0;
}

std::string host_of(const char* uri) {
  std::string host;
  if (GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)) {
    if (const char* h = g_uri_get_host(u)) host = h;
    g_uri_unref(u);
  }
  return host;
}

class webkit_browser : public browser {
 public:
  explicit webkit_browser(const browser_options& options) : options_(options) {
    cancel_ = g_cancellable_new();
    if (!options.data_folder.empty() && make_private_folder(options.data_folder)) {
      const std::string data = options.data_folder + "/data";
      const std::string cache = options.data_folder + "/cache";
      data_ = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
    } else {
      data_ = webkit_website_data_manager_new_ephemeral();
    }
    context_ = webkit_web_context_new_with_website_data_manager(data_);
    if (!options.ca_file.empty()) {
      GError* error = nullptr;
      ca_ = g_tls_file_database_new(options.ca_file.c_str(), &error);
      if (error) g_error_free(error);
    }

    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
    apply_machine_needs(webkit_web_view_get_settings(view_));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
    // The page shows no menu of its own and does not scroll.
    g_signal_connect(view_, "context-menu", G_CALLBACK(+[](GtkWidget*, gpointer, gpointer, gpointer) { return TRUE; }),
                     nullptr);
    g_signal_connect(view_, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) { return TRUE; }), nullptr);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_widget_set_size_request(window_, std::max(1, options.area.width()), std::max(1, options.area.height()));
    // A layout does not grow to its children: the view may stick out of it.
    GtkWidget* layout = gtk_layout_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(window_), layout);
    gtk_widget_set_size_request(GTK_WIDGET(view_), std::max(1, options.view.width()),
                                std::max(1, options.view.height()));
    gtk_layout_put(GTK_LAYOUT(layout), GTK_WIDGET(view_), options.view.left, options.view.top);
    gtk_widget_show_all(layout);
    gtk_widget_realize(window_);
    if (GdkWindow* owner = owner_window()) gdk_window_set_transient_for(gtk_widget_get_window(window_), owner);
  }

  ~webkit_browser() override {
    alive_.reset();
    g_cancellable_cancel(cancel_);
    g_signal_handlers_disconnect_by_data(view_, this);
    webkit_web_view_stop_loading(view_);
    gtk_widget_destroy(window_);
    if (ca_) g_object_unref(ca_);
    g_object_unref(context_);
    g_object_unref(data_);
    g_object_unref(cancel_);
  }

  void set_request_hook(request_hook hook) override { request_hook_ = std::move(hook); }
  void set_response_hook(response_hook hook) override { response_hook_ = std::move(hook); }
  void set_link_hook(link_hook hook) override { link_hook_ = std::move(hook); }

  bool navigate(const std::string& url) override {
    ready_ = READYSTATE_LOADING;
    awaiting_start_ = true;
    if (pending_clears_ > 0) {
      pending_url_ = url;  // after the host's old data is gone
      return true;
    }
    load(url);
    return true;
  }

  void stop() override {
    pending_url_.clear();
    awaiting_start_ = false;
    webkit_web_view_stop_loading(view_);
  }

  int ready_state() const override { return ready_; }

  void show() override {
    visible_ = true;
    place();
    gtk_widget_show(window_);
    place();
  }

  void hide() override {
    visible_ = false;
    gtk_widget_hide(window_);
  }

  bool visible() const override { return visible_; }

  void focus() override {
    if (!visible_) return;
    // Without a window manager the keyboard follows the pointer unless the
    // window is given the focus itself.
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  void focus_first_input() override {
    focus();
    static const char script[] =
        "(function(){var e=document.querySelector('input:not([type]),input[type=text],input[type=email],"
        "input[type=tel],input[type=number],input[type=password]');if(e)e.focus();})();";
    webkit_web_view_evaluate_javascript(view_, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void clear_host_data(const std::string& host) override {
    auto* request = new clear_request{alive_, host};
    ++pending_clears_;
    webkit_website_data_manager_fetch(data_, WEBKIT_WEBSITE_DATA_ALL, cancel_, on_fetched, request);
  }

  void place() override {
    POINT origin{options_.area.left, options_.area.top};
    if (!options_.owner || !client_to_screen(options_.owner, &origin)) return;
    gtk_window_move(GTK_WINDOW(window_), origin.x, origin.y);
    if (visible_ && gtk_widget_get_realized(window_)) {
      gdk_window_move(gtk_widget_get_window(window_), origin.x, origin.y);
      gdk_window_raise(gtk_widget_get_window(window_));
    }
  }

 private:
  // The browser may be gone when an answer of the data manager arrives.
  struct clear_request {
    std::weak_ptr<webkit_browser*> self;
    std::string host;
  };

  GdkWindow* owner_window() const {
    std::lock_guard<std::mutex> g(table_mutex());
    window_rec* w = find_rec_locked(root_locked(options_.owner));
    return w ? static_cast<GdkWindow*>(w->native) : nullptr;
  }

  // The data of `name` (a host or the domain WebKit files it under) belongs
  // to `host` when they are the same or `host` lies in that domain.
  static bool belongs(const std::string& host, const std::string& name) {
    if (host == name) return true;
    return host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.';
  }

  static void on_fetched(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<clear_request> request(static_cast<clear_request*>(data));
    GError* error = nullptr;
    GList* all = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
    if (error) g_error_free(error);
    std::shared_ptr<webkit_browser*> alive = request->self.lock();
    if (!alive) {
      g_list_free_full(all, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
      return;
    }
    webkit_browser* self = *alive;
    GList* mine = nullptr;
    for (GList* i = all; i; i = i->next) {
      auto* record = static_cast<WebKitWebsiteData*>(i->data);
      if (belongs(request->host, webkit_website_data_get_name(record))) mine = g_list_prepend(mine, record);
    }
    if (mine) {
      ++self->pending_clears_;
      webkit_website_data_manager_remove(self->data_, WEBKIT_WEBSITE_DATA_ALL, mine, self->cancel_, on_removed,
                                         new std::weak_ptr<webkit_browser*>(self->alive_));
      g_list_free(mine);
    }
    g_list_free_full(all, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
    self->clear_done();
  }

  static void on_removed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<webkit_browser*>> self(static_cast<std::weak_ptr<webkit_browser*>*>(data));
    GError* error = nullptr;
    webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
    if (error) g_error_free(error);
    if (std::shared_ptr<webkit_browser*> alive = self->lock()) (*alive)->clear_done();
  }

  void clear_done() {
    if (--pending_clears_ > 0 || pending_url_.empty()) return;
    const std::string url = std::move(pending_url_);
    pending_url_.clear();
    load(url);
  }

  void load(const std::string& url) {
    awaiting_start_ = true;
    ready_ = READYSTATE_LOADING;
    webkit_web_view_load_uri(view_, url.c_str());
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<webkit_browser*>(data);
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || new_window) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string url = uri ? uri : "";
      const bool clicked =
          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
          webkit_navigation_action_is_user_gesture(action);
      // No window is opened here, and what asks for one is not asked of the
      // request hook, which takes every request it sees for the page's own.
      const bool refused = new_window || (self->request_hook_ && !self->request_hook_(url));
      if (!refused) return FALSE;
      webkit_policy_decision_ignore(decision);
      if (clicked && self->link_hook_) self->link_hook_(url);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(rd)) return FALSE;
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(rd);
      const char* uri = webkit_uri_response_get_uri(response);
      std::string headers;
      if (SoupMessageHeaders* h = webkit_uri_response_get_http_headers(response)) {
        soup_message_headers_foreach(
            h,
            +[](const char* name, const char* value, gpointer out) {
              auto* text = static_cast<std::string*>(out);
              *text += name;
              *text += ": ";
              *text += value;
              *text += "\r\n";
            },
            &headers);
      }
      if (self->response_hook_ &&
          !self->response_hook_(uri ? uri : "", static_cast<int>(webkit_uri_response_get_status_code(response)),
                                headers)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<webkit_browser*>(data);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        self->awaiting_start_ = false;
        self->ready_ = READYSTATE_LOADING;
        break;
      case WEBKIT_LOAD_COMMITTED:
        if (!self->awaiting_start_) self->ready_ = READYSTATE_INTERACTIVE;
        break;
      // Also after a failed load (its error page). The end of a load that a
      // new one replaced is not the page's.
      case WEBKIT_LOAD_FINISHED:
        if (!self->awaiting_start_) self->ready_ = READYSTATE_COMPLETE;
        break;
      default: break;
    }
  }

  // A certificate that chains to the configured CA is allowed for its host
  // and the page loaded again; any other error fails the load.
  static gboolean on_tls_errors(WebKitWebView* view, const char* uri, GTlsCertificate* certificate,
                                GTlsCertificateFlags, gpointer data) {
    auto* self = static_cast<webkit_browser*>(data);
    if (!self->ca_ || !uri) return FALSE;
    const std::string host = host_of(uri);
    if (host.empty() || !self->allowed_.insert(host).second) return FALSE;
    GSocketConnectable* identity = g_network_address_new(host.c_str(), 443);
    GTlsCertificateFlags flags =
        g_tls_database_verify_chain(self->ca_, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                    nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
    g_object_unref(identity);
    if (flags != 0) {
      self->allowed_.erase(host);
      return FALSE;
    }
    webkit_web_context_allow_tls_certificate_for_host(self->context_, certificate, host.c_str());
    self->load(uri);
    return TRUE;
  }

  browser_options options_;
  request_hook request_hook_;
  response_hook response_hook_;
  link_hook link_hook_;
  WebKitWebsiteDataManager* data_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  GTlsDatabase* ca_ = nullptr;
  GCancellable* cancel_ = nullptr;
  std::shared_ptr<webkit_browser*> alive_ = std::make_shared<webkit_browser*>(this);
  std::set<std::string> allowed_;  // hosts whose certificate was allowed once
  std::string pending_url_;
  int pending_clears_ = 0;
  int ready_ = READYSTATE_UNINITIALIZED;
  bool awaiting_start_ = false;  // a load was asked for and has not started
  bool visible_ = false;
};

}  // namespace

std::unique_ptr<browser> make_webkit_browser(const browser_options& options) {
  return std::make_unique<webkit_browser>(options);
}

}  // namespace detail
}  // namespace ui
