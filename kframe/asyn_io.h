// The frame's I/O objects: operations, TCP and UDP sockets, name lookups and
// SOCKS5 proxy sockets. Every asynchronous step runs on the frame's
// io_context, so completions reach the operations' sinks on the frame thread.
// A request made off the frame thread is handed to it; sockets and resolvers
// are closed when the frame stops, and refuse requests afterwards.
// Each socket and resolver holds a reference on the frame, so the io_context
// outlives every Asio object tied to it.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/com_utility/com_object.h"
#include "kframe/asyn_frame.h"
#include "kframe/asyn_io_interfaces.h"

namespace kframe {

// Error numbers of failed requests: errno values, never 0.
uint32_t error_number(const std::error_code& ec);

class CAsynIoOperation final : public framework::com_object<IAsynIoOperation> {
 public:
  // Asked of an IAsynIoOperation to find this implementation behind it.
  static constexpr IID impl_iid = make_guid("{D7C0F2B4-6A91-4E3D-8B57-2F1E9A4C3D60}");
  explicit CAsynIoOperation(IAsynIoOperationEvents* sink);
  // The implementation behind an operation of this frame, or empty.
  static com_ptr<CAsynIoOperation> from(IAsynIoOperation* operation);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HRESULT SetContext(void* context) override;
  HRESULT GetContext(void** context) override;
  HRESULT GetResult(uint32_t* error, uint32_t* bytes) override;
  HRESULT GetResultObject(IUnknown** object) override;
  HRESULT AllocBuffer(uint32_t capacity) override;
  HRESULT GetBuffer(void** data, uint32_t* capacity) override;
  HRESULT Prepare(uint32_t offset, uint32_t count) override;
  HRESULT SetRemoteAddress(uint32_t ip, uint16_t port) override;
  HRESULT Detach() override;
  HRESULT GetRemoteAddress(uint32_t* ip, uint16_t* port) override;

  // Marks a request outstanding; false when one is, or after Detach.
  bool begin();
  // The request marked by begin() never started.
  void abandon();
  // Frame thread: records the outcome and calls the sink unless detached.
  void complete(uint32_t error, uint32_t bytes);

  asio::mutable_buffer window() { return asio::buffer(buffer_.get() + offset_, count_); }
  asio::ip::udp::endpoint target() const;
  // Where a datagram receive puts its sender.
  asio::ip::udp::endpoint& sender() { return sender_; }
  void take_sender();
  void set_result_object(IUnknown* object);

 private:
  ~CAsynIoOperation() override = default;

  std::mutex mu_;  // sink, detached and busy: Detach may come from any thread
  com_ptr<IAsynIoOperationEvents> sink_;
  bool detached_ = false;
  bool busy_ = false;
  void* context_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t capacity_ = 0;
  uint32_t offset_ = 0;
  uint32_t count_ = 0;
  uint32_t error_ = 0;
  uint32_t bytes_ = 0;
  com_ptr<IUnknown> result_object_;
  uint32_t remote_ip_ = 0;  // network order
  uint16_t remote_port_ = 0;
  asio::ip::udp::endpoint sender_;
};

class CAsynTcpSocket final : public framework::com_object<IAsynTcpSocket>, public io_object {
 public:
  static constexpr IID impl_iid = make_guid("{1F6A3C8E-5B27-4D90-A4E1-7C3B9D2F8E05}");
  explicit CAsynTcpSocket(CAsynFrame* frame);
  static com_ptr<CAsynTcpSocket> from(IAsynTcpSocket* socket);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HRESULT Receive(IAsynIoOperation* operation) override;
  HRESULT Send(IAsynIoOperation* operation) override;
  HRESULT ReceiveAll(IAsynIoOperation* operation) override;
  HRESULT SendAll(IAsynIoOperation* operation) override;
  HRESULT Close() override;
  HRESULT Connect(IAsynIoOperation* operation, tagSTRING host, uint16_t port, uint32_t value) override;
  HRESULT GetLocalAddress(uint32_t* ip, uint16_t* port) override;
  HRESULT GetRemoteAddress(uint32_t* ip, uint16_t* port) override;
  HRESULT SetSendBufferSize(uint32_t bytes) override;
  HRESULT SetReceiveBufferSize(uint32_t bytes) override;

  void shutdown_io() override;

  // Frame thread: connects to host:port (looked up first unless dotted), then
  // calls done with the outcome.
  void connect_to(const std::string& host, uint16_t port, std::function<void(const std::error_code&)> done);
  asio::ip::tcp::socket& socket() { return sock_; }
  CAsynFrame* frame() const { return frame_.get(); }

