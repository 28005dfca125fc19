#include "client/kit/fonts.h"

namespace client {

std::u16string g_uiFaceName;
bool g_preferredFaceInUse = false;

}  // namespace client
