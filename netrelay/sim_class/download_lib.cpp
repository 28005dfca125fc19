/*
 * Keeps the host in one com_ptr, which setting null empties; reading it while empty trips the
 * assertion.
 */
#include "netrelay/sim_class/download_lib.h"

#include "netrelay/common/debug_assert.h"

namespace netrelay {
namespace {
com_ptr<IDownloadLib> m_pDownloadLib;
}

void set_download_lib(IDownloadLib* host) { m_pDownloadLib = host; }

IDownloadLib* download_lib() {
  NR_ASSERT(m_pDownloadLib.get() != NULL);
  return m_pDownloadLib.get();
}

}  // namespace netrelay
