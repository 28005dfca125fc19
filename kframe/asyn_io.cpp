/*
 * Implements TCP and UDP sockets, name lookup and a SOCKS5 connect whose requests finish through a
 * callback on the frame thread. A request passes an operation, which carries the buffer, the
 * outcome and a busy flag. begin() claims it, run_io() takes the Asio call to the frame thread,
 * and complete() stores the outcome, ends the claim and calls the sink. If the frame has stopped,
 * abandon() gives the claim back and no callback follows. Sockets and resolvers register with the
 * frame, so stopping it ends their waits.
 */
#include "kframe/asyn_io.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kframe {

// Turns an Asio error into an errno number, with 0 for success only. System codes pass unchanged,
// and one that is not positive becomes EIO so that a failure cannot look like success. The end of
// a stream counts as ECONNRESET and a failed lookup as EHOSTUNREACH.
uint32_t error_number(const std::error_code& ec) {
  if (!ec) return 0;
  if (ec.category() == std::system_category() || ec.category() == std::generic_category() ||
      ec.category() == asio::error::get_system_category()) {
    const int v = ec.value();
    return v > 0 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(EIO);
  }
  if (ec == asio::error::eof) return ECONNRESET;
  if (ec.category() == asio::error::get_netdb_category() || ec.category() == asio::error::get_addrinfo_category())
    return EHOSTUNREACH;
  return EIO;
}

namespace {

uint32_t network_order(const asio::ip::address_v4& a) { return htonl(a.to_uint()); }
asio::ip::address_v4 from_network_order(uint32_t ip) { return asio::ip::address_v4(ntohl(ip)); }

// Shared by the address getters. Either output may be null; on failure, including an address that
// is not IPv4, neither is written.
template <class Endpoint>
HRESULT read_endpoint(const Endpoint& ep, const std::error_code& ec, uint32_t* ip, uint16_t* port) {
  if (ec || !ep.address().is_v4()) return E_FAIL;
  if (ip) *ip = network_order(ep.address().to_v4());
  if (port) *port = ep.port();
  return S_OK;
}

}  // namespace

// ---- operation

CAsynIoOperation::CAsynIoOperation(IAsynIoOperationEvents* sink) : sink_(sink) {}

// Asks for a private interface id, so another class behind the same interface gives null instead
// of a wrong cast. Null in gives null out.
com_ptr<CAsynIoOperation> CAsynIoOperation::from(IAsynIoOperation* operation) {
  com_ptr<CAsynIoOperation> impl;
  if (operation) operation->QueryInterface(impl_iid, impl.put_void());
  return impl;
}

HRESULT CAsynIoOperation::QueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == impl_iid) {
    *ppv = this;
    AddRef();
    return S_OK;
  }
  return com_object::QueryInterface(riid, ppv);
}

HRESULT CAsynIoOperation::SetContext(void* context) {
  context_ = context;
  return S_OK;
}

HRESULT CAsynIoOperation::GetContext(void** context) {
  if (!context) return E_POINTER;
  *context = context_;
  return S_OK;
}

// Holds the outcome of the last completed request. Starting a new one does not clear it, so read
// it from the completion callback or later.
HRESULT CAsynIoOperation::GetResult(uint32_t* error, uint32_t* bytes) {
  if (error) *error = error_;
  if (bytes) *bytes = bytes_;
  return S_OK;
}

// The caller gets a reference of its own and has to release it. Without a result object the output
// is null and the call fails.
HRESULT CAsynIoOperation::GetResultObject(IUnknown** object) {
  if (!object) return E_POINTER;
  *object = result_object_.get();
  if (!*object) return E_FAIL;
  (*object)->AddRef();
  return S_OK;
}

