// The host object of the plug-in, kept process-wide by the entry from Init to
// the end of Uninit. Senders fetch the frame from it each time they attach,
// detach or post to their message sink. Frame thread only.
#pragma once

#include "framework/interfaces/host_interfaces.h"

namespace netrelay {

void set_download_lib(IDownloadLib* host);
// Asserts "m_pDownloadLib != NULL"; null outside Init..Uninit.
IDownloadLib* download_lib();

}  // namespace netrelay
