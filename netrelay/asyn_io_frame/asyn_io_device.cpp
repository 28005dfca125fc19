/*
 * Wraps the sockets and the resolver of the I/O frame so that callers deal with operations and
 * exceptions instead of result codes. Constructors fetch the frame from the shared manager, so its
 * frame must exist before a device is built. A request passes the operation's frame object on and
 * returns at once; the outcome comes later through that operation. Requests the frame refuses are
 * asserted and thrown, while address queries and DNS results report failure by returning false.
 */
#include "netrelay/asyn_io_frame/asyn_io_device.h"

#include <arpa/inet.h>

#include "netrelay/common/debug_assert.h"
#include "netrelay/common/string_utility.h"
#include "netrelay/protocol/cmd_bytes_stream.h"
#include "netrelay/sim_class/asyn_io_manager.h"

namespace netrelay {
namespace {

IAsynIoFrame* io_frame() {
  asyn_io_manager* m = asyn_io_manager::instance();
  if (!m || !m->frame()) throw socket_exception("no asynchronous I/O frame", -1);
  return m->frame();
}

// Asserted, and thrown as well so the handler reports a network error.
void check(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return;
  report_assertion(what, __FILE__, __LINE__);
  throw socket_exception("asynchronous request refused", static_cast<int>(hr));
}

// Shared by the four transfer requests. The range goes into the operation first, because the
// socket method receives nothing but the operation. The kind is set only once the request is
// accepted, so a refused one leaves it as it was.
template <class Socket>
void start(Socket* socket, HRESULT (Socket::*member)(IAsynIoOperation*), asyn_io_operation* op, uint32_t count,
           uint32_t offset, uint32_t kind) {
  if (!socket || !op || !op->frame_operation()) throw socket_exception("no socket or operation", -1);
  // Prepare takes the offset first, the reverse of the order used by the callers here.
  check(op->frame_operation()->Prepare(offset, count), "SUCCEEDED(lr1)");
  check((socket->*member)(op->frame_operation()), "SUCCEEDED(lr2)");
  op->set_kind(kind);
}

template <class Socket>
bool read_address(Socket* socket, HRESULT (Socket::*member)(uint32_t*, uint16_t*), sockaddr_in& address) {
  uint32_t ip = 0;
  uint16_t port = 0;
  // Only S_OK counts; another success code is treated as no address. The caller's structure is
  // then left untouched.
  if (!socket || (socket->*member)(&ip, &port) != S_OK) return false;
  // The address is copied as it comes, while the port is turned into network order: 80 is stored
  // as the bytes 0 and 80.
  address.sin_addr.s_addr = ip;
  address.sin_port = htons(port);
  return true;
}

}  // namespace

template <class Device, class Socket>
void asyn_socket_requests<Device, Socket>::receive(asyn_io_operation* op, uint32_t count, uint32_t offset) {
  start(_socket.get(), &Socket::Receive, op, count, offset, IO_RECEIVE);
}
template <class Device, class Socket>
void asyn_socket_requests<Device, Socket>::receive_all(asyn_io_operation* op, uint32_t count, uint32_t offset) {
  start(_socket.get(), &Socket::ReceiveAll, op, count, offset, IO_RECEIVE);
}
template <class Device, class Socket>
void asyn_socket_requests<Device, Socket>::send(asyn_io_operation* op, uint32_t count, uint32_t offset) {
  start(_socket.get(), &Socket::Send, op, count, offset, IO_SEND);
}
template <class Device, class Socket>
void asyn_socket_requests<Device, Socket>::send_all(asyn_io_operation* op, uint32_t count, uint32_t offset) {
  start(_socket.get(), &Socket::SendAll, op, count, offset, IO_SEND);
}
template <class Device, class Socket>
void asyn_socket_requests<Device, Socket>::close() {
  if (_socket) _socket->Close();
}

// The method bodies are visible only in this source file, so a further pair of device and socket
// needs its own line here.
template class asyn_socket_requests<asyn_tcp_device, IAsynTcpSocket>;
template class asyn_socket_requests<asyn_io_device, IAsynUdpSocket>;

void asyn_tcp_socket_device::connect(const std::string& host, uint16_t port, asyn_io_operation* op, uint32_t value) {
  // No range is prepared, since connecting moves no data of the caller's.
  if (!_socket || !op || !op->frame_operation()) throw socket_exception("no socket or operation", -1);
  check(_socket->Connect(op->frame_operation(), tagSTRING(host), port, value), "SUCCEEDED(lr1)");
  op->set_kind(IO_CONNECT);
}

void asyn_tcp_socket_device::set_send_buffer_size(uint32_t bytes) {
  if (_socket) _socket->SetSendBufferSize(bytes);
}
void asyn_tcp_socket_device::set_receive_buffer_size(uint32_t bytes) {
  if (_socket) _socket->SetReceiveBufferSize(bytes);
}

bool asyn_tcp_socket_device::local_address(sockaddr_in& address) {
  return read_address(_socket.get(), &IAsynTcpSocket::GetLocalAddress, address);
}

bool asyn_tcp_socket_device::remote_address(sockaddr_in& address) {
  return read_address(_socket.get(), &IAsynTcpSocket::GetRemoteAddress, address);
}

asyn_tcp_device_imp::asyn_tcp_device_imp() { io_frame()->CreateTcpSocket(_socket.put()); }

asyn_socks_socket_device::asyn_socks_socket_device(int32_t proxy_kind, const std::string& proxy_host,
                                                   uint16_t proxy_port, const std::string& user,
                                                   const std::string& password) {
  NR_ASSERT(proxy_kind == ASYN_PROXY_SOCKS5);
  if (proxy_kind != ASYN_PROXY_SOCKS5) throw socket_exception("unsupported proxy kind", -1);
  IAsynIoFrame* frame = io_frame();
  frame->CreateTcpSocket(_tcp_socket.put());
  // The proxy socket is built on top of the plain TCP socket and becomes _socket, so later
  // requests go through the proxy without knowing it.
  HRESULT hr = frame->CreateProxySocket(_tcp_socket.get(), proxy_kind, tagSTRING(proxy_host), proxy_port,
                                        tagSTRING(user), tagSTRING(password), _socket.put());
  check(hr, "SUCCEEDED(hr)");
}

asyn_udp_device::asyn_udp_device() { io_frame()->CreateUdpSocket(_socket.put()); }

void asyn_udp_device::bind(uint16_t port) {
  if (!_socket || FAILED(_socket->Bind(port))) throw socket_exception("port error", -1);
  _port = port;
}

// Asks the socket rather than returning _port, so after bind(0) it can give the port the system
// chose. Without a socket the answer is 0.
uint16_t asyn_udp_device::local_port() {
  uint32_t ip = 0;
  uint16_t port = 0;
  if (_socket) _socket->GetLocalAddress(&ip, &port);
  return port;
}

asyn_dns::asyn_dns() { io_frame()->CreateDnsResolver(_resolver.put()); }

// Unlike the socket requests this sets no kind on the operation.
void asyn_dns::resolve(asyn_io_operation* op, const std::string& host) {
  if (!_resolver || !op || !op->frame_operation()) throw socket_exception("no resolver or operation", -1);
  check(_resolver->Resolve(op->frame_operation(), tagSTRING(host)), "SUCCEEDED(hr)");
}

// Called once the operation has completed. False means there is no usable result object; true may
// still come with an empty address list.
bool asyn_dns::get_result(asyn_io_operation* op, asyn_dns_result& result) {
  // Cleared first, so a failed call leaves nothing from an earlier lookup.
  result = asyn_dns_result();
  if (!op || !op->frame_operation()) return false;
  com_ptr<IUnknown> object;
  if (FAILED(op->frame_operation()->GetResultObject(object.put()))) return false;
  com_ptr<IAsynDnsResult> dns;
  if (!object || FAILED(object.query(dns))) return false;
  CStringSetter setter(&result.host);
  HRESULT hr = dns->GetHostName(&setter);
  NR_ASSERT(SUCCEEDED(hr));
  uint32_t value = 0, count = 0;
  hr = dns->GetInfo(&value, &count);
  NR_ASSERT(SUCCEEDED(hr));
  result.value = value;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t ip = 0;
    hr = dns->GetAddress(i, &ip);
    NR_ASSERT(SUCCEEDED(hr));
    // An address that cannot be read is skipped and the others are kept.
    if (SUCCEEDED(hr)) result.addresses.push_back(ip_to_string(ip));
  }
  return true;
}

}  // namespace netrelay
