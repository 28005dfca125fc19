// The reply-wait table: a thread that needs a folder listing in line
// registers its request id, asks the logic, and waits with a time limit until
// the event sink has filled in the folder's direct children and signalled.
// list_folder_cached wraps the exchange and first asks the directory tree
// cache, which answers without the service when it holds the folder's
// listing hash.
//
// Each entry has an auto-reset event (one signal wakes one wait), the result
// list and a status: the error the logic reported (304: the listing has not
// changed since the hash the request carried). Every look-up, insert, erase,
// append and status read holds the table's lock; no thread holds it while it
// waits, so the sink can always signal. Entries whose caller never waited
// stay until reply_table_clear.
//
// Cloud paths are "\" separated and relative to the root ".".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/base/client_records.h"
#include "logic/logic_interfaces.h"

namespace client {

class comp_tree_ex;

constexpr uint32_t REPLY_WAIT_SIGNALLED = 0;
constexpr uint32_t REPLY_WAIT_TIMEOUT = 258;
constexpr int32_t LISTING_NOT_MODIFIED = 304;

void reply_table_register(int64_t id);
void reply_table_remove(int64_t id);
// 0 when the id is absent.
int32_t reply_table_status(int64_t id);
bool reply_table_has(int64_t id);
// Waits up to `limit_ms` for the entry's signal; `wait_result` gets
// REPLY_WAIT_SIGNALLED or REPLY_WAIT_TIMEOUT (untouched for an absent id). A
// copy of the result list only when signalled with status 0 and the entry
// still there.
std::optional<std::vector<FileEntry>> reply_table_wait(int64_t id, uint32_t limit_ms, uint32_t* wait_result = nullptr);
void reply_table_signal_all();
void reply_table_clear();

// The sink's delivery of a listing: for a registered id, the direct children
// of `folder` are appended (only when error is 0), the error stored as the
// status and the entry signalled. Nothing for an unregistered id.
void reply_table_deliver(int64_t id, int32_t error, const std::u16string& folder,
                         const std::vector<ListingEntry>* children);

// The client's entry of a listing entry (name empty, kind 0).
FileEntry file_entry_of(const ListingEntry& entry);

// The folder's listing hash in the tree cache; "" when it has no node.
std::u16string get_folder_hash_cached(const std::u16string& folder, comp_tree_ex* tree);
// Replaces `out` with the folder's children from the tree cache: false (out
// untouched) when the folder has no node or has never been listed.
bool fill_list_from_tree(const std::u16string& folder, std::vector<FileEntry>& out, comp_tree_ex* tree);

struct list_options {
  bool wait = true;
  uint32_t limit_ms = 15000;
  int32_t priority = 0;
  bool skip_cache = false;
};

// 1 with `out` filled (from the tree cache, the logic's answer, or the cache
// again when the logic answers 304); 0 on time-out, an error or a refused
// request (out untouched). Without `wait` the request is only sent and 0
// answered: the caller waits on the id itself and removes it. A null `tree`
// means the process's tree cache (none: no cache).
// The request goes through the logic wrapper (CNimboMgr).
int list_folder_cached(const std::u16string& folder, std::vector<FileEntry>& out, const list_options& options,
                       int64_t id, comp_tree_ex* tree = nullptr);

}  // namespace client
