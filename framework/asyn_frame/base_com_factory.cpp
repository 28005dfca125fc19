/*
 * Builds and tears down the process-wide instance that holds the host and the frame and settings
 * objects queried from it. Create publishes the instance and then runs Init, which fails unless
 * both queries yield a pointer.
 */
#include "framework/asyn_frame/base_com_factory.h"

#include <cstddef>

#include "framework/assert.h"

namespace framework {

BaseComFactory* BaseComFactory::s_Instance = nullptr;

BaseComFactory::BaseComFactory(IDownloadLib* host) : m_spHost(host) {}

BaseComFactory::~BaseComFactory() {
  m_spSetting.reset();
  m_spAsynFrame.reset();
  m_spHost.reset();
  if (s_Instance == this) s_Instance = nullptr;
}

bool BaseComFactory::Create(IDownloadLib* host) {
  BRISKEN_ASSERT(NULL == s_Instance, "BaseComFactory", __LINE__);
  // Published before Init runs, so Instance() already works when Init fails.
  s_Instance = new BaseComFactory(host);
  return s_Instance->Init();
}

BaseComFactory* BaseComFactory::Instance() {
  BRISKEN_ASSERT(NULL != s_Instance, "BaseComFactory", __LINE__);
  return s_Instance;
}

bool BaseComFactory::Init() {
  // The throws are local exits: a missing frame object skips the settings query, and the caller
  // sees just false.
  try {
    // Only the pointers count: a host may answer success and hand out nothing.
    if (m_spHost) m_spHost->QueryObject(IAsynFrame::iid, m_spAsynFrame.put_void());
    if (!m_spAsynFrame) throw assert_exception("m_spAsynFrame != NULL");
    if (m_spHost) m_spHost->QueryObject(ISetting::iid, m_spSetting.put_void());
    if (!m_spSetting) throw assert_exception("m_spSetting != NULL");
  } catch (const assert_exception&) {
    return false;
  }
  return true;
}

}  // namespace framework