 private:
  ~CAsynTcpSocket() override;
  template <class Start>
  HRESULT request(IAsynIoOperation* operation, Start start);

  com_ptr<CAsynFrame> frame_;  // first: released after the Asio members
  asio::ip::tcp::socket sock_;
  asio::ip::tcp::resolver resolver_;
  bool at_end_ = false;  // the peer has closed its side; frame thread only
};

class CAsynUdpSocket final : public framework::com_object<IAsynUdpSocket>, public io_object {
 public:
  explicit CAsynUdpSocket(CAsynFrame* frame);

  HRESULT Receive(IAsynIoOperation* operation) override;
  HRESULT Send(IAsynIoOperation* operation) override;
  HRESULT ReceiveAll(IAsynIoOperation* operation) override { return Receive(operation); }
  HRESULT SendAll(IAsynIoOperation* operation) override { return Send(operation); }
  HRESULT Close() override;
  HRESULT Bind(uint16_t port) override;
  HRESULT GetLocalAddress(uint32_t* ip, uint16_t* port) override;

  void shutdown_io() override;

 private:
  ~CAsynUdpSocket() override;
  template <class Start>
  HRESULT request(IAsynIoOperation* operation, Start start);

  com_ptr<CAsynFrame> frame_;
  asio::ip::udp::socket sock_;
};

class CAsynDnsResult final : public framework::com_object<IAsynDnsResult> {
 public:
  CAsynDnsResult(std::string host, uint32_t value, std::vector<uint32_t> addresses)
      : host_(std::move(host)), value_(value), addresses_(std::move(addresses)) {}
  HRESULT GetHostName(IStringSetter* host) override;
  HRESULT GetInfo(uint32_t* value, uint32_t* count) override;
  HRESULT GetAddress(uint32_t index, uint32_t* ip) override;

 private:
  ~CAsynDnsResult() override = default;
  std::string host_;
  uint32_t value_;
  std::vector<uint32_t> addresses_;  // network order
};

class CAsynDnsResolver final : public framework::com_object<IAsynDnsResolver>, public io_object {
 public:
  explicit CAsynDnsResolver(CAsynFrame* frame);
  HRESULT Resolve(IAsynIoOperation* operation, tagSTRING host) override;
  void shutdown_io() override;

 private:
  ~CAsynDnsResolver() override;
  com_ptr<CAsynFrame> frame_;
  asio::ip::tcp::resolver resolver_;
};

// A TCP socket whose Connect reaches the target through a SOCKS5 proxy;
// everything else is the plain socket's, once connected.
class CAsynSocks5Socket final : public framework::com_object<IAsynTcpSocket> {
 public:
  CAsynSocks5Socket(com_ptr<CAsynTcpSocket> socket, std::string host, uint16_t port, std::string user,
                    std::string password);

  HRESULT Receive(IAsynIoOperation* operation) override { return socket_->Receive(operation); }
  HRESULT Send(IAsynIoOperation* operation) override { return socket_->Send(operation); }
  HRESULT ReceiveAll(IAsynIoOperation* operation) override { return socket_->ReceiveAll(operation); }
  HRESULT SendAll(IAsynIoOperation* operation) override { return socket_->SendAll(operation); }
  HRESULT Close() override { return socket_->Close(); }
  HRESULT Connect(IAsynIoOperation* operation, tagSTRING host, uint16_t port, uint32_t value) override;
  HRESULT GetLocalAddress(uint32_t* ip, uint16_t* port) override { return socket_->GetLocalAddress(ip, port); }
  HRESULT GetRemoteAddress(uint32_t* ip, uint16_t* port) override { return socket_->GetRemoteAddress(ip, port); }
  HRESULT SetSendBufferSize(uint32_t bytes) override { return socket_->SetSendBufferSize(bytes); }
  HRESULT SetReceiveBufferSize(uint32_t bytes) override { return socket_->SetReceiveBufferSize(bytes); }

 private:
  struct handshake;
  ~CAsynSocks5Socket() override;
  void greet(const std::shared_ptr<handshake>& h);
  void authenticate(const std::shared_ptr<handshake>& h);
  void request_connect(const std::shared_ptr<handshake>& h);
  void read_bound_address(const std::shared_ptr<handshake>& h);
  void finish(const std::shared_ptr<handshake>& h, uint32_t error);

  com_ptr<CAsynTcpSocket> socket_;
  std::string host_;
  uint16_t port_;
  std::string user_;
  std::string password_;  // only ever sent to the proxy
};

}  // namespace kframe
