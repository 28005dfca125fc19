// The downloads known in this run: the records the restore loader found at
// sign-in and those of the download tasks, in the order they were added. A
// process singleton (acquired at plug-in start, released at stop). The frame
// thread changes it while the database object reads it on the client's
// thread, so every operation takes its lock. Nothing is persisted here.
//
// No two records share an id: one added under an id already known is stored
// under the largest known id plus 1 (the caller's record keeps its own).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string_view>

#include "framework/com_utility/singleton.h"
#include "logic/download_record.h"

namespace logic {

class download_record_cache : public framework::singleton_ex<download_record_cache> {
 public:
  download_record_cache() = default;
  download_record_cache(const download_record_cache&) = delete;
  download_record_cache& operator=(const download_record_cache&) = delete;

  // Stores a copy keyed by its id text read as a number (a text that is not
  // one is keyed by the digits before its first stray character, 0 without).
  void add(const download_record& record);
  // The first record whose id text is the decimal text of `id`; false, and
  // `out` untouched, when there is none.
  bool find_by_id(int64_t id, download_record& out) const;
  // The first record whose temporary path is `temp_path` without regard to
  // case; false, and `out` untouched, when there is none.
  bool find_by_path(std::u16string_view temp_path, download_record& out) const;
  // Remove the first record found as above; nothing when there is none.
  void remove_by_id(int64_t id);
  void remove_by_path(std::u16string_view temp_path);

 private:
  struct entry {
    int64_t key;
    download_record record;
  };
  using entry_list = std::list<entry>;

  entry_list::const_iterator by_id(int64_t id) const;
  entry_list::const_iterator by_path(std::u16string_view temp_path) const;
  void erase(entry_list::const_iterator it);

  entry_list m_records;
  std::map<int64_t, entry_list::iterator> m_index;  // only add() consults it
  mutable std::mutex m_lock;
};

}  // namespace logic
