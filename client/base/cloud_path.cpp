/*
 * Splits and joins cloud paths by plain text search for "\", without looking at a disk. "." stands
 * for the root in both directions, so "docs\a.txt" or a bare "a.txt" that is split into parent and
 * leaf and joined again comes back unchanged.
 */
#include "client/base/cloud_path.h"

namespace client {

std::u16string ParentPath(std::u16string_view path) {
  const size_t slash = path.rfind(u'\\');
  return slash == std::u16string_view::npos ? std::u16string(u".") : std::u16string(path.substr(0, slash));
}

std::u16string LeafName(std::u16string_view path) {
  const size_t slash = path.rfind(u'\\');
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

std::u16string ChildPath(std::u16string_view folder, std::u16string_view name) {
  if (folder.empty() || folder == u".") return std::u16string(name);
  std::u16string path(folder);
  path += u'\\';
  path += name;
  return path;
}

std::optional<std::vector<std::u16string>> CloudPathComponents(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = path.find(u'\\', start);
    std::u16string part(path.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start));
    // The empty test also refuses an empty path, a leading or trailing "\" and a doubled one: "a\"
    // gives "a", then "".
    if (part.empty() || part == u"." || part == u".." || part.find(u'/') != std::u16string::npos ||
        part.find(u'\0') != std::u16string::npos)
      return std::nullopt;
    parts.push_back(std::move(part));
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace client
