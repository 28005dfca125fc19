/*
 * Runs the OAuth sign-in page in an embedded browser and takes the authorization code out of the
 * server's answer. sign_in_flow holds the page state and the timers that decide between showing
 * the page, retrying and reporting a network error; CTestSink hooks the browser's requests,
 * responses and links and reports back through the flow's flags and methods. The code is read from
 * the Refresh header of the authorize response, so the redirect address itself is never loaded,
 * and it reaches the dialog as a posted message. Attach has to run before the first navigation, or
 * that page's traffic goes unseen.
 */
#include "client/app/sign_in_flow.h"

#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <random>

#include "client/base/parsers.h"
#include "client/base/support.h"
#include "platform/install_config.h"
#include "platform/text.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/shell.h"

namespace client {

namespace {

constexpr char AUTHORIZE_PATH[] = "/oauth2/authorize";

std::string random_state() {
  std::random_device device;
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 4; ++i) {
    uint32_t word = device();
    // Each 32-bit word yields eight hex digits, lowest four bits first (0x1234abcd gives
    // "dcba4321"), so the state has 32 characters.
    for (int j = 0; j < 8; ++j, word >>= 4) s += hex[word & 15];
  }
  return s;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string lower(std::string text) {
  // Changes ASCII letters only and keeps the length, so a position found in the lowered text is
  // valid in the original; refresh_target relies on this.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The value of the header `lower_name` in "Name: value" lines, by any letter
// case (an HTTP/2 answer's names come lower-case); "" when absent.
std::string header_value(const std::string& raw, const std::string& lower_name) {
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t end = raw.find("\r\n", pos);
    if (end == std::string::npos) end = raw.size();
    const std::string line = raw.substr(pos, end - pos);
    pos = end + 2;
    const size_t colon = line.find(':');
    // Lines without a colon, such as the status line "HTTP/1.1 200 OK", are skipped; the first
    // header that matches wins.
    if (colon == std::string::npos || lower(line.substr(0, colon)) != lower_name) continue;
    size_t first = line.find_first_not_of(" \t", colon + 1);
    return first == std::string::npos ? std::string() : line.substr(first);
  }
  return {};
}

// The address of a "Refresh" value ("0; url=<address>"); "" when none.
std::string refresh_target(const std::string& value) {
  const std::string low = lower(value);
  size_t at = low.find("url=");
  if (at == std::string::npos) return {};
  // Cut from the original text, not the lowered copy, because the code and state in the address
  // are case-sensitive. "0; URL='app/cb?code=Ab'" gives app/cb?code=Ab once the quotes are
  // stripped.
  std::string target = value.substr(at + 4);
  while (!target.empty() && (target.front() == ' ' || target.front() == '\'' || target.front() == '"'))
    target.erase(0, 1);
  while (!target.empty() && (target.back() == ' ' || target.back() == '\'' || target.back() == '"')) target.pop_back();
  return target;
}

// `url` is the redirect address itself with a query of its own, not merely
// an address that starts with the same letters.
bool is_redirect(const std::string& url, const std::string& redirect_uri) {
  if (redirect_uri.empty() || url.compare(0, redirect_uri.size(), redirect_uri) != 0) return false;
  if (url.size() == redirect_uri.size()) return true;
  const char next = url[redirect_uri.size()];
  // For the redirect address app/cb, app/cb?code=1 passes and app/cbx does not. A "&" may follow
  // only when the configured address already has a query to extend.
  return next == '?' || next == '#' || (next == '&' && contains(redirect_uri, "?"));
}

// "scheme://host:port" of an address, in lower case and with the port
// always written; "" when it has no host or carries user info before it.
std::string origin_of(const std::string& url) {
  const size_t mark = url.find("://");
  if (mark == std::string::npos || mark == 0) return {};
  const std::string scheme = lower(url.substr(0, mark));
  const size_t start = mark + 3;
  const size_t end = url.find_first_of("/?#", start);
  std::string authority = lower(url.substr(start, end == std::string::npos ? std::string::npos : end - start));
  // Text before "@" can pass for a host name, and browsers read "\" as "/" in web addresses;
  // either would make the host seen here differ from the host contacted.
  if (authority.empty() || authority.find_first_of("@\\") != std::string::npos) return {};
  // host[:port]; a bracketed IPv6 address keeps its colons.
  std::string port;
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  // A colon inside the brackets belongs to the address: "[::1]" has no port, while "[::1]:8443"
  // gives port 8443 and leaves "[::1]".
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    port = authority.substr(colon + 1);
    authority.resize(colon);
  }
  // Filling in the default port makes an https address without a port equal to the same one with
  // ":443".
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return scheme + "://" + authority + ":" + port;
}

bool is_web_address(const std::string& url) {
  // Testing the normalized origin accepts a scheme in any letter case and rejects addresses for
  // which origin_of answers "".
  const std::string origin = origin_of(url);
  return origin.rfind("https://", 0) == 0 || origin.rfind("http://", 0) == 0;
}

}  // namespace