// Replaces the buffer with zeroed memory and does not keep the old content; a capacity of 0 just
// frees it. Refused while a request runs, because Asio may be using that memory.
HRESULT CAsynIoOperation::AllocBuffer(uint32_t capacity) {
  std::lock_guard<std::mutex> g(mu_);
  if (busy_) return E_UNEXPECTED;
  buffer_.reset(capacity ? new (std::nothrow) uint8_t[capacity]() : nullptr);
  if (capacity && !buffer_) {
    capacity_ = 0;
    return E_OUTOFMEMORY;
  }
  capacity_ = capacity;
  // The range starts out empty; Prepare() chooses the part of the buffer to use.
  offset_ = count_ = 0;
  return S_OK;
}

HRESULT CAsynIoOperation::GetBuffer(void** data, uint32_t* capacity) {
  if (data) *data = buffer_.get();
  if (capacity) *capacity = capacity_;
  return S_OK;
}

HRESULT CAsynIoOperation::Prepare(uint32_t offset, uint32_t count) {
  // Added in 64 bits: an offset of 4294967295 and a count of 2 would wrap to 1 in 32 bits and
  // pass.
  if (static_cast<uint64_t>(offset) + count > capacity_) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(mu_);
  if (busy_) return E_UNEXPECTED;
  offset_ = offset;
  count_ = count;
  return S_OK;
}

// Sets where a UDP Send goes. A UDP Receive overwrites it with the sender, so sending with the
// same operation afterwards answers that sender.
HRESULT CAsynIoOperation::SetRemoteAddress(uint32_t ip, uint16_t port) {
  remote_ip_ = ip;
  remote_port_ = port;
  return S_OK;
}

HRESULT CAsynIoOperation::GetRemoteAddress(uint32_t* ip, uint16_t* port) {
  if (ip) *ip = remote_ip_;
  if (port) *port = remote_port_;
  return S_OK;
}

// Ends callbacks for good: a running request finishes silently and begin() refuses new ones. The
// sink is moved out and released after the unlock, so its destructor does not run under mu_.
HRESULT CAsynIoOperation::Detach() {
  com_ptr<IAsynIoOperationEvents> sink;
  {
    std::lock_guard<std::mutex> g(mu_);
    detached_ = true;
    sink = std::move(sink_);
  }
  return S_OK;
}

// Claims the operation for one request at a time. After true, the caller must end the claim with
// complete() or abandon().
bool CAsynIoOperation::begin() {
  std::lock_guard<std::mutex> g(mu_);
  if (busy_ || detached_) return false;
  busy_ = true;
  return true;
}

// For a request that never started: the previous outcome stays and the sink is not called.
void CAsynIoOperation::abandon() {
  std::lock_guard<std::mutex> g(mu_);
  busy_ = false;
}

void CAsynIoOperation::complete(uint32_t error, uint32_t bytes) {
  com_ptr<IAsynIoOperationEvents> sink;
  {
    std::lock_guard<std::mutex> g(mu_);
    busy_ = false;
    if (detached_) return;
    error_ = error;
    bytes_ = bytes;
    // The copied reference keeps the sink alive through the call below, even if Detach() runs on
    // another thread meanwhile.
    sink = sink_;
  }
  // Not busy any more: the sink may start the next request from here.
  if (sink) sink->OnOperationComplete(this);
}

asio::ip::udp::endpoint CAsynIoOperation::target() const {
  return asio::ip::udp::endpoint(from_network_order(remote_ip_), remote_port_);
}

// Takes over the address that Asio filled in during the receive. A sender that is not IPv4 leaves
// the previous address in place.
void CAsynIoOperation::take_sender() {
  if (sender_.address().is_v4()) {
    remote_ip_ = network_order(sender_.address().to_v4());
    remote_port_ = sender_.port();
  }
}

void CAsynIoOperation::set_result_object(IUnknown* object) { result_object_ = object; }

// ---- TCP socket

CAsynTcpSocket::CAsynTcpSocket(CAsynFrame* frame) : frame_(frame), sock_(frame->io_context()), resolver_(frame->io_context()) {
  frame_->add_io(this);
}

// remove_io() takes the lock that the frame's shutdown sweep holds, so it waits for a sweep on
// another thread to finish.
CAsynTcpSocket::~CAsynTcpSocket() { frame_->remove_io(this); }

