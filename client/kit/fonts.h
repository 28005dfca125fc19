// The kit's fonts. The UI face is chosen once at start-up (the application
// sets the two values below before the first window); every window of the
// client draws its ordinary text in the UI font made from it.
#pragma once

#include <string>

namespace client {

// The face every kit font uses, and whether it is one of the preferred faces
// (the fonts' sizes depend on it).
extern std::u16string g_uiFaceName;
extern bool g_preferredFaceInUse;

}  // namespace client
