#include "tests/support/fake_cloud/fake_cloud.h"

#include <httplib.h>
#include <json/reader.h>
#include <json/writer.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/fake_cloud/route_util.h"
#include "tests/support/fake_cloud/test_ca.h"

namespace nimbo_test {

namespace fs = std::filesystem;

// A missing parameter and an empty one both give an empty text; has_param tells them apart.
std::string api_request::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

bool api_request::has_param(const std::string& name) const { return params.count(name) != 0; }

// make_request stores header names through lower(), so pass the name in that form.
std::string api_request::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

api_reply api_reply::json(const Json::Value& value, int status) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  api_reply r;
  r.status = status;
  r.body = Json::writeString(builder, value);
  return r;
}

api_reply api_reply::error(int status, int error_code, int error_detail_code, const std::string& text) {
  Json::Value v(Json::objectValue);
  v["error_code"] = error_code;
  v["error_detail_code"] = error_detail_code;
  v["error"] = text;
  return json(v, status);
}

// The ranged mark lets write_reply honour a Range header and apply the short, extra and gzip
// faults; replies without it skip those steps.
api_reply api_reply::file(std::string bytes) {
  api_reply r;
  r.body = std::move(bytes);
  r.content_type = "application/octet-stream";
  r.ranged = true;
  return r;
}

namespace {

// A single "bytes=first-last", "bytes=first-" or "bytes=-suffix" range of a
// body of `size` bytes; a last position beyond the end (the all-ones open end
// included) reads to the end. False when the text is no single range.
bool parse_range(const std::string& text, uint64_t size, uint64_t& first, uint64_t& last) {
  static const std::regex re(R"(\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*)");
  std::smatch m;
  if (!std::regex_match(text, m, re) || (m[1].length() == 0 && m[2].length() == 0)) return false;
  // Nineteen digits still fit in 64 bits, so stoull cannot overflow here.
  auto number = [](const std::string& digits) {
    // Twenty digits and more saturate; they all mean "to the end".
    return digits.size() > 19 ? ~uint64_t{0} : std::stoull(digits);
  };
  // "bytes=-500" of a 2000 byte body gives 1500 to 1999, and a suffix longer than the body gives
  // all of it. "bytes=-0" sets first to size, which write_reply answers with 416.
  if (m[1].length() == 0) {
    uint64_t suffix = number(m[2]);
    first = suffix >= size ? 0 : size - suffix;
    last = size == 0 ? 0 : size - 1;
    return true;
  }
  first = number(m[1]);
  last = m[2].length() == 0 ? ~uint64_t{0} : number(m[2]);
  // A reversed range counts as unreadable, and write_reply then sends the whole body with status
  // 200.
  if (last < first) return false;
  // Only the end is clamped. A first position past the body is still returned as a range, so the
  // caller must compare it with size before cutting.
  if (size > 0 && last >= size) last = size - 1;
  return true;
}


// The server lives on the heap, so its address stays the same when a listener is moved into or out
// of the list while its thread runs.
struct listener {
  std::string name;
  std::unique_ptr<httplib::Server> server;
  uint16_t port = 0;
  std::thread thread;
};

struct route {
  std::string method;
  // Has to match the whole path; its capture groups become the request's groups.
  std::regex pattern;
  api_handler handler;
  bool needs_token;
};

}  // namespace

struct fake_cloud::impl {
  fake_cloud_options options;
  fs::path files;
  fs::path certs;
  fs::path ca_file;
  test_ca ca;

  // Mutable so that const getters can lock it too.
  mutable std::mutex mutex;
  std::condition_variable wake;  // ends delays and throttle pauses at stop
  // Set by stop() and never cleared, so any later pause returns at once.
  bool stopping = false;
  std::vector<listener> listeners;
  std::vector<route> routes;
  std::map<std::string, bool> tokens;  // issued token -> expired
  std::map<std::string, bool> codes;   // issued authorization code -> used
  app_config app{"test_app_key", "test_app_secret", "http://127.0.0.1/nimbo_callback", 3600};
  int token_requests = 0;
  int token_refusals = 0;
  std::vector<api_request> log;
  int redirect_hops = 0;
  std::map<std::string, std::string> shared;   // normal path -> link reference
  std::map<std::string, Json::Value> deleted;  // normal path -> entry as deleted
  std::map<std::string, multipart_upload> uploads;  // open multipart uploads by id
  std::vector<direct_message> messages;

