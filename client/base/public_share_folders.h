// The cloud folders whose whole content is publicly shared, so that an item
// inside one shows as shared without asking the service. Paths are compared
// exactly (case-sensitively) with "\" between names. A folder and one of its
// descendants are normally not both kept. UI thread only.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace client {

class public_share_folders {
 public:
  // The process's set, created empty on first use.
  static public_share_folders& instance();

  // A new folder first drops the first kept folder that lies below it.
  void insert(std::u16string_view path);
  void erase(std::u16string_view path);
  // Drops every kept folder that the path lies below (the path itself stays).
  void erase_ancestors(std::u16string_view path);
  void rename(std::u16string_view new_path, std::u16string_view old_path);
  // The path is kept or lies below a kept folder.
  bool covers(std::u16string_view path) const;
  bool contains(std::u16string_view path) const { return m_folders.count(std::u16string(path)) != 0; }
  void clear() { m_folders.clear(); }

 private:
  std::set<std::u16string> m_folders;
};

}  // namespace client