sign_in_address make_sign_in_address(const std::string& oauth_host, const std::string& app_key,
                                     const std::string& redirect_uri) {
  sign_in_address a;
  a.authorize_path = "https://" + oauth_host + AUTHORIZE_PATH;
  // Both values are encoded so that a "&" or "=" in them cannot start another parameter. The state
  // is missing here because NavigateAuthorize appends a new one for each navigation.
  a.authorize = a.authorize_path + "?client_id=" + url_encode(app_key) + "&redirect_uri=" + url_encode(redirect_uri) +
                "&response_type=code&display=oru";
  a.redirect_uri = redirect_uri;
  a.host = oauth_host;
  // host[:port]; a bracketed IPv6 address keeps its colons.
  if (!a.host.empty() && a.host.front() == '[') {
    // The host is kept bare for the name look-up: "[::1]:8443" becomes "::1", and "name:8443"
    // becomes "name".
    size_t end = a.host.find(']');
    a.host = end == std::string::npos ? a.host.substr(1) : a.host.substr(1, end - 1);
  } else if (size_t colon = a.host.rfind(':'); colon != std::string::npos) {
    a.host.resize(colon);
  }
  return a;
}

std::optional<sign_in_address> sign_in_address_from_install(std::string* error) {
  try {
    platform::install_config config = platform::current_install_config();
    return make_sign_in_address(config.required(platform::INSTALL_SECTION, platform::INSTALL_OAUTH_HOST),
                                config.required(platform::INSTALL_SECTION, platform::INSTALL_APP_KEY),
                                config.required(platform::INSTALL_SECTION, platform::INSTALL_REDIRECT_URI));
  } catch (const platform::install_config_error& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

bool resolve_host(const std::string& host) {
  addrinfo hints{};
  // One socket type keeps getaddrinfo from listing each address once per type. The call blocks
  // until the resolver answers, and success shows only that the name resolves, not that the host
  // can be reached.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  freeaddrinfo(found);
  return true;
}

// Browser and timers are held by reference and must outlive the flow. An empty resolver or state
// source is replaced by the built-in one.
sign_in_flow::sign_in_flow(sign_in_address address, ui::browser& browser, timers& timers, host_resolver resolve,
                           state_source states)
    : address_(std::move(address)),
      browser_(browser),
      timers_(timers),
      resolve_(resolve ? std::move(resolve) : host_resolver(resolve_host)),
      states_(states ? std::move(states) : state_source(random_state)) {}

void sign_in_flow::NavigateAuthorize() {
  // Cleared so that the flag speaks for this load alone; OnTimer needs it before it shows the
  // page.
  response_seen = false;
  for (ui::UINT_PTR id = TIMER_READY_STATE; id <= TIMER_NETWORK_RETRY; ++id) timers_.kill(id);
  // Replaces the previous state, so a late answer to an earlier navigation fails in TakeState.
  current_state_ = states_();
  browser_.navigate(address_.authorize + "&state=" + current_state_);
  browser_.hide();
  state_ = explorer_state::loading;
  timers_.set(TIMER_READY_STATE, READY_STATE_MS);
  timers_.set(TIMER_PAGE_LIMIT, PAGE_LIMIT_MS);
  Repaint();
}

void sign_in_flow::NetworkError() {
  sign_in_page_reached = false;
  state_ = explorer_state::network_error;
  browser_.hide();
  // The retry timer takes over from the three timers stopped below; left running, the page limit
  // would report the same failure again.
  timers_.set(TIMER_NETWORK_RETRY, NETWORK_RETRY_MS);
  timers_.kill(TIMER_SIGN_IN_LIMIT);
  timers_.kill(TIMER_READY_STATE);
  timers_.kill(TIMER_PAGE_LIMIT);
  Repaint();
}

void sign_in_flow::SigningIn() {
  timers_.set(TIMER_SIGN_IN_LIMIT, SIGN_IN_LIMIT_MS);
  timers_.set(TIMER_ANIMATION, ANIMATION_MS);
  browser_.hide();
  state_ = explorer_state::signing_in;
  Repaint();
}

void sign_in_flow::ReloadOrNetworkError() {
  if (HostResolves()) {
    page_shown = false;
    state_ = explorer_state::loaded;
    NavigateAuthorize();
  } else {
    NetworkError();
  }
}

void sign_in_flow::OnTimer(ui::UINT_PTR id) {
  switch (id) {
    case TIMER_READY_STATE:
      if (browser_.ready_state() != ui::READYSTATE_COMPLETE) {
        Animate();
        return;
      }
      // A completed load is not proof of success, since a browser may also complete an error page
      // of its own. The host must resolve and a response must have been seen since the last
      // NavigateAuthorize.
      if (HostResolves() && response_seen) {
        timers_.kill(TIMER_READY_STATE);
        timers_.kill(TIMER_NETWORK_RETRY);
        timers_.kill(TIMER_PAGE_LIMIT);
        browser_.show();
        state_ = explorer_state::loaded;
        page_shown = true;
        // The caret goes into the page's first field.
        browser_.focus_first_input();
        Repaint();
      } else {
        NetworkError();
      }
      return;
    case TIMER_ANIMATION: Animate(); return;
    // The limit applies whatever the browser's ready state; showing the page earlier stops this
    // timer.
    case TIMER_PAGE_LIMIT: NetworkError(); return;
    case TIMER_SIGN_IN_LIMIT:
      timers_.kill(TIMER_SIGN_IN_LIMIT);
      timers_.kill(TIMER_ANIMATION);
      browser_.stop();
      sign_in_page_reached = false;
      ReloadOrNetworkError();
      return;
    case TIMER_NETWORK_RETRY:
      // NetworkError leaves response_seen alone, so the automatic retry runs only if some response
      // arrived since the last navigation; otherwise the flow waits for OnRetry or OnReload.
      if (HostResolves() && response_seen) {
        Repaint();
        timers_.kill(TIMER_NETWORK_RETRY);
        NavigateAuthorize();
      }
      return;
    default: return;
  }
}

// Unlike NetworkError this starts no retry timer: the failed state stays until a caller starts
// again, for instance through OnRetry.
void sign_in_flow::OnSignInFailed() {
  sign_in_page_reached = false;
  state_ = explorer_state::failed;
  browser_.stop();
  browser_.hide();
  timers_.kill(TIMER_SIGN_IN_LIMIT);
  timers_.kill(TIMER_READY_STATE);
  timers_.kill(TIMER_PAGE_LIMIT);
  Repaint();
}

void sign_in_flow::OnNoCode() {
  timers_.kill(TIMER_SIGN_IN_LIMIT);
  timers_.kill(TIMER_ANIMATION);
  browser_.stop();
  sign_in_page_reached = false;
  ReloadOrNetworkError();
}

void sign_in_flow::OnLogoutPage() {
  // The browser is already loading a page of its own accord, so only the display and the timers
  // start over; there is no navigation, and the current state stays valid.
  for (ui::UINT_PTR id = TIMER_READY_STATE; id <= TIMER_NETWORK_RETRY; ++id) timers_.kill(id);
  browser_.hide();
  state_ = explorer_state::loading;
  timers_.set(TIMER_READY_STATE, READY_STATE_MS);
  timers_.set(TIMER_PAGE_LIMIT, PAGE_LIMIT_MS);
  Repaint();
}

bool sign_in_flow::OnRetry() {
  // In other states a load or sign-in may be under way, and restarting would discard it along with
  // its state.
  if (state_ != explorer_state::network_error && state_ != explorer_state::failed) return false;
  timers_.kill(TIMER_SIGN_IN_LIMIT);
  timers_.kill(TIMER_ANIMATION);
  browser_.stop();
  sign_in_page_reached = false;
  page_shown = false;
  state_ = explorer_state::loaded;
  NavigateAuthorize();
  return true;
}

void sign_in_flow::OnReload() {
  timers_.kill(TIMER_NETWORK_RETRY);
  Repaint();
  NavigateAuthorize();
}

bool sign_in_flow::TakeState(const std::string& state) {
  // The empty check keeps an answer without a state from matching when none is pending. A mismatch
  // leaves the pending state in place, while a match uses it up, so the same answer cannot be
  // taken twice.
  if (current_state_.empty() || state != current_state_) return false;
  current_state_.clear();
  return true;
}

CTestSink::CTestSink(sign_in_flow& flow, std::function<ui::HWND()> dialog) : flow_(flow), dialog_(std::move(dialog)) {}

void CTestSink::Attach() {
  // The hooks capture this object, so it must live as long as the browser may call them. They
  // compare with S_OK because S_FALSE, the refusal, is also a success code.
  flow_.browser().set_request_hook([this](const std::string& url) { return BeginningTransaction(url) == S_OK; });
  flow_.browser().set_response_hook([this](const std::string& url, int status, const std::string& headers) {
    return OnResponse(url, status, headers) == S_OK;
  });
  flow_.browser().set_link_hook([this](const std::string& url) { OnRefusedLink(url); });
}

void CTestSink::OnRefusedLink(const std::string& url) {
  // The desktop's browser shows its address; the redirect address is for the
  // code alone.
  if (is_redirect(url, flow_.address().redirect_uri) || !is_web_address(url)) return;
  ui::shell_open(platform::utf8_to_utf16(url));
}

HRESULT CTestSink::BeginningTransaction(const std::string& url) {
  const ui::HWND dialog = dialog_();
  // The redirect address is where the code would leak to: never loaded.
  if (is_redirect(url, flow_.address().redirect_uri)) return S_FALSE;
  // The page has no address bar: it stays on the sign-in host, over https.
  if (origin_of(url) != origin_of(flow_.address().authorize_path)) return S_FALSE;
  if (contains(url, "/logout.php?")) {
    if (dialog) ui::post_message(dialog, WM_SIGNIN_LOGOUT_PAGE, 0, 0);
  } else if (contains(url, "/login.php?") && !contains(url, "/prlogin.php?")) {
    if (flow_.HostResolves()) {
      // Remembered so that a later request for the authorize address can be told from the first
      // one, which comes before the login page.
      flow_.sign_in_page_reached = true;
    } else if (dialog) {
      flow_.NetworkError();
      return S_FALSE;
    }
  }
  // An authorize request after the login page means the user has submitted it, so the page gives
  // way to the signing-in display and its time limit.
  if (url.compare(0, flow_.address().authorize_path.size(), flow_.address().authorize_path) == 0 && dialog &&
      flow_.sign_in_page_reached)
    flow_.SigningIn();
  return S_OK;
}

HRESULT CTestSink::OnResponse(const std::string& url, int status, const std::string& raw_headers) {
  const ui::HWND dialog = dialog_();
  if (dialog) flow_.response_seen = true;
  const std::string& path = flow_.address().authorize_path;
  // Only the start is compared, since the real address carries the query; other responses pass
  // through unread.
  if (url.compare(0, path.size(), path) != 0) return S_OK;
  const std::string target = refresh_target(header_value(raw_headers, "refresh"));
  if (!is_redirect(target, flow_.address().redirect_uri)) return S_OK;
  // From here the answer goes to the redirect address: it is not loaded.
  url_query query(target);
  // The state is checked and used up before the code is looked at, so an answer without a code
  // also needs a new navigation, which OnNoCode starts if the host resolves.
  if (!flow_.TakeState(query.get("state"))) return S_FALSE;
  const std::string code = query.get("code");
  if (code.empty()) {
    if (dialog) ui::post_message(dialog, WM_OAUTH_NO_CODE, 0, 0);
    return S_FALSE;
  }
  if (dialog) {
    auto text = std::make_unique<std::u16string>(platform::utf8_to_utf16(code));
    // The message carries a raw pointer. Once it is posted the receiver owns the string and must
    // free it; if posting fails, the unique_ptr still does.
    if (ui::post_message(dialog, WM_OAUTH_CODE, 0, reinterpret_cast<ui::LPARAM>(text.get()))) text.release();
  }
  return S_FALSE;
}

}  // namespace client
