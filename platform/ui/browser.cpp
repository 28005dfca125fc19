// The browser's back-end choice and the headless back end's scripted fake.
#include "platform/ui/browser.h"

#include <string_view>

#include "platform/ui/backend.h"

namespace ui {

namespace detail {
// Picks the browser by the current back end's name: "gtk" gets the WebKit one, any other name the
// fake. Each fake enters itself in a per-thread list while it lives, which is how current() finds
// it, so it must be destroyed on the thread that made it.
std::unique_ptr<browser> make_webkit_browser(const browser_options& options);  // browser_webkit.cpp
}

std::unique_ptr<browser> create_browser(const browser_options& options) {
  if (std::string_view(backend_name()) == "gtk") return detail::make_webkit_browser(options);
  return std::make_unique<fake_browser>(options);
}

namespace {
// Fakes live on the test's thread only.
thread_local std::vector<fake_browser*> t_fakes;
}  // namespace

fake_browser::fake_browser(browser_options options) : options_(std::move(options)) { t_fakes.push_back(this); }

fake_browser::~fake_browser() { std::erase(t_fakes, this); }

// With A, B and C made in that order, destroying A still gives C, and destroying C then gives B.
fake_browser* fake_browser::current() { return t_fakes.empty() ? nullptr : t_fakes.back(); }

// Nothing is loaded and the request hook is not asked; the state stays at loading until stop() or
// set_ready_state() changes it.
bool fake_browser::navigate(const std::string& url) {
  navigations_.push_back(url);
  ready_state_ = READYSTATE_LOADING;
  return true;
}

void fake_browser::stop() {
  ++stops_;
  // A browser that never navigated stays uninitialized, though the stop is still counted.
  if (ready_state_ != READYSTATE_UNINITIALIZED) ready_state_ = READYSTATE_COMPLETE;
}

bool fake_browser::request(const std::string& url) { return !request_hook_ || request_hook_(url); }

bool fake_browser::respond(const std::string& url, int status, const std::string& raw_headers) {
  return !response_hook_ || response_hook_(url, status, raw_headers);
}

bool fake_browser::click_link(const std::string& url) {
  if (request(url)) return true;
  if (link_hook_) link_hook_(url);
  return false;
}

}  // namespace ui
