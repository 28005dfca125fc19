// An embedded web browser kept over a window of the layer.
//
// The GTK back end runs a WebKit view in a GTK window of its own, placed over
// its owner's client area and moved with it (the layer's windows are bare GDK
// windows, which cannot hold GTK widgets). The headless back end gives a
// scripted fake (fake_browser) that tests drive.
//
// Every main-frame navigation (redirects included) passes the request hook
// before anything is sent, and every main-frame response the response hook
// before it is loaded; a hook that answers false refuses: the request is not
// sent, the response not loaded. Hooks run on the owner's thread. A refused
// response ends its load as failed (ready_state() complete).
//
// A link the user clicked whose navigation the request hook refused, and one
// the user clicked that asks for a new window (the browser opens none), go to
// the link hook instead; nothing of them is loaded.
//
// Certificates: the system's CAs, plus those of `ca_file` when given (a
// server certificate that chains to neither fails the load). The browser's
// caches and site storage live in `data_folder` (made with mode 0700; empty:
// kept in memory only); cookies stay in memory, one browser's own.
//
// All calls on the owner's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/types.h"

namespace ui {

// The ready states of a page, as the browser control reports them.
constexpr int READYSTATE_UNINITIALIZED = 0;
constexpr int READYSTATE_LOADING = 1;
constexpr int READYSTATE_INTERACTIVE = 3;
constexpr int READYSTATE_COMPLETE = 4;

struct browser_options {
  HWND owner = nullptr;
  // The area the browser shows, in the owner's client coordinates.
  RECT area;
  // Where the page's view lies relative to `area` (it is clipped by it): a
  // negative origin hides the page's margins.
  RECT view;
  std::string data_folder;
  std::string ca_file;
};

class browser {
 public:
  // `raw_headers`: "Name: value\r\n" per header.
  using request_hook = std::function<bool(const std::string& url)>;
  using response_hook = std::function<bool(const std::string& url, int status, const std::string& raw_headers)>;
  using link_hook = std::function<void(const std::string& url)>;

  virtual ~browser() = default;

  virtual void set_request_hook(request_hook hook) = 0;
  virtual void set_response_hook(response_hook hook) = 0;
  virtual void set_link_hook(link_hook hook) = 0;

  virtual bool navigate(const std::string& url) = 0;
  virtual void stop() = 0;
  virtual int ready_state() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  // Gives the page the keyboard focus, in its first text input field.
  virtual void focus_first_input() = 0;
  // Gives the page the keyboard focus where it had it.
  virtual void focus() = 0;
  // Forgets what the browser keeps of one host (cookies, caches, storage).
  virtual void clear_host_data(const std::string& host) = 0;
  // Follows the owner after it moved or was raised.
  virtual void place() = 0;
};

// The back end's browser; nullptr when it cannot be made.
std::unique_ptr<browser> create_browser(const browser_options& options);

// The headless back end's browser: records what it is asked and lets the
// test play the network's part.
class fake_browser : public browser {
 public:
  explicit fake_browser(browser_options options);
  ~fake_browser() override;

  // The most recently made fake that still exists; nullptr when none.
  static fake_browser* current();

  void set_request_hook(request_hook hook) override { request_hook_ = std::move(hook); }
  void set_response_hook(response_hook hook) override { response_hook_ = std::move(hook); }
  void set_link_hook(link_hook hook) override { link_hook_ = std::move(hook); }
  bool navigate(const std::string& url) override;
  void stop() override;
  int ready_state() const override { return ready_state_; }
  void show() override { visible_ = true; }
  void hide() override { visible_ = false; }
  bool visible() const override { return visible_; }
  void focus_first_input() override { ++focus_requests_; }
  void focus() override { ++focus_returns_; }
  void clear_host_data(const std::string& host) override { cleared_hosts_.push_back(host); }
  void place() override {}

  // The test's side. A request or a response through the hooks: true when
  // the hook let it pass (or there is none).
  bool request(const std::string& url);
  bool respond(const std::string& url, int status, const std::string& raw_headers);
  // A link the user clicked: the request hook first; refused, the link hook.
  bool click_link(const std::string& url);
  void set_ready_state(int state) { ready_state_ = state; }

  const browser_options& options() const { return options_; }
  const std::vector<std::string>& navigations() const { return navigations_; }
  int stops() const { return stops_; }
  int focus_requests() const { return focus_requests_; }
  int focus_returns() const { return focus_returns_; }
  const std::vector<std::string>& cleared_hosts() const { return cleared_hosts_; }

 private:
  browser_options options_;
  request_hook request_hook_;
  response_hook response_hook_;
  link_hook link_hook_;
  std::vector<std::string> navigations_;
  std::vector<std::string> cleared_hosts_;
  int ready_state_ = READYSTATE_UNINITIALIZED;
  int stops_ = 0;
  int focus_requests_ = 0;
  int focus_returns_ = 0;
  bool visible_ = false;
};

}  // namespace ui