  // Answers the next `count` requests whose path starts with `prefix`; an empty prefix fits every
  // path. Used-up entries stay in the list with count 0 and are passed over.
  struct failure {
    int count;
    int status;
    std::string body;
    std::string prefix;
  };
  std::vector<failure> failures;
  struct lost_answers {
    int count;
    std::string prefix;
  };
  std::vector<lost_answers> lost;
  std::map<std::string, uint16_t> kept_ports;  // listener name -> port of the last run
  std::chrono::milliseconds delay{0};
  uint64_t cut_bytes = 0;
  int cut_count = 0;
  int ignore_range_count = 0;
  uint64_t short_bytes = 0;
  int short_count = 0;
  // When true the shortened body goes out with its own length; when false it is sent chunked, so
  // the client is told no length.
  bool short_announced = false;
  // Limits the short body fault to 206 replies, leaving whole downloads alone.
  bool short_partial_only = false;
  uint64_t extra_bytes = 0;
  int extra_count = 0;
  int gzip_count = 0;
  // Bytes per second; 0 means no limit.
  uint64_t throttle = 0;

  explicit impl(fake_cloud_options opts) : options(std::move(opts)) {
    // Reads options, since opts has been moved from by now.
    files = options.folder / "files";
    certs = options.folder / "certs";
    fs::create_directories(files);
    fs::create_directories(certs);
    ca_file = certs / "ca.pem";
    ca.write_cert(ca_file);
  }

