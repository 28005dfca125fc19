// Cloud paths as the service and the address bar write them: components
// joined by "\" ("/" belongs to a name there, unlike in local paths).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace client {

// The part before the last "\", or "." for a name at the root.
std::u16string ParentPath(std::u16string_view path);
// The part after the last "\", or the whole path when it has none.
std::u16string LeafName(std::u16string_view path);
// `name` inside `folder` ("." or empty for the root).
std::u16string ChildPath(std::u16string_view folder, std::u16string_view name);
// The components, each a plain name; none when one is not (empty, ".",
// "..", holding "/" or NUL), so none can leave the folder it is put under.
std::optional<std::vector<std::u16string>> CloudPathComponents(std::u16string_view path);

}  // namespace client