com_ptr<CAsynTcpSocket> CAsynTcpSocket::from(IAsynTcpSocket* socket) {
  com_ptr<CAsynTcpSocket> impl;
  if (socket) socket->QueryInterface(impl_iid, impl.put_void());
  return impl;
}

HRESULT CAsynTcpSocket::QueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == impl_iid) {
    *ppv = this;
    AddRef();
    return S_OK;
  }
  return com_object::QueryInterface(riid, ppv);
}

// Runs on the frame thread, from Close() or from the frame's shutdown. Pending waits end with an
// error and still complete their operations; cancelling the resolver covers a Connect that is
// still looking up its name.
void CAsynTcpSocket::shutdown_io() {
  std::error_code ignored;
  resolver_.cancel();
  sock_.close(ignored);
}

// The common way into the transfers and Connect. Null or foreign operations give E_INVALIDARG; a
// busy or detached one, or a stopped frame, gives E_UNEXPECTED. After S_OK the outcome arrives
// through the operation only.
template <class Start>
HRESULT CAsynTcpSocket::request(IAsynIoOperation* operation, Start start) {
  com_ptr<CAsynIoOperation> op = CAsynIoOperation::from(operation);
  if (!op) return E_INVALIDARG;
  if (!op->begin()) return E_UNEXPECTED;
  com_ptr<CAsynTcpSocket> self(this);
  // On the frame thread this runs start before request() returns. So start must not complete the
  // operation itself but leave that to a later handler, or the sink would be entered from inside
  // the caller's own call.
  if (!frame_->run_io([self, op, start]() mutable { start(*self.get(), op); })) {
    op->abandon();
    return E_UNEXPECTED;
  }
  return S_OK;
}

// Completes as soon as some bytes have arrived, possibly fewer than asked for. Once the end was
// seen, later calls report it again through a posted handler.
HRESULT CAsynTcpSocket::Receive(IAsynIoOperation* operation) {
  return request(operation, [](CAsynTcpSocket& s, com_ptr<CAsynIoOperation> op) {
    // After the peer's close the stream stays at its end; the edge-triggered
    // wait would not report that end a second time.
    if (s.at_end_) return asio::post(s.sock_.get_executor(), [op] { op->complete(0, 0); });
    com_ptr<CAsynTcpSocket> self(&s);
    s.sock_.async_read_some(op->window(), [self, op](const std::error_code& ec, size_t n) {
      // The peer's orderly close is a success with no bytes.
      if (ec == asio::error::eof) {
        self->at_end_ = true;
        op->complete(0, 0);
      } else {
        op->complete(error_number(ec), static_cast<uint32_t>(n));
      }
    });
  });
}

// May send only part of the range; the byte count tells how much went out. SendAll carries on
// until the range is done.
HRESULT CAsynTcpSocket::Send(IAsynIoOperation* operation) {
  return request(operation, [](CAsynTcpSocket& s, com_ptr<CAsynIoOperation> op) {
    s.sock_.async_write_some(op->window(), [op](const std::error_code& ec, size_t n) {
      op->complete(error_number(ec), static_cast<uint32_t>(n));
    });
  });
}

// Completes with the full range or an error. Unlike in Receive, the peer's close is a failure
// here: if 100 bytes are wanted and the peer closes after 40, the outcome is ECONNRESET with 40
// bytes.
HRESULT CAsynTcpSocket::ReceiveAll(IAsynIoOperation* operation) {
  return request(operation, [](CAsynTcpSocket& s, com_ptr<CAsynIoOperation> op) {
    if (s.at_end_) return asio::post(s.sock_.get_executor(), [op] { op->complete(ECONNRESET, 0); });
    com_ptr<CAsynTcpSocket> self(&s);
    asio::async_read(s.sock_, op->window(), [self, op](const std::error_code& ec, size_t n) {
      if (ec == asio::error::eof) self->at_end_ = true;
      op->complete(error_number(ec), static_cast<uint32_t>(n));
    });
  });
}