  // Binds a port, starts the serving thread and then enters the listener in the list, so port_of
  // gives 0 until the server is running. Throws when the server is not valid or no port can be
  // bound.
  uint16_t start_listener(const std::string& name, std::unique_ptr<httplib::Server> server) {
    if (!server->is_valid()) throw std::runtime_error("fake cloud: listener " + name + " is not valid");
    setup(*server, name);
    // Not the library's SO_REUSEPORT: a port another program listens on
    // must count as taken.
    server->set_socket_options([](int sock) {
      // Lets a kept port be bound again soon after a restart, while old connections to it still
      // linger in the system.
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    int port = 0;
    auto kept = kept_ports.find(name);
    // The last run's port is tried first, so addresses a client has stored go on working; if it is
    // taken, any free port will do.
    if (kept != kept_ports.end() && server->bind_to_port("127.0.0.1", kept->second)) port = kept->second;
    if (port <= 0) port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("fake cloud: cannot bind " + name);
    listener l{name, std::move(server), static_cast<uint16_t>(port), {}};
    // Taken before l is moved into the list; the thread needs a pointer that outlives this local.
    httplib::Server* s = l.server.get();
    l.thread = std::thread([s] { s->listen_after_bind(); });
    // A stop before the loop runs would be missed and leave it in accept().
    while (!s->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(mutex);
    listeners.push_back(std::move(l));
    return static_cast<uint16_t>(port);
  }

  uint16_t start_https(const std::string& name, const std::vector<std::string>& names) {
    issued_cert cert = ca.issue(names);
    cert.write(certs / (name + ".pem"), certs / (name + ".key"));
    // OpenSSL counts references to the certificate and key, so the server keeps them after the
    // local cert is gone.
    return start_listener(name, std::make_unique<httplib::SSLServer>(cert.cert.get(), cert.key.get()));
  }

  // Gives 0 for an unknown name, and for all names after stop(), which empties the list.
  uint16_t port_of(const std::string& name) const {
    std::lock_guard lock(mutex);
    for (const auto& l : listeners)
      if (l.name == name) return l.port;
    return 0;
  }

  // Takes the list out under the lock but stops and joins without it: a handler still running
  // needs the mutex to finish, so joining while holding it would deadlock. A second call finds an
  // empty list, which lets the destructor follow an explicit stop().
  void stop() {
    std::vector<listener> all;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      all.swap(listeners);
    }
    // Must come after stopping is set, or a woken pause would go back to sleep.
    wake.notify_all();
    // All servers are told to stop before the first join, so they wind down side by side.
    for (auto& l : all) l.server->stop();
    for (auto& l : all)
      if (l.thread.joinable()) l.thread.join();
  }

  // Waits for `d` unless the service stops first.
  void pause(std::chrono::milliseconds d) {
    // The wait releases the mutex while it sleeps. The caller must not hold it already.
    std::unique_lock lock(mutex);
    wake.wait_for(lock, d, [this] { return stopping; });
  }

  void setup(httplib::Server& server, const std::string& name) {
    // In seconds; an idle connection gives its worker thread back soon.
    server.set_keep_alive_timeout(1);
    // Small answers go out at once instead of waiting for the peer's ack.
    server.set_tcp_nodelay(true);
    // Ranges are answered by the service itself, so the library must not cut
    // the body a second time.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
      // The Range header itself stays in the request, where write_reply reads it. Unhandled lets
      // the normal routing go on.
      const_cast<httplib::Request&>(req).ranges.clear();
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Holds name by value, because the handler is called long after setup has returned.
    auto handle = [this, name](const httplib::Request& req, httplib::Response& res) { dispatch(name, req, res); };
    server.Get(".*", handle);
    // Posts are read here rather than by the library, which refuses a form
    // body above 8 KiB (a multipart complete of a large file sends more).
    server.Post(".*", [this, name](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
      // The request is const, so the body and form fields are gathered in a copy that dispatch
      // then receives.
      httplib::Request whole = req;
      if (req.is_multipart_form_data()) {
        std::vector<httplib::MultipartFormData> parts;
        reader(
            [&](const httplib::MultipartFormData& part) {
              parts.push_back(part);
              return true;
            },
            [&](const char* data, size_t length) {
              // Content arrives in pieces after its part's head, so it belongs to the part added
              // last.
              if (!parts.empty()) parts.back().content.append(data, length);
              return true;
            });
        for (auto& part : parts) whole.files.emplace(part.name, part);
      } else {
        reader([&](const char* data, size_t length) {
          whole.body.append(data, length);
          return true;
        });
        // Compares only the start, since a charset may follow the type.
        if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
          httplib::detail::parse_query_text(whole.body, whole.params);
      }
      dispatch(name, whole, res);
    });
    server.Put(".*", handle);
    server.Delete(".*", handle);
    // The library refuses a range it cannot read (an end past 2^63, as in the
    // all-ones open end) before any route runs; such a GET is answered here.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([handle](const httplib::Request& req, httplib::Response& res) {
          // A 416 from write_reply carries Content-Range and is left as it is; one without it came
          // from the library before a route ran.
          if (res.status != 416 || req.method != "GET" || res.has_header("Content-Range") || !req.has_header("Range"))
            return httplib::Server::HandlerResponse::Unhandled;
          // The library's value for a status not set yet, so the handler starts as it would on a
          // fresh response.
          res.status = -1;
          handle(req, res);
          return httplib::Server::HandlerResponse::Handled;
        }));
  }

  api_request make_request(const std::string& name, const httplib::Request& req) const {
    api_request r;
    r.listener = name;
    r.method = req.method;
    // Trailing slashes go, so "/a/b/" finds the route for "/a/b"; the root stays "/".
    r.path = req.path;
    while (r.path.size() > 1 && r.path.back() == '/') r.path.pop_back();
    for (const auto& [k, v] : req.params) r.params.emplace(k, v);
    // Uploaded form parts become parameters under their field names, so handlers read both kinds
    // in the same way.
    for (const auto& [k, f] : req.files) r.params.emplace(k, f.content);
    // A repeated header keeps the value read last.
    for (const auto& [k, v] : req.headers) r.headers[lower(k)] = v;
    r.body = req.body;
    return r;
  }

  // Choices that need shared state are made under the lock and copied out. The delay, the token
  // check and the handler come after its release, because they may take the mutex themselves or
  // last long.
  void dispatch(const std::string& name, const httplib::Request& req, httplib::Response& res) {
    api_request r = make_request(name, req);
    std::optional<api_reply> reply;
    std::chrono::milliseconds wait{0};
    bool chosen = false;
    bool lose = false;
    api_handler handler;
    bool needs_token = false;
    {
      std::lock_guard lock(mutex);
      // Logged before any choice, so failed and unrouted requests appear too. The logged copy has
      // no groups, as these are filled in below.
      log.push_back(r);
      wait = delay;
      // Chosen apart from the failures: the handler still runs and its changes remain, and just
      // the answer is lost.
      for (auto& l : lost) {
        if (l.count > 0 && r.path.compare(0, l.prefix.size(), l.prefix) == 0) {
          --l.count;
          lose = true;
          break;
        }
      }
      for (auto& f : failures) {
        if (f.count > 0 && r.path.compare(0, f.prefix.size(), f.prefix) == 0) {
          --f.count;
          // Once a reply is set, the route search, the token check and the handler are all
          // skipped.
          reply = api_reply{};
          reply->status = f.status;
          reply->body = f.body;
          break;
        }
      }
      // Searches from the newest route to the oldest, so a route added later replaces an earlier
      // one for the same method and path.
      for (auto it = routes.rbegin(); !reply && it != routes.rend(); ++it) {
        std::smatch m;
        if (it->method == r.method && std::regex_match(r.path, m, it->pattern)) {
          // Match 0 is the whole path, so the groups start at 1.
          for (size_t i = 1; i < m.size(); ++i) r.groups.push_back(m[i].str());
          chosen = true;
          handler = it->handler;
          needs_token = it->needs_token;
          break;
        }
      }
    }
    // The delay also holds back scripted failures and unknown paths.
    if (wait.count() > 0) pause(wait);
    if (!reply && !chosen) reply = api_reply::error(404, 404, 40400, "no such API");
    if (!reply && needs_token) reply = check_token(r.param("access_token"));
    if (!reply) {
      // An exception in a handler becomes a 500 answer with its text, instead of leaving dispatch.
      try {
        reply = handler(r);
      } catch (const std::exception& e) {
        reply = api_reply::error(500, 500, 50000, e.what());
      }
    }
    if (lose) {
      // The status line goes out, the body never does.
      res.status = reply->status;
      // At least one byte is announced, so the client waits for a body even when the reply's is
      // empty. The provider's false then ends the connection.
      res.set_content_provider(std::max<size_t>(1, reply->body.size()), reply->content_type.c_str(),
                               [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    write_reply(req, res, std::move(*reply));
  }

  // Gives the refusal to send, or nothing when the token is good. Unknown and expired tokens both
  // get 401 and differ in the detail code.
  std::optional<api_reply> check_token(const std::string& token) const {
    std::lock_guard lock(mutex);
    auto it = tokens.find(token);
    if (it == tokens.end()) return api_reply::error(401, 401, DETAIL_TOKEN_INVALID, "invalid access token");
    if (it->second) return api_reply::error(401, 401, DETAIL_TOKEN_EXPIRED, "access token expired");
    return std::nullopt;
  }

  // The order of steps matters: the range is cut first, the short, extra and gzip faults then
  // alter that slice, and cutting or throttling at last governs how it is sent.
  void write_reply(const httplib::Request& req, httplib::Response& res, api_reply reply) {
    bool honour_range = reply.ranged && reply.status == 200 && req.has_header("Range");
    if (honour_range) {
      std::lock_guard lock(mutex);
      // Uses up a count only when a range would have been honoured, so other requests leave the
      // setting armed.
      if (ignore_range_count > 0) {
        --ignore_range_count;
        honour_range = false;
      }
    }
    if (honour_range) {
      uint64_t first = 0, last = 0, size = reply.body.size();
      if (parse_range(req.get_header_value("Range"), size, first, last)) {
        // Tested before the substr below, which would throw for a start past the end. An empty
        // body lands here for every range, as 0 >= 0.
        if (first >= size) {
          reply.status = 416;
          reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
          reply.body.clear();
        } else {
          // For "bytes=100-199" of a 1000 byte body the header says "bytes 100-199/1000" and 100
          // bytes are kept. The total is the size from before the cut.
          reply.status = 206;
          reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                          "/" + std::to_string(size));
          reply.body = reply.body.substr(first, last - first + 1);
        }
      }
    }
    bool chunked = false;
    // Errors and 416 answers are left out, so they use up none of the counts.
    if (reply.ranged && (reply.status == 200 || reply.status == 206)) {
      std::lock_guard lock(mutex);
      if (short_count > 0 && (reply.status == 206 || !short_partial_only)) {
        --short_count;
        // Content-Range is already written and still names the full range: with short_bytes 10, a
        // slice of 100 bytes goes out as 10 under the header for 100. The min keeps resize from
        // making a body longer.
        reply.body.resize(std::min<uint64_t>(short_bytes, reply.body.size()));
        chunked = !short_announced;
      }
      // Comes after shortening, so with both faults armed the extra bytes follow the shortened
      // body.
      if (extra_count > 0) {
        --extra_count;
        reply.body.append(extra_bytes, 'x');
      }
      // Packs the bytes as the faults above left them, while Content-Range goes on counting
      // unpacked ones.
      if (gzip_count > 0) {
        --gzip_count;
        std::string packed;
        httplib::detail::gzip_compressor().compress(reply.body.data(), reply.body.size(), true,
                                                    [&](const char* data, size_t n) {
                                                      packed.append(data, n);
                                                      return true;
                                                    });
        reply.body = std::move(packed);
        reply.headers.emplace_back("Content-Encoding", "gzip");
      }
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (chunked) {
      // Shared, because the library copies the provider and calls it after this method has
      // returned.
      auto body = std::make_shared<std::string>(std::move(reply.body));
      res.set_chunked_content_provider(reply.content_type.c_str(), [body](size_t offset, httplib::DataSink& sink) {
        // The first call writes the whole body; the next one starts at its end and closes the
        // chunked stream.
        if (offset < body->size()) sink.write(body->data() + offset, body->size() - offset);
        else sink.done();
        return true;
      });
      // Leaves before the cut and throttle settings are looked at, so a chunked reply is neither
      // cut nor slowed and uses up no cut.
      return;
    }
    // Optional, because a cut after 0 bytes is a real setting: the connection drops before the
    // first body byte.
    std::optional<uint64_t> cut;
    uint64_t rate = 0;
    {
      std::lock_guard lock(mutex);
      // An empty body has nothing to cut and leaves the count for a later reply.
      if (cut_count > 0 && !reply.body.empty()) {
        --cut_count;
        cut = cut_bytes;
      }
      rate = throttle;
    }
    if (!cut && rate == 0) {
      res.set_content(reply.body, reply.content_type.c_str());
      return;
    }
    auto body = std::make_shared<std::string>(std::move(reply.body));
    // A cut point at or past the body's end leaves limit at the full size, and the reply then
    // arrives whole.
    size_t limit = cut ? static_cast<size_t>(std::min<uint64_t>(*cut, body->size())) : body->size();
    // Ten pieces a second: a rate of 50000 sends 5000 bytes and then pauses 100 ms. The minimum of
    // one byte keeps rates below 10 moving.
    size_t chunk = rate == 0 ? body->size() : static_cast<size_t>(std::max<uint64_t>(1, rate / 10));
    // Announces the full size even when a cut is due, so the client can tell that the body ended
    // early.
    res.set_content_provider(body->size(), reply.content_type.c_str(),
                             [this, body, limit, chunk, rate](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (offset >= limit) return false;  // drops the connection
                               size_t n = std::min({length, chunk, limit - offset});
                               if (!sink.write(body->data() + offset, n)) return false;
                               // Uses pause rather than a plain sleep, so stop() need not wait for
                               // a slow download.
                               if (rate != 0) pause(std::chrono::milliseconds(100));
                               return true;
                             });
  }
};

fake_cloud::fake_cloud(fake_cloud_options options) : impl_(std::make_unique<impl>(std::move(options))) {
  const fs::path& folder = impl_->options.folder;
  if (impl_->options.keep_state) {
    std::ifstream kept(folder / "tokens.txt");
    // Kept tokens come back as not expired, even if they had been expired in the last run.
    for (std::string token; std::getline(kept, token);)
      if (!token.empty()) impl_->tokens[token] = false;
    std::ifstream ports(folder / "ports.txt");
    for (std::string line; std::getline(ports, line);) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      // stoi throws on text that is no number or is too large; such a line is dropped and the
      // others still count.
      try {
        int port = std::stoi(line.substr(eq + 1));
        if (port > 0 && port < 65536) impl_->kept_ports[line.substr(0, eq)] = static_cast<uint16_t>(port);
      } catch (const std::exception&) {
      }
    }
    load_uploads();
  }
  // dispatch searches backwards, so where two of these sets match the same request, the later one
  // answers.
  add_api_routes(*this);
  add_share_routes(*this);
  add_query_routes(*this);
  add_diagnosis_routes(*this);
  add_sign_in_routes(*this);
  try {
    impl_->start_listener("http", std::make_unique<httplib::Server>());
    impl_->start_listener("storage", std::make_unique<httplib::Server>());
    impl_->start_listener("diagnosis", std::make_unique<httplib::Server>());
    impl_->start_https("https", impl_->options.cert_names);
    impl_->start_https("storage-https", impl_->options.cert_names);
  } catch (...) {
    // A constructor that throws gets no destructor call, and destroying a thread that was not
    // joined ends the process, so the listeners started so far are stopped here.
    impl_->stop();
    throw;
  }
  if (impl_->options.keep_state) {
    // Written once all five are bound, so a listener that had to move is kept with its new port.
    // Listeners added later are not written.
    std::ofstream ports(folder / "ports.txt", std::ios::trunc);
    for (const char* name : {"http", "storage", "diagnosis", "https", "storage-https"})
      ports << name << "=" << impl_->port_of(name) << "\n";
  }
}

fake_cloud::~fake_cloud() { impl_->stop(); }

void fake_cloud::stop() { impl_->stop(); }

uint16_t fake_cloud::http_port() const { return impl_->port_of("http"); }
uint16_t fake_cloud::https_port() const { return impl_->port_of("https"); }
uint16_t fake_cloud::storage_port() const { return impl_->port_of("storage"); }
uint16_t fake_cloud::storage_https_port() const { return impl_->port_of("storage-https"); }
uint16_t fake_cloud::diagnosis_port() const { return impl_->port_of("diagnosis"); }
std::string fake_cloud::http_host() const { return "127.0.0.1:" + std::to_string(http_port()); }
std::string fake_cloud::https_host() const { return "127.0.0.1:" + std::to_string(https_port()); }
std::string fake_cloud::storage_host() const { return "127.0.0.1:" + std::to_string(storage_port()); }
std::string fake_cloud::storage_https_host() const {
  return "127.0.0.1:" + std::to_string(storage_https_port());
}
std::string fake_cloud::diagnosis_host() const { return "127.0.0.1:" + std::to_string(diagnosis_port()); }
const fs::path& fake_cloud::ca_file() const { return impl_->ca_file; }

uint16_t fake_cloud::add_https_listener(const std::vector<std::string>& cert_names) {
  std::string name;
  {
    std::lock_guard lock(impl_->mutex);
    // Five listeners run after construction, so the first added one is "https-5". The lock ends
    // with this block because start_https takes it again.
    name = "https-" + std::to_string(impl_->listeners.size());
  }
  return impl_->start_https(name, cert_names);
}

const fs::path& fake_cloud::files_folder() const { return impl_->files; }

// Joins the path name by name under the files folder. Empty names are skipped, so "//a//b/" gives
// files/a/b and "/" gives the folder itself; "." and "..", a backslash or a zero byte in a name
// give no path at all.
std::optional<fs::path> fake_cloud::local_path(const std::string& cloud_path) const {
  fs::path out = impl_->files;
  std::stringstream names(cloud_path);
  std::string name;
  while (std::getline(names, name, '/')) {
    if (name.empty()) continue;
    if (name == "." || name == ".." || name.find('\0') != std::string::npos || name.find('\\') != std::string::npos)
      return std::nullopt;
    out /= name;
  }
  return out;
}

void fake_cloud::put_file(const std::string& cloud_path, const std::string& bytes) {
  auto p = local_path(cloud_path);
  // A path such as "/" stands for the files folder itself, which cannot be written as a file.
  if (!p || *p == impl_->files) throw std::invalid_argument("fake cloud: bad file path " + cloud_path);
  fs::create_directories(p->parent_path());
  std::ofstream(*p, std::ios::binary | std::ios::trunc) << bytes;
}

std::optional<std::string> fake_cloud::read_file(const std::string& cloud_path) const {
  auto p = local_path(cloud_path);
  std::error_code ec;
  // With the error code, a failed check counts as no file instead of throwing. Folders give
  // nothing either.
  if (!p || !fs::is_regular_file(*p, ec)) return std::nullopt;
  std::ifstream in(*p, std::ios::binary);
  if (!in) return std::nullopt;
  // One read of the whole size: large files (benchmarks) load quickly. The
  // size is taken from the open stream, as a request may remove the file
  // between the check and the open.
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  in.seekg(0, std::ios::beg);
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Keeps only what was read, should the file have shrunk since its size was taken.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

void fake_cloud::put_many_files(const std::string& folder, int count, size_t bytes_each) {
  auto dir = local_path(folder);
  if (!dir) throw std::invalid_argument("fake cloud: bad folder " + folder);
  fs::create_directories(*dir);
  // All numbers get the width of the largest, at least five digits, so names sort in number order:
  // a count of 20 gives file_00000.txt to file_00019.txt, and 100001 files need six digits.
  size_t width = std::max<size_t>(5, std::to_string(count > 0 ? count - 1 : 0).size());
  for (int i = 0; i < count; ++i) {
    std::string number = std::to_string(i);
    number.insert(0, width - number.size(), '0');
    // The number leads the contents, so digests differ from file to file.
    std::string bytes = number;
    // Pads or cuts to the size asked for: number 00012 at 8 bytes is "00012xxx". Contents are sure
    // to differ only if bytes_each is at least the number's width.
    bytes.resize(bytes_each, 'x');
    std::ofstream(*dir / ("file_" + number + ".txt"), std::ios::binary | std::ios::trunc) << bytes;
  }
}

// An empty reference removes the link, in line with shared_ref, which gives an empty text for a
// path without one.
void fake_cloud::set_shared(const std::string& cloud_path, const std::string& ref) {
  std::lock_guard lock(impl_->mutex);
  if (ref.empty())
    impl_->shared.erase(normal_path(cloud_path));
  else
    impl_->shared[normal_path(cloud_path)] = ref;
}

std::string fake_cloud::shared_ref(const std::string& cloud_path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->shared.find(normal_path(cloud_path));
  return it == impl_->shared.end() ? std::string() : it->second;
}

std::vector<fake_cloud::direct_message> fake_cloud::direct_messages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->messages;
}

void fake_cloud::keep_direct_message(direct_message message) {
  std::lock_guard lock(impl_->mutex);
  impl_->messages.push_back(std::move(message));
}

void fake_cloud::record_deleted(const Json::Value& entry) {
  std::lock_guard lock(impl_->mutex);
  // Deleting the same path again replaces the entry kept before.
  impl_->deleted[normal_path(entry["path"].asString())] = entry;
}

std::vector<Json::Value> fake_cloud::deleted_children(const std::string& folder) const {
  std::string parent = normal_path(folder);
  std::vector<Json::Value> out;
  std::lock_guard lock(impl_->mutex);
  for (const auto& [path, e] : impl_->deleted) {
    // Finds direct children only: "/a/b/c" belongs to "/a/b" and not to "/a". A slash at position
    // 0 means the parent is the root.
    size_t slash = path.rfind('/');
    std::string its_parent = slash == 0 ? "/" : path.substr(0, slash);
    if (its_parent == parent) out.push_back(e);
  }
  return out;
}

std::string fake_cloud::issue_token() {
  std::string token = random_hex();
  std::lock_guard lock(impl_->mutex);
  impl_->tokens[token] = false;
  // Appended under the lock, so lines from two threads cannot mix; the temporary stream closes at
  // once and leaves the token on disk.
  if (impl_->options.keep_state) std::ofstream(impl_->options.folder / "tokens.txt", std::ios::app) << token << "\n";
  return token;
}

// Changes the tokens issued so far; later ones start as not expired. Passing false makes expired
// tokens good again.
void fake_cloud::expire_tokens(bool expired) {
  std::lock_guard lock(impl_->mutex);
  for (auto& [token, is_expired] : impl_->tokens) is_expired = expired;
}

// True for expired tokens as well, unlike token_accepted.
bool fake_cloud::token_known(const std::string& token) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tokens.count(token) != 0;
}

