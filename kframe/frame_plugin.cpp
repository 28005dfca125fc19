#include "kframe/frame_plugin.h"

#include "kframe/asyn_frame.h"

namespace kframe {

CAsynFramePlugin::~CAsynFramePlugin() { Uninit(); }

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
  // The same object under its I/O interface's id, for the plug-ins that ask
  // for sockets.
  hr = host->RegisterObject(IAsynIoFrame::iid, static_cast<IAsynIoFrame*>(frame));
  if (FAILED(hr)) {
    host->UnregisterObject(IAsynFrame::iid);
    frame->Release();
    return hr;
  }
  if (!frame->start()) {
    // Nothing half-made stays published: a later Uninit has nothing to undo.
    host->UnregisterObject(IAsynIoFrame::iid);
    host->UnregisterObject(IAsynFrame::iid);
    frame->Release();
    return E_OUTOFMEMORY;
  }
  host_ = host;
  frame_ = frame;
  return S_OK;
}

HRESULT CAsynFramePlugin::Uninit() {
  if (!frame_) return S_OK;
  HRESULT hr = frame_->stop();
  if (hr == E_ACCESSDENIED) return hr;
  host_->UnregisterObject(IAsynIoFrame::iid);
  host_->UnregisterObject(IAsynFrame::iid);
  frame_->Release();
  frame_ = nullptr;
  host_.reset();
  return S_OK;
}

}  // namespace kframe
