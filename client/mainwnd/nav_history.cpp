/*
 * Keeps the visited paths in one list, oldest first, with m_index marking the one shown. Push
 * drops what lay ahead of the mark and appends; Back and Forward just move the mark, and the
 * functions that erase entries shift it to fit the shorter list. With no entries left the mark is
 * -1.
 */
#include "client/mainwnd/nav_history.h"

#include <algorithm>

namespace client {

void CNavHistory::Push(const std::u16string& path) {
  if (replaying) return;
  // With A B C D and B shown, pushing E leaves A B E.
  if (inside(m_index) && m_index + 1 < static_cast<int>(m_entries.size()))
    m_entries.erase(m_entries.begin() + m_index + 1, m_entries.end());
  if (m_entries.size() >= kMaxEntries) m_entries.erase(m_entries.begin());
  m_entries.push_back(path);
  m_index = static_cast<int>(m_entries.size()) - 1;
}

bool CNavHistory::Back(std::u16string& path) {
  if (m_index <= 0 || !inside(m_index)) return false;
  path = m_entries[static_cast<size_t>(--m_index)];
  return true;
}

bool CNavHistory::Forward(std::u16string& path) {
  if (m_index < 0 || m_index + 1 >= static_cast<int>(m_entries.size())) return false;
  path = m_entries[static_cast<size_t>(++m_index)];
  return true;
}

bool CNavHistory::GetCurrent(std::u16string& path) const {
  if (!inside(m_index)) return false;
  path = m_entries[static_cast<size_t>(m_index)];
  return true;
}

bool CNavHistory::ReplaceCurrent(const std::u16string& path) {
  if (!inside(m_index)) return false;
  m_entries[static_cast<size_t>(m_index)] = path;
  return true;
}

void CNavHistory::TruncateAt(int index) {
  if (!inside(index)) return;
  m_index = index;
  m_entries.erase(m_entries.begin() + index + 1, m_entries.end());
}

void CNavHistory::GetBackList(std::vector<std::u16string>& out) const {
  out.clear();
  for (int i = 0; i < m_index && inside(i); ++i) out.push_back(m_entries[static_cast<size_t>(i)]);
}

bool CNavHistory::RemovePath(const std::u16string& path) {
  const auto found = std::find(m_entries.begin(), m_entries.end(), path);
  if (found == m_entries.end()) return false;
  const int at = static_cast<int>(found - m_entries.begin());
  // The added separator keeps a sibling whose name merely begins the same, such as "ab" beside
  // "a", out of the match.
  const std::u16string prefix = path + u"\\";
  // Going down from the end, an erase moves only entries already looked at.
  for (int i = static_cast<int>(m_entries.size()) - 1; i > at; --i) {
    if (m_entries[static_cast<size_t>(i)].starts_with(prefix)) {
      m_entries.erase(m_entries.begin() + i);
      if (i < m_index) m_index = std::max(0, m_index - 1);
    }
  }
  m_entries.erase(m_entries.begin() + at);
  if (at < m_index) --m_index;
  if (m_index >= static_cast<int>(m_entries.size())) m_index = static_cast<int>(m_entries.size()) - 1;
  // Removal can bring equal neighbours together: in A B A with the last shown, taking out B leaves
  // A A, and one Back would then change nothing.
  if (m_index > 0 && m_entries[static_cast<size_t>(m_index - 1)] == m_entries[static_cast<size_t>(m_index)]) {
    m_entries.erase(m_entries.begin() + m_index);
    --m_index;
  }
  return true;
}

void CNavHistory::RenamePath(const std::u16string& old_path, const std::u16string& new_path) {
  for (auto& e : m_entries)
    if (e == old_path) e = new_path;
}

}  // namespace client