// Made of several writes when needed, so no other send may run on this socket until it completes,
// or their bytes could mix.
HRESULT CAsynTcpSocket::SendAll(IAsynIoOperation* operation) {
  return request(operation, [](CAsynTcpSocket& s, com_ptr<CAsynIoOperation> op) {
    asio::async_write(s.sock_, op->window(), [op](const std::error_code& ec, size_t n) {
      op->complete(error_number(ec), static_cast<uint32_t>(n));
    });
  });
}

// From another thread this returns before the socket is closed. It answers S_OK after the frame
// has stopped too, since the shutdown has already closed the socket.
HRESULT CAsynTcpSocket::Close() {
  com_ptr<CAsynTcpSocket> self(this);
  frame_->run_io([self] { self->shutdown_io(); });
  return S_OK;
}

// Connects on the frame thread and reports to done, so that both Connect and the SOCKS5 socket can
// use it. A dotted address is used directly. A name is looked up first, IPv4 only, and its
// addresses are tried in turn until one accepts.
void CAsynTcpSocket::connect_to(const std::string& host, uint16_t port,
                                std::function<void(const std::error_code&)> done) {
  com_ptr<CAsynTcpSocket> self(this);
  // A new connection is a new stream; with the old flag set, Receive would report its end at once.
  at_end_ = false;
  std::error_code ec;
  const asio::ip::address_v4 address = asio::ip::make_address_v4(host, ec);
  if (!ec) {
    std::error_code ignored;
    // Drops an earlier connection. async_connect opens a closed socket by itself.
    sock_.close(ignored);
    sock_.async_connect(asio::ip::tcp::endpoint(address, port),
                        [self, done](const std::error_code& e) { done(e); });
    return;
  }
  resolver_.async_resolve(asio::ip::tcp::v4(), host, std::to_string(port),
                          [self, done](const std::error_code& e, asio::ip::tcp::resolver::results_type results) {
                            if (e) return done(e);
                            asio::async_connect(self->sock_, results,
                                                [self, done](const std::error_code& e2, const asio::ip::tcp::endpoint&) {
                                                  done(e2);
                                                });
                          });
}

HRESULT CAsynTcpSocket::Connect(IAsynIoOperation* operation, tagSTRING host, uint16_t port, uint32_t) {
  // Copied now, because the request may start later on the frame thread, when the caller's string
  // may be gone.
  std::string name = host.str();
  return request(operation, [name, port](CAsynTcpSocket& s, com_ptr<CAsynIoOperation> op) {
    s.connect_to(name, port, [op](const std::error_code& ec) { op->complete(error_number(ec), 0); });
  });
}

HRESULT CAsynTcpSocket::GetLocalAddress(uint32_t* ip, uint16_t* port) {
  std::error_code ec;
  const auto ep = sock_.local_endpoint(ec);
  return read_endpoint(ep, ec, ip, port);
}

// Fails until the socket is connected.
HRESULT CAsynTcpSocket::GetRemoteAddress(uint32_t* ip, uint16_t* port) {
  std::error_code ec;
  const auto ep = sock_.remote_endpoint(ec);
  return read_endpoint(ep, ec, ip, port);
}

// Needs an open socket, so it fails before the first Connect. A later Connect closes the socket,
// and the setting goes with it.
HRESULT CAsynTcpSocket::SetSendBufferSize(uint32_t bytes) {
  std::error_code ec;
  sock_.set_option(asio::socket_base::send_buffer_size(static_cast<int>(bytes)), ec);
  return ec ? E_FAIL : S_OK;
}

HRESULT CAsynTcpSocket::SetReceiveBufferSize(uint32_t bytes) {
  std::error_code ec;
  sock_.set_option(asio::socket_base::receive_buffer_size(static_cast<int>(bytes)), ec);
  return ec ? E_FAIL : S_OK;
}

// ---- UDP socket

CAsynUdpSocket::CAsynUdpSocket(CAsynFrame* frame) : frame_(frame), sock_(frame->io_context()) { frame_->add_io(this); }

