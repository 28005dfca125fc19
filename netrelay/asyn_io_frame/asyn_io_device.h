// Devices over the frame's sockets: a TCP device that connects directly
// (asyn_tcp_device_imp) or through a SOCKS5 proxy (asyn_socks_socket_device),
// a UDP device and the name resolver. Each request tells the frame operation
// its window (count bytes at offset) and starts; the completion reaches the
// handler that owns the operation. A request the frame refuses outright
// throws socket_exception. Frame thread only.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kframe/asyn_io_interfaces.h"
#include "netrelay/asyn_io_frame/asyn_io_operation.h"

namespace netrelay {

class asyn_io_device {
 public:
  virtual ~asyn_io_device() = default;
  // At least one byte of the window.
  virtual void receive(asyn_io_operation* op, uint32_t count, uint32_t offset) = 0;
  // Exactly the window.
  virtual void receive_all(asyn_io_operation* op, uint32_t count, uint32_t offset) = 0;
  virtual void send(asyn_io_operation* op, uint32_t count, uint32_t offset) = 0;
  virtual void send_all(asyn_io_operation* op, uint32_t count, uint32_t offset) = 0;
  virtual void close() = 0;
};

class asyn_tcp_device : public asyn_io_device {
 public:
  virtual void connect(const std::string& host, uint16_t port, asyn_io_operation* op, uint32_t value) = 0;
  virtual void set_send_buffer_size(uint32_t bytes) = 0;
  virtual void set_receive_buffer_size(uint32_t bytes) = 0;
  // The family is left as the caller set it; true when the frame knows.
  virtual bool local_address(sockaddr_in& address) = 0;
  virtual bool remote_address(sockaddr_in& address) = 0;
};

// The transfers and close, which the frame's TCP and UDP sockets take alike;
// defined for those two in the .cpp.
template <class Device, class Socket>
class asyn_socket_requests : public Device {
 public:
  void receive(asyn_io_operation* op, uint32_t count, uint32_t offset) override;
  void receive_all(asyn_io_operation* op, uint32_t count, uint32_t offset) override;
  void send(asyn_io_operation* op, uint32_t count, uint32_t offset) override;
  void send_all(asyn_io_operation* op, uint32_t count, uint32_t offset) override;
  void close() override;

 protected:
  com_ptr<Socket> _socket;
};

// Requests on any of the frame's TCP sockets.
class asyn_tcp_socket_device : public asyn_socket_requests<asyn_tcp_device, IAsynTcpSocket> {
 public:
  void connect(const std::string& host, uint16_t port, asyn_io_operation* op, uint32_t value) override;
  void set_send_buffer_size(uint32_t bytes) override;
  void set_receive_buffer_size(uint32_t bytes) override;
  bool local_address(sockaddr_in& address) override;
  bool remote_address(sockaddr_in& address) override;
};

class asyn_tcp_device_imp : public asyn_tcp_socket_device {
 public:
  asyn_tcp_device_imp();
};

// All requests act on the proxy socket; the plain socket underneath carries
// the proxy's connection. The user and password reach the proxy only.
class asyn_socks_socket_device : public asyn_tcp_socket_device {
 public:
  asyn_socks_socket_device(int32_t proxy_kind, const std::string& proxy_host, uint16_t proxy_port,
                           const std::string& user, const std::string& password);
  int32_t reserved_value() const { return -1; }
  void set_reserved_value(uint32_t) {}

 private:
  com_ptr<IAsynTcpSocket> _tcp_socket;
};

class asyn_udp_device : public asyn_socket_requests<asyn_io_device, IAsynUdpSocket> {
 public:
  asyn_udp_device();
  // Throws socket_exception "port error", -1.
  void bind(uint16_t port);
  uint16_t bound_port() const { return _port; }
  // The local port actually bound (port 0 picks one).
  uint16_t local_port();

 private:
  uint16_t _port = 0;
};

struct asyn_dns_result {
  std::string host;
  uint32_t value = static_cast<uint32_t>(-1);
  std::vector<std::string> addresses;  // dotted, in the frame's order
};

class asyn_dns {
 public:
  asyn_dns();
  void resolve(asyn_io_operation* op, const std::string& host);
  // False when the operation delivered no lookup result.
  bool get_result(asyn_io_operation* op, asyn_dns_result& result);

 private:
  com_ptr<IAsynDnsResolver> _resolver;
};

}  // namespace netrelay
