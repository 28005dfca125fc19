/*
 * Keeps a process-wide map from request id to pending listing, and builds the cached-or-asked
 * folder listing on top of it. list_folder_cached first tries the directory tree; failing that it
 * registers the id, sends the request and blocks in reply_table_wait until reply_table_deliver
 * stores the children and sets the event. Registration has to come before the request, because a
 * delivery for an unknown id is dropped.
 */
#include "client/app/reply_table.h"

#include <map>
#include <memory>
#include <mutex>

#include "client/app/nimbo_mgr.h"
#include "client/tree/comp_tree_ex.h"
#include "platform/sync.h"

namespace client {

namespace {

struct reply_entry {
  // Shared so a waiter keeps the event while another thread removes the entry.
  std::shared_ptr<platform::event> signal = std::make_shared<platform::event>(false, false);
  std::vector<FileEntry> results;
  int32_t status = 0;
};

struct reply_table {
  std::mutex lock;
  std::map<int64_t, reply_entry> entries;
};

reply_table& table() {
  static reply_table t;
  return t;
}

// Position of the last "\" in a direct child's path: the folder's length,
// -1 for the root (a child of the root has no separator).
bool is_direct_child(const char16_t* path, const std::u16string& folder) {
  // Only the position of the last separator is compared, so the path is taken to lie under the
  // folder: for "docs\a" (6 characters), "docs\a\b.txt" has it at 6 and passes, "docs\a\b\c.txt"
  // has it at 8 and does not.
  const std::u16string_view p(path);
  const size_t last = p.rfind(u'\\');
  if (folder == u".") return last == std::u16string_view::npos;
  return last == folder.size();
}

comp_tree_ex* tree_or_process(comp_tree_ex* tree) { return tree ? tree : comp_tree_ex::instance(); }

}  // namespace

void reply_table_register(int64_t id) {
  std::lock_guard<std::mutex> g(table().lock);
  // An id that is already registered keeps its event, results and status; nothing is reset.
  table().entries.try_emplace(id);
}

void reply_table_remove(int64_t id) {
  std::lock_guard<std::mutex> g(table().lock);
  table().entries.erase(id);
}

int32_t reply_table_status(int64_t id) {
  std::lock_guard<std::mutex> g(table().lock);
  auto it = table().entries.find(id);
  // A missing id and a listing without error both read as 0; reply_table_has tells them apart.
  return it == table().entries.end() ? 0 : it->second.status;
}

bool reply_table_has(int64_t id) {
  std::lock_guard<std::mutex> g(table().lock);
  return table().entries.count(id) != 0;
}

std::optional<std::vector<FileEntry>> reply_table_wait(int64_t id, uint32_t limit_ms, uint32_t* wait_result) {
  std::shared_ptr<platform::event> signal;
  {
    std::lock_guard<std::mutex> g(table().lock);
    auto it = table().entries.find(id);
    if (it == table().entries.end()) return std::nullopt;
    signal = it->second.signal;
  }
  const uint32_t result = signal->wait(limit_ms) == platform::WAIT_OBJECT_0 ? REPLY_WAIT_SIGNALLED : REPLY_WAIT_TIMEOUT;
  if (wait_result) *wait_result = result;
  // The entry may have been removed during the wait, so the earlier iterator cannot be reused and
  // the id is looked up again.
  std::lock_guard<std::mutex> g(table().lock);
  auto it = table().entries.find(id);
  if (it == table().entries.end() || result != REPLY_WAIT_SIGNALLED || it->second.status != 0) return std::nullopt;
  return it->second.results;
}

void reply_table_signal_all() {
  std::lock_guard<std::mutex> g(table().lock);
  for (auto& [id, entry] : table().entries) entry.signal->set();
}

void reply_table_clear() {
  std::lock_guard<std::mutex> g(table().lock);
  table().entries.clear();
}

FileEntry file_entry_of(const ListingEntry& e) {
  FileEntry f;
  f.is_folder = e.is_dir ? 1 : 0;
  f.path = e.path;
  f.size = e.bytes;
  f.modify_time = e.modified;
  f.state = 0;
  f.share_url = e.share_link;
  f.shared = e.share_status;
  return f;
}

void reply_table_deliver(int64_t id, int32_t error, const std::u16string& folder,
                         const std::vector<ListingEntry>* children) {
  std::lock_guard<std::mutex> g(table().lock);
  auto it = table().entries.find(id);
  if (it == table().entries.end()) return;
  reply_entry& entry = it->second;
  if (error == 0 && children)
    for (const ListingEntry& child : *children)
      if (is_direct_child(child.path, folder)) entry.results.push_back(file_entry_of(child));
  entry.status = error;
  entry.signal->set();
}

std::u16string get_folder_hash_cached(const std::u16string& folder, comp_tree_ex* tree) {
  tree = tree_or_process(tree);
  tree_entry node;
  if (!tree || !tree->copy_node(folder, node)) return {};
  return node.hash;
}

bool fill_list_from_tree(const std::u16string& folder, std::vector<FileEntry>& out, comp_tree_ex* tree) {
  tree = tree_or_process(tree);
  if (!tree) return false;
  // One look-up under the tree's lock, so the hash and the children agree.
  auto lock = tree->lock();
  tree_entry node;
  std::vector<tree_entry> children;
  // These checks come before out.clear(), which is what leaves the caller's list alone on false. A
  // folder that was listed and found empty has a hash, so it answers true with no entries.
  if (!tree->copy_node(folder, node) || node.hash.empty() || !tree->copy_children(folder, children)) return false;
  out.clear();
  for (const tree_entry& c : children) {
    FileEntry f;
    f.is_folder = c.item.is_folder ? 1 : 0;
    f.path = c.path;
    f.size = c.item.size;
    f.modify_time = c.item.modify_time;
    f.share_url = c.item.share_url;
    f.shared = c.item.share_flag;
    out.push_back(std::move(f));
  }
  return true;
}

int list_folder_cached(const std::u16string& folder, std::vector<FileEntry>& out, const list_options& options,
                       int64_t id, comp_tree_ex* tree) {
  // The hash goes with the request so that the logic can answer 304 instead of a new list;
  // skip_cache bypasses the cached list below but not this hash.
  const std::u16string hash = get_folder_hash_cached(folder, tree);
  if (!options.skip_cache && fill_list_from_tree(folder, out, tree)) return 1;

  reply_table_register(id);
  CNimboMgr* mgr = CNimboMgr::Instance();
  const HRESULT queued = mgr ? mgr->ListFolder(id, folder, options.priority, hash) : E_NOTIMPL;
  if (queued != 1) return queued == 0 ? 1 : 0;
  if (!options.wait) return 0;

  uint32_t wait_result = REPLY_WAIT_TIMEOUT;
  std::optional<std::vector<FileEntry>> list = reply_table_wait(id, options.limit_ms, &wait_result);
  int answer = 0;
  if (list) {
    out = std::move(*list);
    answer = 1;
  } else if (reply_table_status(id) == LISTING_NOT_MODIFIED) {
    // A 304 brings no children, so the tree supplies them. Clearing first matters when the tree
    // has lost the folder meanwhile: the fill then changes nothing and the caller gets an empty
    // list, not its old contents.
    out.clear();
    fill_list_from_tree(folder, out, tree);
    answer = 1;
  }
  // Removed after a time-out too, so a late delivery finds no entry and is dropped.
  reply_table_remove(id);
  return wait_result == REPLY_WAIT_SIGNALLED ? answer : 0;
}

}  // namespace client
