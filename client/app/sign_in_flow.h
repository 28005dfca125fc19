// The sign-in page's controller and the browser's sink, without windows.
//
// sign_in_flow keeps the explorer's state (loaded, network error, loading,
// signing in, failed), its flags and its five timers, and drives the browser:
// the explorer window forwards its timers and the sign-in dialog's messages
// here and paints from state(). CTestSink is the browser's two hooks: it
// recognises the sign-in form, its submission, the log-out page and the
// service's redirect that carries the authorisation code, and posts what it
// saw to the sign-in dialog's window.
//
// The dialog shows no address: the page stays on the sign-in host over
// https. Any other navigation (another host or port, plain http, a redirect
// or a form that leads away) is refused; a link the user clicks to elsewhere
// opens in the desktop's browser instead.
//
// The code is taken only from a "Refresh" of the authorisation page whose
// address begins with the configured redirect address and carries the state
// this navigation sent; each state is good for one code, and the redirect
// address itself is never loaded.
//
// UI thread only (the browser calls its hooks there).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/hresult.h"
#include "platform/ui/browser.h"
#include "platform/ui/types.h"

namespace client {

// Posted to the sign-in dialog. wParam / lParam:
constexpr UINT WM_OAUTH_CODE = 2027;          // 0 / std::u16string* (the receiver frees it)
constexpr UINT WM_OAUTH_NO_CODE = 2028;       // 0 / 0
constexpr UINT WM_SIGNIN_LOGOUT_PAGE = 2029;  // 0 / 0

enum class explorer_state : int32_t { loaded = 0, network_error = 1, loading = 2, signing_in = 3, failed = 4 };

// Timers of the explorer (ids and intervals).
constexpr ui::UINT_PTR TIMER_READY_STATE = 1;
constexpr ui::UINT_PTR TIMER_ANIMATION = 2;
constexpr ui::UINT_PTR TIMER_PAGE_LIMIT = 3;
constexpr ui::UINT_PTR TIMER_SIGN_IN_LIMIT = 4;
constexpr ui::UINT_PTR TIMER_NETWORK_RETRY = 5;
constexpr UINT READY_STATE_MS = 300;
constexpr UINT ANIMATION_MS = 300;
constexpr UINT PAGE_LIMIT_MS = 30000;
constexpr UINT SIGN_IN_LIMIT_MS = 30000;
constexpr UINT NETWORK_RETRY_MS = 10000;

// Where the sign-in goes, from the installation's values.
struct sign_in_address {
  // "https://<oauth_host>/oauth2/authorize?client_id=..&redirect_uri=..
  // &response_type=code&display=oru"; each navigation adds "&state=".
  std::string authorize;
  std::string authorize_path;  // the address up to and including "/oauth2/authorize"
  std::string redirect_uri;
  std::string host;  // the sign-in host's name (its look-up is the network probe)
};

// From oauth_host, app_key and redirect_uri of the installation; none (the
// text names the file and the missing key in `error`) when one is missing.
std::optional<sign_in_address> sign_in_address_from_install(std::string* error = nullptr);
sign_in_address make_sign_in_address(const std::string& oauth_host, const std::string& app_key,
                                     const std::string& redirect_uri);

// Whether a host name resolves; the default looks it up.
using host_resolver = std::function<bool(const std::string& host)>;
bool resolve_host(const std::string& host);

class sign_in_flow {
 public:
  class timers {
   public:
    virtual void set(ui::UINT_PTR id, UINT interval_ms) = 0;
    virtual void kill(ui::UINT_PTR id) = 0;

   protected:
    ~timers() = default;
  };
  // Makes the state one navigation sends; the default draws 128 random bits.
  using state_source = std::function<std::string()>;

  sign_in_flow(sign_in_address address, ui::browser& browser, timers& timers, host_resolver resolve = resolve_host,
               state_source states = {});

  void NavigateAuthorize();
  void OnTimer(ui::UINT_PTR id);
  void NetworkError();
  // The sign-in form was submitted and its answer is awaited.
  void SigningIn();
  // The dialog's messages.
  void OnSignInFailed();
  void OnNoCode();
  void OnLogoutPage();
  // The retry button (states network error and failed only) and the reload link.
  bool OnRetry();
  void OnReload();

  // The sink's: true when `state` is the one the current navigation sent and
  // has not been used; it is used from then on.
  bool TakeState(const std::string& state);
  bool HostResolves() const { return resolve_(address_.host); }

  // Called after every change that shows (state, animation frame).
  std::function<void()> on_repaint;
  // Advances the loading animation.
  std::function<void()> on_animate;

  const sign_in_address& address() const { return address_; }
  ui::browser& browser() { return browser_; }
  explorer_state state() const { return state_; }
  bool page_shown = false;
  bool sign_in_page_reached = false;
  bool response_seen = false;

 private:
  void Repaint() {
    if (on_repaint) on_repaint();
  }
  void Animate() {
    if (on_animate) on_animate();
    Repaint();
  }
  // A new navigation when the host resolves, else the network error.
  void ReloadOrNetworkError();

  sign_in_address address_;
  ui::browser& browser_;
  timers& timers_;
  host_resolver resolve_;
  state_source states_;
  explorer_state state_ = explorer_state::loading;
  std::string current_state_;  // empty once used
};

// The browser's hooks for one sign-in dialog.
class CTestSink {
 public:
  // `dialog` answers the sign-in dialog's window (nullptr when there is none).
  CTestSink(sign_in_flow& flow, std::function<ui::HWND()> dialog);

  // Sets the hooks of the flow's browser.
  void Attach();

  // S_OK lets the request go; S_FALSE refuses it.
  HRESULT BeginningTransaction(const std::string& url);
  // S_OK lets the response load; S_FALSE refuses it.
  HRESULT OnResponse(const std::string& url, int status, const std::string& raw_headers);
  // A link the user clicked that the page may not follow: an http or https
  // address opens in the desktop's browser.
  void OnRefusedLink(const std::string& url);

 private:
  sign_in_flow& flow_;
  std::function<ui::HWND()> dialog_;
};

}  // namespace client