CAsynUdpSocket::~CAsynUdpSocket() { frame_->remove_io(this); }

void CAsynUdpSocket::shutdown_io() {
  std::error_code ignored;
  sock_.close(ignored);
}

// Follows the same steps and gives the same answers as the TCP socket's request().
template <class Start>
HRESULT CAsynUdpSocket::request(IAsynIoOperation* operation, Start start) {
  com_ptr<CAsynIoOperation> op = CAsynIoOperation::from(operation);
  if (!op) return E_INVALIDARG;
  if (!op->begin()) return E_UNEXPECTED;
  com_ptr<CAsynUdpSocket> self(this);
  if (!frame_->run_io([self, op, start]() mutable { start(*self.get(), op); })) {
    op->abandon();
    return E_UNEXPECTED;
  }
  return S_OK;
}

// Receives one datagram; what does not fit in the range is lost. The socket has to be open
// already, through Bind() or an earlier Send().
HRESULT CAsynUdpSocket::Receive(IAsynIoOperation* operation) {
  return request(operation, [](CAsynUdpSocket& s, com_ptr<CAsynIoOperation> op) {
    s.sock_.async_receive_from(op->window(), op->sender(), [op](const std::error_code& ec, size_t n) {
      // The sender is copied before complete(), so the sink can already read it.
      if (!ec) op->take_sender();
      op->complete(error_number(ec), static_cast<uint32_t>(n));
    });
  });
}

HRESULT CAsynUdpSocket::Send(IAsynIoOperation* operation) {
  return request(operation, [](CAsynUdpSocket& s, com_ptr<CAsynIoOperation> op) {
    // The first send opens the socket, and the system picks its local port. An error from open()
    // needs no handling here: sending on the closed socket fails and reports it through the
    // operation.
    if (!s.sock_.is_open()) {
      std::error_code ec;
      s.sock_.open(asio::ip::udp::v4(), ec);
    }
    s.sock_.async_send_to(op->window(), op->target(), [op](const std::error_code& ec, size_t n) {
      op->complete(error_number(ec), static_cast<uint32_t>(n));
    });
  });
}

HRESULT CAsynUdpSocket::Close() {
  com_ptr<CAsynUdpSocket> self(this);
  frame_->run_io([self] { self->shutdown_io(); });
  return S_OK;
}

HRESULT CAsynUdpSocket::Bind(uint16_t port) {
  // Before any request, on the thread that made the socket.
  std::error_code ec;
  // A failed open skips the bind, so one check of ec covers both steps. With port 0 the system
  // chooses one, and GetLocalAddress() tells which.
  if (!sock_.is_open()) sock_.open(asio::ip::udp::v4(), ec);
  if (!ec) sock_.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), port), ec);
  return ec ? E_FAIL : S_OK;
}

HRESULT CAsynUdpSocket::GetLocalAddress(uint32_t* ip, uint16_t* port) {
  std::error_code ec;
  const auto ep = sock_.local_endpoint(ec);
  return read_endpoint(ep, ec, ip, port);
}

// ---- name lookup

HRESULT CAsynDnsResult::GetHostName(IStringSetter* host) {
  if (!host) return E_POINTER;
  return host->SetString(static_cast<int32_t>(host_.size()), host_.data());
}

// The value is the lookup's error number, 0 when it worked. After a failure the count is 0.
HRESULT CAsynDnsResult::GetInfo(uint32_t* value, uint32_t* count) {
  if (value) *value = value_;
  if (count) *count = static_cast<uint32_t>(addresses_.size());
  return S_OK;
}

// Valid indexes run from 0 to the count less one. The address is in network byte order.
HRESULT CAsynDnsResult::GetAddress(uint32_t index, uint32_t* ip) {
  if (!ip) return E_POINTER;
  if (index >= addresses_.size()) return E_INVALIDARG;
  *ip = addresses_[index];
  return S_OK;
}

CAsynDnsResolver::CAsynDnsResolver(CAsynFrame* frame) : frame_(frame), resolver_(frame->io_context()) {
  frame_->add_io(this);
}

