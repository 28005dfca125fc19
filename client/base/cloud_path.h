// Cloud paths as the service and the address bar write them: components
// joined by "\" ("/" belongs to a name there, unlike in local paths).
#pragma once

#include <string>
#include <string_view>

namespace client {

// The part before the last "\", or "." for a name at the root.
std::u16string ParentPath(std::u16string_view path);
// The part after the last "\", or the whole path when it has none.
std::u16string LeafName(std::u16string_view path);

}  // namespace client
