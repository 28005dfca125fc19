/*
 * Keeps download records in a list in insertion order, with a map from numeric key to list node
 * beside it. The public methods take the lock and, except for add, let by_id or by_path scan the
 * list, then copy the record out or pass the iterator to erase. Those three private helpers take
 * no lock themselves, so they may run only while the caller holds m_lock. List and map change
 * together, in add and erase.
 */
#include "logic/download_record_cache.h"

#include <algorithm>
#include <limits>

#include "framework/path_util.h"
#include "framework/string_util.h"

namespace logic {

void download_record_cache::add(const download_record& record) {
  std::lock_guard<std::mutex> g(m_lock);
  int64_t key = 0;
  framework::string_to_int64(record.id_text, key);
  entry stored{key, record};
  // With keys 5 and 9 stored, a second 5 is stored as 10. Key and id text change together, so
  // find_by_id(10) then finds it.
  if (m_index.count(key)) {
    const int64_t largest = m_index.rbegin()->first;
    if (largest < std::numeric_limits<int64_t>::max()) {
      key = largest + 1;
    } else {
      // Only a clamped, absurd id gets here; any free key keeps ids unique.
      key = largest;
      while (m_index.count(key)) --key;
    }
    stored.key = key;
    stored.record.id_text = framework::int64_to_string(key);
  }
  m_records.push_back(std::move(stored));
  // List iterators stay valid while other nodes come and go, so the map may keep them.
  m_index.emplace(key, std::prev(m_records.end()));
}

download_record_cache::entry_list::const_iterator download_record_cache::by_id(int64_t id) const {
  const std::string text = framework::int64_to_string(id);
  return std::find_if(m_records.begin(), m_records.end(), [&](const entry& e) { return e.record.id_text == text; });
}

download_record_cache::entry_list::const_iterator download_record_cache::by_path(
    std::u16string_view temp_path) const {
  return std::find_if(m_records.begin(), m_records.end(), [&](const entry& e) {
    return framework::compare_no_case(e.record.temp_path(), temp_path) == 0;
  });
}

void download_record_cache::erase(entry_list::const_iterator it) {
  if (it == m_records.end()) return;
  // The map entry goes first because its key is read from the node that the next line destroys.
  m_index.erase(it->key);
  m_records.erase(it);
}

bool download_record_cache::find_by_id(int64_t id, download_record& out) const {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = by_id(id);
  if (it == m_records.end()) return false;
  out = it->record;
  return true;
}

bool download_record_cache::find_by_path(std::u16string_view temp_path, download_record& out) const {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = by_path(temp_path);
  if (it == m_records.end()) return false;
  out = it->record;
  return true;
}

void download_record_cache::remove_by_id(int64_t id) {
  std::lock_guard<std::mutex> g(m_lock);
  erase(by_id(id));
}

void download_record_cache::remove_by_path(std::u16string_view temp_path) {
  std::lock_guard<std::mutex> g(m_lock);
  erase(by_path(temp_path));
}

}  // namespace logic