CAsynDnsResolver::~CAsynDnsResolver() { frame_->remove_io(this); }

void CAsynDnsResolver::shutdown_io() { resolver_.cancel(); }

// Looks up the IPv4 addresses of a name. A failed lookup also completes the operation with 0, so
// callers must read the result object: an unknown name gives EHOSTUNREACH there and no addresses.
HRESULT CAsynDnsResolver::Resolve(IAsynIoOperation* operation, tagSTRING host) {
  com_ptr<CAsynIoOperation> op = CAsynIoOperation::from(operation);
  if (!op) return E_INVALIDARG;
  if (!op->begin()) return E_UNEXPECTED;
  com_ptr<CAsynDnsResolver> self(this);
  std::string name = host.str();
  // Asio looks names up on a thread of its own and completes on the frame's.
  const bool started = frame_->run_io([self, op, name] {
    self->resolver_.async_resolve(
        asio::ip::tcp::v4(), name, "",
        [self, op, name](const std::error_code& ec, asio::ip::tcp::resolver::results_type results) {
          std::vector<uint32_t> addresses;
          if (!ec)
            for (const auto& entry : results) {
              const auto a = entry.endpoint().address();
              if (!a.is_v4()) continue;
              const uint32_t ip = network_order(a.to_v4());
              // A lookup may list an address more than once; the first one stays and the order is
              // kept.
              if (std::find(addresses.begin(), addresses.end(), ip) == addresses.end()) addresses.push_back(ip);
            }
          const uint32_t error = error_number(ec);
          // attach() takes over the reference that the new object starts with. The result is set
          // before complete(), because the sink fetches it from the callback.
          com_ptr<CAsynDnsResult> result = com_ptr<CAsynDnsResult>::attach(new CAsynDnsResult(name, error, addresses));
          op->set_result_object(static_cast<IAsynDnsResult*>(result.get()));
          // The lookup's outcome is the result's value; the request itself worked.
          op->complete(0, 0);
        });
  });
  if (!started) {
    op->abandon();
    return E_UNEXPECTED;
  }
  return S_OK;
}

// ---- SOCKS5 proxy socket (RFC 1928, user and password after RFC 1929)

namespace {
constexpr uint8_t SOCKS_VERSION = 5;
constexpr uint8_t METHOD_NONE = 0;
constexpr uint8_t METHOD_PASSWORD = 2;
constexpr uint8_t METHOD_REFUSED = 0xFF;
constexpr uint8_t AUTH_VERSION = 1;
constexpr uint8_t CMD_CONNECT = 1;
constexpr uint8_t ATYP_IPV4 = 1;
constexpr uint8_t ATYP_DOMAIN = 3;
constexpr uint8_t ATYP_IPV6 = 4;
}  // namespace

// State of one Connect, shared by its chain of handlers. The references keep the socket and the
// operation alive between steps. One buffer serves all messages, so it may change only when no
// read or write is using it.
struct CAsynSocks5Socket::handshake {
  com_ptr<CAsynSocks5Socket> self;
  com_ptr<CAsynIoOperation> op;
  std::string target_host;
  uint16_t target_port = 0;
  std::vector<uint8_t> buf;
};

CAsynSocks5Socket::CAsynSocks5Socket(com_ptr<CAsynTcpSocket> socket, std::string host, uint16_t port,
                                     std::string user, std::string password)
    : socket_(std::move(socket)),
      host_(std::move(host)),
      port_(port),
      user_(std::move(user)),
      password_(std::move(password)) {}

CAsynSocks5Socket::~CAsynSocks5Socket() {
  // Best effort: the password leaves no copy in freed memory.
  std::fill(password_.begin(), password_.end(), '\0');
}

