/*
 * Turns listing and copy entries into the fixed-size records that events carry. Each record is
 * zeroed as a whole before its members are set, and its texts pass through set_field, which takes
 * the capacity from the array type, into copy_to_field.
 */
#include "logic/logic_records.h"

#include <algorithm>
#include <cstring>

#include "logic/protocol/cmd_nimbo_fileops.h"

namespace logic {

void copy_to_field(char16_t* field, size_t capacity, std::u16string_view text) {
  if (capacity == 0) return;
  // One unit is kept for the terminator; the check above stops capacity - 1 from wrapping at 0.
  // With capacity 4 and "ab" followed by a surrogate pair, n starts at 3, the unit at index 2 is a
  // high half, and n drops to 2.
  size_t n = std::min(text.size(), capacity - 1);
  // A cut between the halves of a pair would leave a character no text has.
  if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  std::copy_n(text.data(), n, field);
  std::fill(field + n, field + capacity, u'\0');
}

void copy_to_field(char16_t* field, size_t capacity, std::string_view ascii) {
  if (capacity == 0) return;
  size_t n = std::min(ascii.size(), capacity - 1);
  // The service's hashes, times and links are ASCII: widened unit by unit.
  for (size_t i = 0; i < n; ++i) field[i] = static_cast<unsigned char>(ascii[i]);
  std::fill(field + n, field + capacity, u'\0');
}

ListingEntry make_listing_entry(const file_entry& entry, std::u16string_view path) {
  ListingEntry r;
  // Also clears the reserved field and any padding, which no assignment below reaches.
  std::memset(&r, 0, sizeof r);
  r.is_dir = entry.is_dir ? 1 : 0;
  set_field(r.path, path);
  r.bytes = entry.bytes;
  set_field(r.modified, std::string_view(entry.modified));
  r.is_deleted = entry.is_deleted ? 1 : 0;
  set_field(r.share_link, std::string_view(entry.share_link));
  r.share_status = entry.share_state;
  r.rev = entry.rev;
  r.revision = entry.revision;
  set_field(r.md5, std::string_view(entry.md5));
  set_field(r.sha1, std::string_view(entry.sha1));
  set_field(r.folder_hash, std::string_view(entry.hash));
  return r;
}

namespace {

// The fields a listing entry and a copied entry share.
template <class Entry>
TaskDetail detail_of(const Entry* entry) {
  TaskDetail d;
  std::memset(&d, 0, sizeof d);
  if (!entry) return d;
  d.is_dir = entry->is_dir ? 1 : 0;
  d.bytes = entry->bytes;
  d.rev = entry->rev;
  d.revision = entry->revision;
  set_field(d.md5, std::string_view(entry->md5));
  set_field(d.sha1, std::string_view(entry->sha1));
  set_field(d.modified, std::string_view(entry->modified));
  return d;
}

}  // namespace

TaskDetail make_task_detail(const file_entry* entry) { return detail_of(entry); }

TaskDetail make_task_detail(const copied_entry* entry) {
  TaskDetail d = detail_of(entry);
  // detail_of accepts null and returns zeros, so the pointer needs its own check here.
  if (entry) d.thumb_exists = entry->thumb_exists ? 1 : 0;
  return d;
}

}  // namespace logic
