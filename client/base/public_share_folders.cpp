/*
 * Keeps a set of folder paths and answers by prefix comparison whether a path is inside one of
 * them, so items within a shared folder need no entries of their own.
 */
#include "client/base/public_share_folders.h"

namespace client {

namespace {
// `path` lies below `folder`: it begins with the folder and a "\".
bool below(std::u16string_view path, std::u16string_view folder) {
  // The size test keeps the folder itself out and makes the index valid; the "\" test keeps
  // "docs2" from counting as inside "docs".
  return path.size() > folder.size() && path[folder.size()] == u'\\' && path.substr(0, folder.size()) == folder;
}
}  // namespace

public_share_folders& public_share_folders::instance() {
  static public_share_folders folders;
  return folders;
}

void public_share_folders::insert(std::u16string_view path) {
  const std::u16string key(path);
  if (m_folders.count(key)) return;
  for (auto it = m_folders.begin(); it != m_folders.end(); ++it) {
    if (below(*it, path)) {
      m_folders.erase(it);
      break;
    }
  }
  m_folders.insert(key);
}

void public_share_folders::erase(std::u16string_view path) { m_folders.erase(std::u16string(path)); }

void public_share_folders::erase_ancestors(std::u16string_view path) {
  std::erase_if(m_folders, [&](const std::u16string& folder) { return below(path, folder); });
}

void public_share_folders::rename(std::u16string_view new_path, std::u16string_view old_path) {
  if (!contains(old_path)) {
    insert(new_path);
    return;
  }
  // Goes straight into the set, without insert's search for a kept descendant. With equal paths
  // the erase is skipped, as it would remove the entry itself.
  m_folders.insert(std::u16string(new_path));
  if (new_path != old_path) m_folders.erase(std::u16string(old_path));
}

bool public_share_folders::covers(std::u16string_view path) const {
  for (const std::u16string& folder : m_folders)
    if (folder == path || below(path, folder)) return true;
  return false;
}

}  // namespace client