// Connects to the proxy and then talks it through to the target: greet, authenticate if asked,
// request_connect, read_bound_address. Once the handshake has started, every outcome goes through
// finish().
HRESULT CAsynSocks5Socket::Connect(IAsynIoOperation* operation, tagSTRING host, uint16_t port, uint32_t) {
  com_ptr<CAsynIoOperation> op = CAsynIoOperation::from(operation);
  if (!op) return E_INVALIDARG;
  if (!op->begin()) return E_UNEXPECTED;
  auto h = std::make_shared<handshake>();
  h->self = com_ptr<CAsynSocks5Socket>(this);
  h->op = op;
  h->target_host = host.str();
  h->target_port = port;
  const bool started = socket_->frame()->run_io([h] {
    CAsynSocks5Socket& s = *h->self.get();
    // The protocol sends each of these lengths in one byte, so 255 is the most that fits. The
    // later steps cast the sizes without checking again.
    if (h->target_host.empty() || h->target_host.size() > 255 || s.user_.size() > 255 ||
        s.password_.size() > 255) {
      // Never inside the call that started the request.
      asio::post(s.socket_->socket().get_executor(), [h] { h->self->finish(h, EINVAL); });
      return;
    }
    // This address is the proxy's; the target goes out later, in request_connect().
    s.socket_->connect_to(s.host_, s.port_, [h](const std::error_code& ec) {
      if (ec) return h->self->finish(h, error_number(ec));
      h->self->greet(h);
    });
  });
  if (!started) {
    op->abandon();
    return E_UNEXPECTED;
  }
  return S_OK;
}

// Sends the version, the number of methods and the methods: 5, 1, 0 without a user name, or 5, 2,
// 0, 2 with one. The proxy answers with its version and the method it chose.
void CAsynSocks5Socket::greet(const std::shared_ptr<handshake>& h) {
  if (user_.empty()) h->buf = {SOCKS_VERSION, 1, METHOD_NONE};
  else h->buf = {SOCKS_VERSION, 2, METHOD_NONE, METHOD_PASSWORD};
  auto& sock = socket_->socket();
  asio::async_write(sock, asio::buffer(h->buf), [h, &sock](const std::error_code& ec, size_t) {
    if (ec) return h->self->finish(h, error_number(ec));
    h->buf.assign(2, 0);
    asio::async_read(sock, asio::buffer(h->buf), [h](const std::error_code& e, size_t) {
      if (e) return h->self->finish(h, error_number(e));
      if (h->buf[0] != SOCKS_VERSION) return h->self->finish(h, EPROTO);
      if (h->buf[1] == METHOD_NONE) return h->self->request_connect(h);
      // The password method counts only if it was offered, which takes a user name.
      if (h->buf[1] == METHOD_PASSWORD && !h->self->user_.empty()) return h->self->authenticate(h);
      // METHOD_REFUSED or a method we did not offer.
      h->self->finish(h, h->buf[1] == METHOD_REFUSED ? EACCES : EPROTO);
    });
  });
}

// Sends both texts with a length byte in front: user ab and password xyz give 1, 2, a, b, 3, x, y,
// z.
void CAsynSocks5Socket::authenticate(const std::shared_ptr<handshake>& h) {
  h->buf.clear();
  h->buf.push_back(AUTH_VERSION);
  h->buf.push_back(static_cast<uint8_t>(user_.size()));
  h->buf.insert(h->buf.end(), user_.begin(), user_.end());
  h->buf.push_back(static_cast<uint8_t>(password_.size()));
  h->buf.insert(h->buf.end(), password_.begin(), password_.end());
  auto& sock = socket_->socket();
  asio::async_write(sock, asio::buffer(h->buf), [h, &sock](const std::error_code& ec, size_t) {
    // Clears the password from the buffer before looking at the error, so a failed write clears it
    // too.
    std::fill(h->buf.begin(), h->buf.end(), 0);
    if (ec) return h->self->finish(h, error_number(ec));
    h->buf.assign(2, 0);
    asio::async_read(sock, asio::buffer(h->buf), [h](const std::error_code& e, size_t) {
      if (e) return h->self->finish(h, error_number(e));
      if (h->buf[0] != AUTH_VERSION) return h->self->finish(h, EPROTO);
      // Any status other than 0 means that the proxy refused the user or the password.
      if (h->buf[1] != 0) return h->self->finish(h, EACCES);
      h->self->request_connect(h);
    });
  });
}

