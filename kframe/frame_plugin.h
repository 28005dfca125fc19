// The frame plug-in's entry object: Init publishes a frame object with the
// host and starts its thread; Uninit ends the thread and withdraws it.
#pragma once

#include <atomic>

#include "framework/interfaces/host_interfaces.h"

namespace kframe {

inline constexpr CLSID CLSID_DownloadLibPlugin = make_guid("{B381AD25-4931-4569-9EC2-14FF003DE671}");

class CAsynFrame;

class CAsynFramePlugin : public IDownloadLibPlugin {
 public:
  CAsynFramePlugin();
  CAsynFramePlugin(const CAsynFramePlugin&) = delete;
  CAsynFramePlugin& operator=(const CAsynFramePlugin&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetReserved(int32_t* value) override;
  // Registers the frame object under IAsynFrame's id, then starts its thread,
  // so sinks the host attaches on registration see the thread start.
  HRESULT Init(IDownloadLib* host) override;
  // Called from outside the frame thread (E_ACCESSDENIED on it).
  HRESULT Uninit() override;
  HRESULT QueryReserved() override;

 private:
  virtual ~CAsynFramePlugin();
  std::atomic<ULONG> ref_{1};
  com_ptr<IDownloadLib> host_;
  CAsynFrame* frame_ = nullptr;  // one reference while initialised
};

}  // namespace kframe
