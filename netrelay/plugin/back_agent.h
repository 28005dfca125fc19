// The back agent, published to the engine under IBackAgent: it creates
// command senders of the four kinds, keeps one shared sender to the
// statistics server, takes the engine's proxy record, answers the protocol
// version and whether a file extension is on its list, and collects the
// engine's event sinks (it fires no events). Logs on "CBackAgent", each line
// starting with the object's address. Operations on the frame thread; the
// sink list has its own lock.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "framework/interfaces/frame_interfaces.h"
#include "framework/interfaces/host_interfaces.h"
#include "kframe/asyn_io_interfaces.h"
#include "netrelay/common/utility.h"
#include "netrelay/plugin/engine_interfaces.h"
#include "netrelay/plugin/events_raiser.h"

namespace netrelay {

class CBackAgent : public CEventsRaiser<IBackAgentEvents, 0xFFFFFFFFul>, public IBackAgent, public IAsynMessageEvents {
 public:
  static constexpr uint32_t PROTOCOL_VERSION = 101;

  CBackAgent();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++m_dwRef; }
  ULONG Release() override;

  virtual HRESULT Init(IDownloadLib* host);
  virtual HRESULT Uninit();

  HRESULT AttachEvents(IBackAgentEvents* sink) override;
  HRESULT DetachEvents(IBackAgentEvents* sink) override;
  HRESULT SetProxy(const tagPROXY_INFO* proxy) override;
  HRESULT GetProtocolVersion(uint32_t* version) override;
  HRESULT GetProtocolVersion2(uint32_t* version) override;
  HRESULT CreateCommandSender(int32_t kind, tagSTRING host, uint16_t port, ICommandSender** sender) override;
  HRESULT GetStatisticSender(ICommandSender** sender) override;
  HRESULT Reserved1(uint32_t, uint32_t, uint32_t, uint32_t) override { return E_NOTIMPL; }
  HRESULT IsKnownFileExt(tagSTRING extension) override;
  HRESULT Reserved2(uint32_t) override { return E_NOTIMPL; }
  HRESULT Reserved3() override { return E_NOTIMPL; }

  HRESULT OnMessage(int32_t, void*, intptr_t) override { return 0; }
  HRESULT OnMessageRelease(int32_t, void*, intptr_t) override { return 0; }

  // The proxy record of a proxy_info text ("type;host;port;user;password");
  // false with fewer than five fields.
  static bool parse_proxy_text(const std::string& text, proxy_record& out);
  // The record of an engine's proxy block; no text is read past its field.
  static proxy_record proxy_from_info(const tagPROXY_INFO& info);

 protected:
  ~CBackAgent() override;

 private:
  std::atomic<ULONG> m_dwRef{1};
  com_ptr<IDownloadLib> m_host;
  com_ptr<IAsynIoFrame> m_frame;
  com_ptr<ICommandSender> m_pStatisticSender;
  std::vector<std::string> m_known_exts;
};

}  // namespace netrelay
