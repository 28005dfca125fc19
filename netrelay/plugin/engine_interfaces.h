// The interfaces between the acceleration plug-in and the outside
// peer-to-peer engine: the engine's command objects and completion sink, the
// sender and back agent the plug-in hands out, the statistics object it
// publishes, and the engine's transfer layer, statistics store and peer
// configuration store that it takes from the host. Strings cross as
// tagSTRING pairs and come back through an IStringSetter. Slot order is
// declaration order; every operation is called on the host's frame thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/com_utility/string_setter.h"
#include "platform/com.h"

struct ICommandEvents : IUnknown {
  static constexpr IID iid = make_guid("{0F3B6E2A-7C41-4D59-8A36-2E9C1B5D7F04}");
  // result 0 with the response (or null), 0xFFFFFFFF with null after a network error.
  virtual HRESULT OnCommandResult(uint32_t result, IUnknown* request, IUnknown* response) = 0;

 protected:
  ~ICommandEvents() = default;
};

// A generic command: the caller writes and reads the whole message.
struct ICommand : IUnknown {
  static constexpr IID iid = make_guid("{A419DAA1-D70B-4EDC-A330-ACE247383992}");
  virtual HRESULT GetSize(uint32_t* size) = 0;
  // On entry *length is the room in the buffer; on return the bytes written.
  virtual HRESULT Encode(uint8_t* buffer, uint32_t* length) = 0;
  virtual HRESULT Decode(const uint8_t* buffer, uint32_t length) = 0;
  virtual HRESULT ToString(IStringSetter* text) = 0;
  virtual HRESULT CreateResponse(ICommand** response) = 0;
  virtual HRESULT GetEvents(ICommandEvents** events) = 0;

 protected:
  ~ICommand() = default;
};

struct ICommand2 : ICommand {
  static constexpr IID iid = make_guid("{F18675A7-4730-4AE0-88B8-B5A5E89E9E98}");
  // S_OK: the message travels inside an HTTP POST.
  virtual HRESULT NeedWrapWithHttp() = 0;

 protected:
  ~ICommand2() = default;
};

// A tracker command: the plug-in writes the header, the caller the body.
struct ISTrackerCommand : IUnknown {
  static constexpr IID iid = make_guid("{51DE7FFA-559E-4F95-A203-87727D24C1B3}");
  virtual HRESULT GetBodySize(uint32_t* size) = 0;
  virtual HRESULT EncodeBody(uint8_t* buffer, uint32_t* length) = 0;
  virtual HRESULT DecodeBody(const uint8_t* buffer, uint32_t length) = 0;
  virtual HRESULT ParamsToString(IStringSetter* text) = 0;
  virtual HRESULT CreateResponse(IUnknown** response) = 0;
  virtual HRESULT GetEvents(ICommandEvents** events) = 0;
  virtual HRESULT GetVersion(uint32_t* version) = 0;
  virtual HRESULT GetCommandId(uint16_t* code) = 0;
  virtual HRESULT GetCommandName(IStringSetter* name) = 0;

 protected:
  ~ISTrackerCommand() = default;
};

// A seed command: as a tracker command with an 8-bit message id, and the
// caller decides the cipher.
struct IPSeedCommand : IUnknown {
  static constexpr IID iid = make_guid("{84EF78DA-FD66-4634-929C-F62CC2EABF59}");
  virtual HRESULT GetBodySize(uint32_t* size) = 0;
  virtual HRESULT EncodeBody(uint8_t* buffer, uint32_t* length) = 0;
  virtual HRESULT DecodeBody(const uint8_t* buffer, uint32_t length) = 0;
  virtual HRESULT ParamsToString(IStringSetter* text) = 0;
  virtual HRESULT CreateResponse(IUnknown** response) = 0;
  virtual HRESULT GetEvents(ICommandEvents** events) = 0;
  virtual HRESULT GetVersion(uint32_t* version) = 0;
  virtual HRESULT GetCommandId(uint8_t* id) = 0;
  virtual HRESULT GetCommandName(IStringSetter* name) = 0;
  // S_OK: the message is enciphered.
  virtual HRESULT NeedEncrypt() = 0;

 protected:
  ~IPSeedCommand() = default;
};

struct ICommandSender : IUnknown {
  static constexpr IID iid = make_guid("{FE5F5D7F-88CD-4462-ACF5-694185B3042E}");
  virtual HRESULT Open() = 0;
  virtual HRESULT Close() = 0;
  // front non-zero: the command goes to the head of the queue.
  virtual HRESULT Commit(IUnknown* command, uint32_t front) = 0;
  virtual HRESULT Cancel(IUnknown* command) = 0;

 protected:
  ~ICommandSender() = default;
};

// The back agent fires no events; the engine may attach sinks all the same.
struct IBackAgentEvents : IUnknown {
  static constexpr IID iid = make_guid("{B8407BEC-106B-40C7-8234-6C745DE6B4BD}");

 protected:
  ~IBackAgentEvents() = default;
};

// The engine's proxy record, a fixed layout; texts are NUL-terminated
// within their fields.
struct tagPROXY_INFO {
  int32_t type;
  uint8_t reserved1[4];
  char host[256];
  uint16_t port;
  uint8_t reserved2[6];
  char user[260];
  char password[260];
};
static_assert(offsetof(tagPROXY_INFO, host) == 8);
static_assert(offsetof(tagPROXY_INFO, port) == 264);
static_assert(offsetof(tagPROXY_INFO, user) == 272);
static_assert(offsetof(tagPROXY_INFO, password) == 532);

