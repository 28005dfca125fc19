// The frame's asynchronous I/O interface: operations with their buffers, TCP
// and UDP sockets, name lookups and SOCKS5 proxy sockets, all served by the
// one frame thread that runs IAsynFrame's timers and messages.
//
// Rules every object here keeps: a request's completion reaches the
// operation's sink on the frame thread, after the call that started the
// request has returned, exactly once; after the operation's Detach no
// completion reaches it. A request that cannot even start (a bad window, an
// operation already busy, a frame that has stopped) fails its call instead
// and completes nothing. Addresses are IPv4: the address in network order,
// the port in host order.
#pragma once

#include <cstdint>

#include "framework/com_utility/string_setter.h"
#include "framework/interfaces/frame_interfaces.h"

struct IAsynIoOperation;

struct IAsynIoOperationEvents : IUnknown {
  static constexpr IID iid = make_guid("{A13FF036-B25B-4796-A21B-58ACAA42070E}");
  virtual HRESULT OnOperationComplete(IAsynIoOperation* operation) = 0;

 protected:
  ~IAsynIoOperationEvents() = default;
};

// One request at a time and the buffer it moves bytes through.
struct IAsynIoOperation : IUnknown {
  static constexpr IID iid = make_guid("{6E1B4C0A-93D2-4F57-8A1E-0C2F6B7D5E31}");
  virtual HRESULT SetContext(void* context) = 0;
  virtual HRESULT GetContext(void** context) = 0;
  // error 0 is success; bytes moved by the last request.
  virtual HRESULT GetResult(uint32_t* error, uint32_t* bytes) = 0;
  // The object a name lookup delivers (IAsynDnsResult); E_FAIL when none.
  virtual HRESULT GetResultObject(IUnknown** object) = 0;
  // Replaces the buffer; its bytes start zeroed.
  virtual HRESULT AllocBuffer(uint32_t capacity) = 0;
  // Either output may be null.
  virtual HRESULT GetBuffer(void** data, uint32_t* capacity) = 0;
  // The next request moves `count` bytes at `offset` of the buffer.
  virtual HRESULT Prepare(uint32_t offset, uint32_t count) = 0;
  // The target of a datagram send.
  virtual HRESULT SetRemoteAddress(uint32_t ip, uint16_t port) = 0;
  // Before the last release: no completion follows, the sink is let go.
  virtual HRESULT Detach() = 0;
  // After a datagram receive, its sender; otherwise what SetRemoteAddress set.
  virtual HRESULT GetRemoteAddress(uint32_t* ip, uint16_t* port) = 0;

 protected:
  ~IAsynIoOperation() = default;
};

struct IAsynTcpSocket : IUnknown {
  static constexpr IID iid = make_guid("{35671780-4E44-4563-A330-2876AEE3A5BB}");
  // At least one byte of the window; 0 bytes with success: the peer closed.
  virtual HRESULT Receive(IAsynIoOperation* operation) = 0;
  virtual HRESULT Send(IAsynIoOperation* operation) = 0;
  // The whole window or an error.
  virtual HRESULT ReceiveAll(IAsynIoOperation* operation) = 0;
  virtual HRESULT SendAll(IAsynIoOperation* operation) = 0;
  // Outstanding requests then fail.
  virtual HRESULT Close() = 0;
  // host is a dotted address or a name (looked up off the frame thread).
  // `value` is accepted for the callers' sake and not used.
  virtual HRESULT Connect(IAsynIoOperation* operation, tagSTRING host, uint16_t port, uint32_t value) = 0;
  // S_OK when known.
  virtual HRESULT GetLocalAddress(uint32_t* ip, uint16_t* port) = 0;
  virtual HRESULT GetRemoteAddress(uint32_t* ip, uint16_t* port) = 0;
  // Kernel buffer sizes in bytes.
  virtual HRESULT SetSendBufferSize(uint32_t bytes) = 0;
  virtual HRESULT SetReceiveBufferSize(uint32_t bytes) = 0;

 protected:
  ~IAsynTcpSocket() = default;
};

struct IAsynUdpSocket : IUnknown {
  static constexpr IID iid = make_guid("{9C0E7B52-1D4A-4E8B-B6F3-5A2D8C9E0F14}");
  // One datagram into the window; the sender is the operation's remote address.
  virtual HRESULT Receive(IAsynIoOperation* operation) = 0;
  // The window as one datagram to the operation's remote address.
  virtual HRESULT Send(IAsynIoOperation* operation) = 0;
  virtual HRESULT ReceiveAll(IAsynIoOperation* operation) = 0;  // as Receive
  virtual HRESULT SendAll(IAsynIoOperation* operation) = 0;     // as Send
  virtual HRESULT Close() = 0;
  // On every local address; port 0 takes a free one.
  virtual HRESULT Bind(uint16_t port) = 0;
  virtual HRESULT GetLocalAddress(uint32_t* ip, uint16_t* port) = 0;

 protected:
  ~IAsynUdpSocket() = default;
};

struct IAsynDnsResolver : IUnknown {
  static constexpr IID iid = make_guid("{4B7D2E19-8F3C-4A60-9E25-D13C7A8B6F02}");
  // Completes with success and the IAsynDnsResult as the operation's result
  // object, whose value tells whether the name was found.
  virtual HRESULT Resolve(IAsynIoOperation* operation, tagSTRING host) = 0;

 protected:
  ~IAsynDnsResolver() = default;
};

struct IAsynDnsResult : IUnknown {
  static constexpr IID iid = make_guid("{24CEF41C-4C1B-499B-B3A4-85119CB98B3A}");
  virtual HRESULT GetHostName(IStringSetter* host) = 0;
  // value 0: resolved, else the lookup's error number; count IPv4 addresses.
  virtual HRESULT GetInfo(uint32_t* value, uint32_t* count) = 0;
  virtual HRESULT GetAddress(uint32_t index, uint32_t* ip) = 0;

 protected:
  ~IAsynDnsResult() = default;
};

// The frame object's second interface: IAsynFrame's ten slots, then the
// factories of the I/O objects.
struct IAsynIoFrame : IAsynFrame {
  static constexpr IID iid = make_guid("{ECB1468E-DF17-4BAA-9105-84FC292F4B61}");
  virtual HRESULT CreateIoOperation(IAsynIoOperationEvents* sink, IAsynIoOperation** operation) = 0;
  virtual HRESULT CreateTcpSocket(IAsynTcpSocket** socket) = 0;
  virtual HRESULT CreateUdpSocket(IAsynUdpSocket** socket) = 0;
  virtual HRESULT CreateDnsResolver(IAsynDnsResolver** resolver) = 0;
  // kind 1 (SOCKS5, RFC 1928, with RFC 1929 user and password when a user is
  // given) only. The result is used as a TCP socket to the target: its
  // Connect goes through the proxy at host:port over `socket`.
  virtual HRESULT CreateProxySocket(IAsynTcpSocket* socket, int32_t kind, tagSTRING host, uint16_t port,
                                    tagSTRING user, tagSTRING password, IAsynTcpSocket** proxy) = 0;

 protected:
  ~IAsynIoFrame() = default;
};

inline constexpr int32_t ASYN_PROXY_SOCKS5 = 1;