bool fake_cloud::token_accepted(const std::string& token) const { return !impl_->check_token(token).has_value(); }

void fake_cloud::set_app(std::string client_id, std::string client_secret, std::string redirect_uri) {
  std::lock_guard lock(impl_->mutex);
  impl_->app.client_id = std::move(client_id);
  impl_->app.client_secret = std::move(client_secret);
  impl_->app.redirect_uri = std::move(redirect_uri);
}

std::string fake_cloud::issue_code() {
  std::string code = random_hex();
  std::lock_guard lock(impl_->mutex);
  impl_->codes[code] = false;
  return code;
}

void fake_cloud::set_expires_in(int64_t seconds) {
  std::lock_guard lock(impl_->mutex);
  impl_->app.expires_in = seconds;
}

int fake_cloud::token_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->token_requests;
}

int fake_cloud::token_refusals() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->token_refusals;
}

fake_cloud::app_config fake_cloud::app() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->app;
}

// Looks up and marks the code under one lock, so two requests with the same code cannot both
// succeed. Unknown and used codes give the same false.
bool fake_cloud::use_code(const std::string& code) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->codes.find(code);
  if (it == impl_->codes.end() || it->second) return false;
  it->second = true;
  return true;
}

// A refused request counts in both numbers.
void fake_cloud::count_token_request(bool refused) {
  std::lock_guard lock(impl_->mutex);
  ++impl_->token_requests;
  if (refused) ++impl_->token_refusals;
}

