// The back / forward history of the folders the main window showed: folder
// paths, or "<folder>keyword" for a search. At most 20 entries; nothing
// persists between starts. UI thread only.
#pragma once

#include <string>
#include <vector>

namespace client {

class CNavHistory {
 public:
  static constexpr size_t kMaxEntries = 20;

  void Push(const std::u16string& path);
  bool Back(std::u16string& path);
  bool Forward(std::u16string& path);
  bool GetCurrent(std::u16string& path) const;
  bool ReplaceCurrent(const std::u16string& path);
  void TruncateAt(int index);
  void GetBackList(std::vector<std::u16string>& out) const;
  bool RemovePath(const std::u16string& path);
  void RenamePath(const std::u16string& old_path, const std::u16string& new_path);

  const std::vector<std::u16string>& entries() const { return m_entries; }
  int index() const { return m_index; }
  // Set while the listing replays an entry: showing it adds none.
  bool replaying = false;

 private:
  bool inside(int i) const { return i >= 0 && i < static_cast<int>(m_entries.size()); }
  std::vector<std::u16string> m_entries;
  int m_index = -1;
};

}  // namespace client