// Asks the proxy to connect to the target. A dotted address goes as four bytes. Anything else goes
// as a name with a length byte, which the proxy looks up, so no local lookup takes place.
void CAsynSocks5Socket::request_connect(const std::shared_ptr<handshake>& h) {
  h->buf = {SOCKS_VERSION, CMD_CONNECT, 0};
  std::error_code not_dotted;
  const asio::ip::address_v4 address = asio::ip::make_address_v4(h->target_host, not_dotted);
  if (!not_dotted) {
    h->buf.push_back(ATYP_IPV4);
    const auto bytes = address.to_bytes();
    h->buf.insert(h->buf.end(), bytes.begin(), bytes.end());
  } else {
    h->buf.push_back(ATYP_DOMAIN);
    h->buf.push_back(static_cast<uint8_t>(h->target_host.size()));
    h->buf.insert(h->buf.end(), h->target_host.begin(), h->target_host.end());
  }
  // The port goes high byte first: 443 is sent as 1 and 187.
  h->buf.push_back(static_cast<uint8_t>(h->target_port >> 8));
  h->buf.push_back(static_cast<uint8_t>(h->target_port & 0xFF));
  auto& sock = socket_->socket();
  asio::async_write(sock, asio::buffer(h->buf), [h, &sock](const std::error_code& ec, size_t) {
    if (ec) return h->self->finish(h, error_number(ec));
    // Only the fixed start of the reply is read: version, outcome, a reserved byte and the address
    // type. The type decides how much follows.
    h->buf.assign(4, 0);
    asio::async_read(sock, asio::buffer(h->buf), [h](const std::error_code& e, size_t) {
      if (e) return h->self->finish(h, error_number(e));
      if (h->buf[0] != SOCKS_VERSION) return h->self->finish(h, EPROTO);
      // The proxy's different reasons for refusing all become ECONNREFUSED.
      if (h->buf[1] != 0) return h->self->finish(h, ECONNREFUSED);
      h->self->read_bound_address(h);
    });
  });
}

// Reads the rest of the reply and drops it. These bytes must leave the stream, or the first
// Receive would deliver them as the target's data.
void CAsynSocks5Socket::read_bound_address(const std::shared_ptr<handshake>& h) {
  auto& sock = socket_->socket();
  // Copied out first, because the reads below overwrite the buffer.
  const uint8_t atyp = h->buf[3];
  auto read_rest = [h, &sock](size_t n) {
    h->buf.assign(n, 0);
    asio::async_read(sock, asio::buffer(h->buf), [h](const std::error_code& e, size_t) {
      // The successful end of the handshake: without an error this passes 0 to finish().
      h->self->finish(h, error_number(e));
    });
  };
  // Address plus two bytes of port: 6 bytes for IPv4 and 18 for IPv6. A name has its length in
  // front, so a length byte of 9 leaves 11 bytes to read.
  if (atyp == ATYP_IPV4) return read_rest(4 + 2);
  if (atyp == ATYP_IPV6) return read_rest(16 + 2);
  if (atyp != ATYP_DOMAIN) return finish(h, EPROTO);
  h->buf.assign(1, 0);
  asio::async_read(sock, asio::buffer(h->buf), [h, read_rest](const std::error_code& e, size_t) {
    if (e) return h->self->finish(h, error_number(e));
    read_rest(static_cast<size_t>(h->buf[0]) + 2);
  });
}

// Ends the handshake and completes the operation. After a failure the socket is closed first, so
// no half-finished handshake passes for a connection and the sink can start another Connect from
// its callback. After success it stays open for the caller's traffic.
void CAsynSocks5Socket::finish(const std::shared_ptr<handshake>& h, uint32_t error) {
  if (error) {
    std::error_code ignored;
    socket_->socket().close(ignored);
  }
  h->op->complete(error, 0);
}

}  // namespace kframe