// Adds to the earlier failures instead of replacing them; where several fit a path, the oldest
// with a count left is used first.
void fake_cloud::fail_next(int count, int status, std::string body, std::string path_prefix) {
  std::lock_guard lock(impl_->mutex);
  impl_->failures.push_back({count, status, std::move(body), std::move(path_prefix)});
}

void fake_cloud::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->delay = delay;
}

// Replaces the earlier setting. A call with 0 bytes and count 1 drops the next non-empty,
// unchunked answer before its body begins.
void fake_cloud::cut_after(uint64_t bytes, int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->cut_bytes = bytes;
  impl_->cut_count = count;
}

void fake_cloud::ignore_ranges(int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->ignore_range_count = count;
}

void fake_cloud::short_files(uint64_t bytes, int count, bool announced, bool partial_only) {
  std::lock_guard lock(impl_->mutex);
  impl_->short_bytes = bytes;
  impl_->short_count = count;
  impl_->short_announced = announced;
  impl_->short_partial_only = partial_only;
}

void fake_cloud::extra_file_bytes(uint64_t bytes, int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->extra_bytes = bytes;
  impl_->extra_count = count;
}

void fake_cloud::gzip_files(int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->gzip_count = count;
}

void fake_cloud::set_throttle(uint64_t bytes_per_second) {
  std::lock_guard lock(impl_->mutex);
  impl_->throttle = bytes_per_second;
}

