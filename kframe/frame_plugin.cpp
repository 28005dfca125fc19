#include "kframe/frame_plugin.h"

#include "kframe/asyn_frame.h"
#include "platform/module_lock.h"

namespace kframe {

CAsynFramePlugin::CAsynFramePlugin() { platform::module_lock(); }

CAsynFramePlugin::~CAsynFramePlugin() {
  Uninit();
  platform::module_unlock();
}

HRESULT CAsynFramePlugin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IDownloadLibPlugin::iid) return E_NOINTERFACE;
  *ppv = static_cast<IDownloadLibPlugin*>(this);
  AddRef();
  return S_OK;
}

ULONG CAsynFramePlugin::AddRef() { return ++ref_; }

ULONG CAsynFramePlugin::Release() {
  ULONG n = --ref_;
  if (n == 0) delete this;
  return n;
}

HRESULT CAsynFramePlugin::GetReserved(int32_t* value) {
  if (value) *value = 0;
  return S_OK;
}

HRESULT CAsynFramePlugin::QueryReserved() { return S_OK; }

HRESULT CAsynFramePlugin::Init(IDownloadLib* host) {
  if (!host) return E_POINTER;
  if (frame_) return E_UNEXPECTED;
  auto* frame = new CAsynFrame();
  HRESULT hr = host->RegisterObject(IAsynFrame::iid, static_cast<IAsynFrame*>(frame));
  if (FAILED(hr)) {
    frame->Release();
    return hr;
  }
  host_ = host;
  frame_ = frame;
  frame_->start();
  return S_OK;
}

HRESULT CAsynFramePlugin::Uninit() {
  if (!frame_) return S_OK;
  HRESULT hr = frame_->stop();
  if (hr == E_ACCESSDENIED) return hr;
  host_->UnregisterObject(IAsynFrame::iid);
  frame_->Release();
  frame_ = nullptr;
  host_.reset();
  return S_OK;
}

}  // namespace kframe
