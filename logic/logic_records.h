// Filling the fixed-size event records from the logic's own strings.
#pragma once

#include <cstddef>
#include <string_view>

#include "logic/logic_interfaces.h"
#include "logic/protocol/file_entry.h"

namespace logic {
struct copied_entry;
}

namespace logic {

// Copies as much of text as fits before the terminating zero, never half of
// a surrogate pair; the rest of the field is zero.
void copy_to_field(char16_t* field, size_t capacity, std::u16string_view text);
void copy_to_field(char16_t* field, size_t capacity, std::string_view ascii);

template <size_t N, class Text>
void set_field(char16_t (&field)[N], const Text& text) {
  copy_to_field(field, N, text);
}

// The record of a listing entry; `path` replaces the entry's own path.
ListingEntry make_listing_entry(const file_entry& entry, std::u16string_view path);
inline ListingEntry make_listing_entry(const file_entry& entry) { return make_listing_entry(entry, entry.path); }
// The detail of a created, copied or moved entry; all zero without one.
TaskDetail make_task_detail(const file_entry* entry);
TaskDetail make_task_detail(const copied_entry* entry);

}  // namespace logic