// Adds a further entry, as fail_next does; each matching request uses up one count of the first
// entry that fits.
void fake_cloud::lose_answers(int count, std::string path_prefix) {
  std::lock_guard lock(impl_->mutex);
  impl_->lost.push_back({count, std::move(path_prefix)});
}

// Zero counts are enough, as the byte sizes and flags are read only while their count is above
// zero. Expired tokens and the redirect hops are not touched.
void fake_cloud::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->failures.clear();
  impl_->lost.clear();
  impl_->delay = {};
  impl_->cut_count = 0;
  impl_->ignore_range_count = 0;
  impl_->short_count = 0;
  impl_->extra_count = 0;
  impl_->gzip_count = 0;
  impl_->throttle = 0;
}

void fake_cloud::redirect_downloads(int hops) {
  std::lock_guard lock(impl_->mutex);
  impl_->redirect_hops = hops;
}

int fake_cloud::download_redirects() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->redirect_hops;
}

// Compiles the pattern here, so a malformed one throws std::regex_error at once. Routes may also
// be added while the listeners run.
void fake_cloud::add_route(const std::string& method, const std::string& pattern, api_handler handler,
                           bool needs_token) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({method, std::regex(pattern), std::move(handler), needs_token});
}

// Makes the folder and the kept record before the id enters the map, so no request can find an
// upload whose folder is missing. The key is always a new one, whatever the caller filled in.
std::string fake_cloud::open_upload(multipart_upload upload) {
  std::string id = random_hex();
  upload.key = random_hex();
  const fs::path dir = impl_->options.folder / "multipart" / id;
  fs::create_directories(dir);
  if (impl_->options.keep_state) {
    Json::Value v(Json::objectValue);
    v["path"] = upload.path;
    v["sha1"] = upload.sha1;
    v["size"] = Json::UInt64(upload.size);
    v["parts"] = upload.parts;
    v["key"] = upload.key;
    std::ofstream(dir / UPLOAD_FILE, std::ios::trunc) << Json::writeString(Json::StreamWriterBuilder(), v);
  }
  std::lock_guard lock(impl_->mutex);
  impl_->uploads[id] = std::move(upload);
  return id;
}