struct IBackAgent : IUnknown {
  static constexpr IID iid = make_guid("{56859D2F-D56B-439A-BD79-6211C333D05B}");
  virtual HRESULT AttachEvents(IBackAgentEvents* sink) = 0;
  virtual HRESULT DetachEvents(IBackAgentEvents* sink) = 0;
  virtual HRESULT SetProxy(const tagPROXY_INFO* proxy) = 0;
  virtual HRESULT GetProtocolVersion(uint32_t* version) = 0;
  virtual HRESULT GetProtocolVersion2(uint32_t* version) = 0;
  // kind 0 generic TCP, 2 tracker TCP, 4 seed TCP, 5 seed UDP.
  virtual HRESULT CreateCommandSender(int32_t kind, tagSTRING host, uint16_t port, ICommandSender** sender) = 0;
  virtual HRESULT GetStatisticSender(ICommandSender** sender) = 0;
  virtual HRESULT Reserved1(uint32_t a, uint32_t b, uint32_t c, uint32_t d) = 0;
  // The answer is the result itself: 1 known, 0 not.
  virtual HRESULT IsKnownFileExt(tagSTRING extension) = 0;
  virtual HRESULT Reserved2(uint32_t a) = 0;
  virtual HRESULT Reserved3() = 0;

 protected:
  ~IBackAgent() = default;
};

// Channels: 0 TCP behind the same NAT, 1 TCP across NATs, 2 UDP.
// Directions: 0 send, 1 receive.
struct IP2pStatistic : IUnknown {
  static constexpr IID iid = make_guid("{BA3B7233-3DAB-4D23-9EC4-8AF5A723F27C}");
  virtual HRESULT OnSend(uint32_t channel, uint32_t bytes) = 0;
  virtual HRESULT OnRecv(uint32_t channel, uint32_t bytes) = 0;
  virtual HRESULT GetMaxSpeed(uint32_t channel, uint32_t direction, uint32_t overall, uint32_t* speed) = 0;
  virtual HRESULT ResetMaxSpeed(uint32_t channel, uint32_t direction, uint32_t overall) = 0;
  virtual HRESULT AddPureUploadItem(tagSTRING id) = 0;
  virtual HRESULT AddUpDownItem(tagSTRING id) = 0;
  virtual HRESULT AddUploadTime(uint64_t start, uint64_t length, uint32_t bytes) = 0;
  virtual HRESULT AddDownloadTime(uint64_t start, uint64_t length, uint32_t bytes) = 0;
  virtual HRESULT GetOnlineTime(uint32_t overall, uint32_t* seconds) = 0;
  virtual HRESULT GetTotalRecvBytes(uint32_t overall, uint64_t* bytes) = 0;
  virtual HRESULT GetTotalSendBytes(uint32_t overall, uint64_t* bytes) = 0;
  virtual HRESULT GetUploadTime(uint32_t* seconds) = 0;
  virtual HRESULT GetDownloadTime(uint32_t* seconds) = 0;
  virtual HRESULT GetUploadCount(uint32_t overall, uint32_t* count) = 0;
  virtual HRESULT GetUpDownCount(uint32_t* count) = 0;

 protected:
  ~IP2pStatistic() = default;
};

// The engine's transfer layer; the reserved slots are not called here.
struct IP2pTransferLayer : IUnknown {
  static constexpr IID iid = make_guid("{040E0FB3-FC0C-4D26-B1E1-D3136E1EAD23}");
  virtual HRESULT Reserved0() = 0;
  virtual HRESULT Reserved1() = 0;
  virtual HRESULT Reserved2() = 0;
  virtual HRESULT GetInternalIp(uint32_t* ip) = 0;
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT GetNetworkType(uint32_t* type) = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT GetPeerId(IStringSetter* id) = 0;
  virtual HRESULT GetPeerAbility(uint32_t* ability) = 0;

 protected:
  ~IP2pTransferLayer() = default;
};

// The object under which the engine publishes its statistics store, asked
// for IStatData.
inline constexpr GUID OBJID_StatData = make_guid("{2C0AB158-B601-46DD-B00A-CE3A3040EB67}");

struct IStatData : IUnknown {
  static constexpr IID iid = make_guid("{A80ADE7C-2A12-4A51-B727-64A1D3F1E8CE}");
  virtual HRESULT SetInt64(tagSTRING section, tagSTRING key, int64_t value) = 0;
  // Failure: the key is absent.
  virtual HRESULT GetInt64(tagSTRING section, tagSTRING key, int64_t* value) = 0;

 protected:
  ~IStatData() = default;
};

// The engine's peer configuration store, published under its own id.
struct IPeerConf : IUnknown {
  static constexpr IID iid = make_guid("{6F1C2A7E-3B85-4D0E-9C47-A2D81E5B3F60}");
  virtual HRESULT SetInt64(tagSTRING section, tagSTRING key, int64_t value) = 0;
  virtual HRESULT Reserved0() = 0;
  virtual HRESULT Reserved1() = 0;
  virtual HRESULT Reserved2() = 0;
  virtual HRESULT SetString(tagSTRING section, tagSTRING key, tagSTRING value) = 0;
  // Failure: the key is absent.
  virtual HRESULT GetString(tagSTRING section, tagSTRING key, IStringSetter* value) = 0;
  virtual HRESULT Reserved3() = 0;
  // Makes the stored values durable.
  virtual HRESULT Save() = 0;

 protected:
  ~IPeerConf() = default;
};

// The plug-in entry's class.
inline constexpr CLSID CLSID_NetRelayPlugin = make_guid("{E3732DC9-1F77-44DC-A332-A686A8745F9E}");
