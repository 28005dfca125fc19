// The service's sign-in pages: the authorization page, its form and the
// log-out page, with sessions kept in a cookie.
#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/fake_cloud/route_util.h"

namespace nimbo_test {

// What the sign-in handlers share; the mutex guards all the fields. The account and password here
// hold until set_sign_in_account replaces them.
struct fake_cloud::sign_in_state {
  std::mutex mutex;
  std::string account = "test_user";
  std::string password = "test_password";
  std::map<std::string, std::string> sessions;  // session id -> account
};

namespace {

// Signing in, the session look-up and signing out all use this name, so the cookie that is set is
// the one found and cleared.
constexpr char SESSION_COOKIE[] = "nimbo_sid";

// The body goes in as it is, so callers must escape any request text they put into it.
api_reply html(int status, const std::string& body) {
  api_reply r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  // Margins as the service's pages have them: the client's view hides them.
  r.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:60px 0 0 120px\">" + body +
           "</body></html>";
  return r;
}

// Letters, digits and "-_.~" stay; every other byte becomes %XX, so "/" gives "%2F" and a UTF-8
// character gives one group per byte. The unsigned char keeps the table index within 0 to 15.
std::string url_encode(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Needed where text stands inside a double-quoted attribute, as the form's action does: the "&"
// between its parameters becomes "&amp;".
std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The authorization request's own values, carried from page to page.
std::string authorize_query(const api_request& r) {
  std::string q = "client_id=" + url_encode(r.param("client_id")) +
                  "&redirect_uri=" + url_encode(r.param("redirect_uri")) +
                  "&response_type=" + url_encode(r.param("response_type"));
  // These two are carried only when the request had them, so that a later page can still tell an
  // absent state from an empty one.
  for (const char* extra : {"display", "state"})
    if (r.has_param(extra)) q += std::string("&") + extra + "=" + url_encode(r.param(extra));
  return q;
}

// Gives the first cookie of that name, or an empty text when there is none.
std::string cookie_value(const api_request& r, const std::string& name) {
  const std::string all = r.header("cookie");
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find(';', pos);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(pos, end - pos);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    // The "=" is part of the comparison, so a longer name such as "nimbo_sid2" does not match.
    if (item.compare(0, name.size() + 1, name + "=") == 0) return item.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

// The form's fields, from the request body only: a sign-in page does not take
// credentials from the address.
httplib::Params form_fields(const api_request& r) {
  httplib::Params fields;
  // Tests the start only, so a "; charset=..." after the type is accepted. A body of another type
  // yields no fields.
  if (r.header("content-type").rfind("application/x-www-form-urlencoded", 0) == 0)
    httplib::detail::parse_query_text(r.body, fields);
  return fields;
}

// A missing field reads the same as an empty one.
std::string field(const httplib::Params& fields, const std::string& name) {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

// The action carries the authorization values in its address, so the POST can check the
// application again and then return to the same request. A wrong password also answers 200, with
// the message above the form.
api_reply form_page(const api_request& r, bool wrong) {
  return html(200, std::string(wrong ? "<p id=\"error\">Wrong account or password</p>" : "") +
                       "<form method=\"post\" action=\"/login.php?" + html_escape(authorize_query(r)) +
                       "\"><input type=\"text\" name=\"account\" autofocus>"
                       "<input type=\"password\" name=\"password\"><input type=\"submit\" value=\"Sign in\"></form>");
}

}  // namespace

void fake_cloud::set_sign_in_account(std::string account, std::string password) {
  // Both values change under one lock, so a sign-in never compares against a mixed pair. Open
  // sessions stay.
  std::lock_guard lock(sign_in_->mutex);
  sign_in_->account = std::move(account);
  sign_in_->password = std::move(password);
}

// Sessions do not expire by themselves: the number grows with each sign-in and falls when a
// log-out names a known session.
int fake_cloud::sign_in_sessions() const {
  std::lock_guard lock(sign_in_->mutex);
  return static_cast<int>(sign_in_->sessions.size());
}

void add_sign_in_routes(fake_cloud& cloud) {
  fake_cloud* c = &cloud;
  // This must run before set_sign_in_account or sign_in_sessions, which use the pointer unchecked.
  // The handlers hold their own share, so the state lives as long as they do.
  cloud.sign_in_ = std::make_shared<fake_cloud::sign_in_state>();
  std::shared_ptr<fake_cloud::sign_in_state> state = cloud.sign_in_;

  // Requests of another application or redirect are refused outright.
  auto known_app = [c](const api_request& r) {
    // Asked for at each request, so the check follows the application set at that time.
    auto app = c->app();
    return r.param("client_id") == app.client_id && r.param("redirect_uri") == app.redirect_uri &&
           r.param("response_type") == "code";
  };
  auto session_of = [state](const api_request& r) {
    // The lock ends with this call, and the handlers call it without holding the mutex, which is
    // not recursive.
    std::lock_guard lock(state->mutex);
    return state->sessions.count(cookie_value(r, SESSION_COOKIE)) != 0;
  };

  // Without a session the page is the sign-in form (still 200, which the
  // network check counts on); with one, a "Refresh" to the redirect with a
  // new code and the request's state.
  cloud.add_route(
      "GET", "/oauth2/authorize",
      [c, known_app, session_of](const api_request& r) {
        if (!known_app(r)) return html(400, "invalid request");
        if (!session_of(r)) return form_page(r, false);
        // known_app has matched the redirect to the registered one, so it is used unescaped. The
        // state is the client's free text and gets encoded, or an "&" in it would start a new
        // parameter.
        std::string target = r.param("redirect_uri") + "?code=" + c->issue_code();
        if (r.has_param("state")) target += "&state=" + url_encode(r.param("state"));
        api_reply reply = html(200, "Signing in");
        reply.headers.emplace_back("Refresh", "0; url=" + target);
        return reply;
      },
      false);
  cloud.add_route(
      "GET", "/login\\.php",
      [known_app](const api_request& r) { return known_app(r) ? form_page(r, false) : html(400, "invalid request"); },
      false);
  cloud.add_route(
      "POST", "/login\\.php",
      [state, known_app](const api_request& r) {
        if (!known_app(r)) return html(400, "invalid request");
        std::string id;
        {
          // Covers both the comparison and the new session, so the account cannot be swapped
          // between them. The block ends before the answer is built, which needs no shared state.
          std::lock_guard lock(state->mutex);
          const auto fields = form_fields(r);
          if (field(fields, "account") != state->account || field(fields, "password") != state->password)
            return form_page(r, true);
          // Each sign-in gets its own id, so several sessions of one account can be open side by
          // side.
          id = random_hex();
          state->sessions[id] = state->account;
        }
        api_reply back;
        // The browser follows with a GET to the authorization page, which now finds the session
        // and hands out the code.
        back.status = 302;
        back.content_type = "text/plain";
        back.headers.emplace_back("Location", "/oauth2/authorize?" + authorize_query(r));
        std::string cookie = std::string(SESSION_COOKIE) + "=" + id + "; Path=/; HttpOnly";
        // Only over HTTPS: a browser would not send a Secure cookie back over plain HTTP, and the
        // sign-in would start over.
        if (r.listener.rfind("https", 0) == 0) cookie += "; Secure";
        back.headers.emplace_back("Set-Cookie", cookie);
        return back;
      },
      false);
  // Ends the session; back to the authorization page when it names one.
  cloud.add_route(
      "GET", "/logout\\.php",
      [state, known_app](const api_request& r) {
        {
          std::lock_guard lock(state->mutex);
          // Without a cookie, or with an unknown id, nothing is erased and the answer is the same.
          state->sessions.erase(cookie_value(r, SESSION_COOKIE));
        }
        api_reply reply = html(200, "Signed out");
        // With valid authorization values the page becomes a redirect, and as the session is gone
        // it leads to the sign-in form.
        if (known_app(r)) {
          reply.status = 302;
          reply.headers.emplace_back("Location", "/oauth2/authorize?" + authorize_query(r));
        }
        // Max-Age=0 makes the browser drop the cookie; the path must equal the one it was set
        // with, or the old cookie would stay.
        reply.headers.emplace_back("Set-Cookie", std::string(SESSION_COOKIE) + "=; Path=/; Max-Age=0");
        return reply;
      },
      false);
}

}  // namespace nimbo_test
