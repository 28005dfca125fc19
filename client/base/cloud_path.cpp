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

}  // namespace client