// Fills the map without the lock, which is fine in the constructor, where no listener runs yet.
void fake_cloud::load_uploads() {
  std::error_code ec;
  // With the error code, a missing multipart folder gives an empty loop instead of an exception.
  for (const auto& dir : fs::directory_iterator(impl_->options.folder / "multipart", ec)) {
    std::ifstream in(dir.path() / UPLOAD_FILE);
    Json::Value v;
    Json::CharReaderBuilder reader;
    std::string errors;
    // A folder whose record is missing or unreadable is passed over and stays on disk.
    if (!in || !Json::parseFromStream(reader, in, &v, &errors) || !v.isObject()) continue;
    multipart_upload u;
    u.path = v["path"].asString();
    u.sha1 = v["sha1"].asString();
    u.size = v["size"].asUInt64();
    u.parts = v["parts"].asInt();
    u.key = v["key"].asString();
    // The folder's name is the upload's id, as open_upload made it.
    impl_->uploads[dir.path().filename().string()] = std::move(u);
  }
}

// Returns a copy, which stays valid if another request closes the upload meanwhile.
std::optional<fake_cloud::multipart_upload> fake_cloud::find_upload(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->uploads.find(id);
  if (it == impl_->uploads.end()) return std::nullopt;
  return it->second;
}

void fake_cloud::close_upload(const std::string& id) {
  {
    std::lock_guard lock(impl_->mutex);
    // Of two calls for one id, the first to erase it goes on; the other, like a call with an
    // unknown id, removes nothing from disk.
    if (impl_->uploads.erase(id) == 0) return;
  }
  std::error_code ec;
  fs::remove_all(impl_->options.folder / "multipart" / id, ec);
}

// Gives the path whether or not the part has been stored; n is not checked against the upload's
// part count.
std::optional<fs::path> fake_cloud::part_file(const std::string& id, int n) const {
  // Ids are the service's own hex texts: no other name reaches the folder.
  if (!find_upload(id)) return std::nullopt;
  return impl_->options.folder / "multipart" / id / std::to_string(n);
}

std::vector<int> fake_cloud::stored_parts(const std::string& upload_id) const {
  std::vector<int> parts;
  auto upload = find_upload(upload_id);
  if (!upload) return parts;
  std::error_code ec;
  // Parts are numbered from 1, and the result is in ascending order.
  for (int n = 1; n <= upload->parts; ++n)
    if (fs::is_regular_file(*part_file(upload_id, n), ec)) parts.push_back(n);
  return parts;
}

// A copy of the log, so the caller can read it while listener threads add to the original.
std::vector<api_request> fake_cloud::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

void fake_cloud::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace nimbo_test
