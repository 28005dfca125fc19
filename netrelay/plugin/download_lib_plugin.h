// The acceleration plug-in's entry object. Init wires the plug-in into the
// host on the frame thread: attaches itself as the host's event sink, fills
// the holders (frame, statistics store, settings, transfer layer, peer
// configuration store), starts the configuration client, and publishes the
// back agent and the peer statistics. Uninit takes it all down in reverse
// and logs the live-object counters. It follows the engine's transfer
// layer and peer configuration store as they are published and withdrawn.
// Logs on "BackendAgentPlugin" at INFO.
#pragma once

#include <atomic>

#include "framework/interfaces/host_interfaces.h"

namespace netrelay {

class CBackAgent;
class CP2pStatistic;

class CDownloadLibPlugin : public IDownloadLibPlugin, public IDownloadLibEvents {
 public:
  CDownloadLibPlugin();
  CDownloadLibPlugin(const CDownloadLibPlugin&) = delete;
  CDownloadLibPlugin& operator=(const CDownloadLibPlugin&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++m_dwRef; }
  ULONG Release() override;

  HRESULT GetReserved(int32_t* value) override;
  HRESULT Init(IDownloadLib* host) override;
  HRESULT Uninit() override;
  HRESULT QueryReserved() override { return 1; }

  HRESULT OnObjectRegistered(REFGUID id, IUnknown* object) override;
  HRESULT OnObjectUnregistered(REFGUID id, IUnknown* object) override;
  HRESULT OnAfterStartAsynFrameThread() override;
  HRESULT OnBeforeStopAsynFrameThread() override;

 private:
  virtual ~CDownloadLibPlugin();
  std::atomic<ULONG> m_dwRef{1};
};

}  // namespace netrelay
