// The directory tree cache: the cloud folders the client has seen, so that a
// folder whose listing has not changed can be shown without asking the
// service, and finished operations can update what is shown at once. Filled
// from the record database at start-up, from folder listings and from the
// results of finished operations; never written to disk by itself.
//
// Paths are cloud paths relative to the root ".", with "\" (or "/") between
// names. Lookups go through a key that lower-cases ASCII letters only, so
// "Docs\Photos" and "docs\photos" are one node, which keeps the path it was
// first given.
//
// Threads: the UI thread changes the tree while listing threads read it.
// Every operation takes the tree's (recursive) lock. A node pointer handed out
// stays valid until the node is removed, so a thread other than the one that
// removes nodes reads through the copying operations (copy_node,
// copy_children), or holds lock() for as long as it uses a node; and the UI
// thread holds lock() while it writes a found node's hash or item data.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/com_utility/singleton.h"

namespace client {

// The item data of a node; the columns of a file_info row besides path and hash.
struct CloudItemInfo {
  uint8_t status = 0;
  uint8_t is_folder = 1;
  int64_t size = 0;
  int64_t version = 0;
  int64_t content_id = 0;
  std::u16string md5;
  std::u16string sha1;
  std::u16string modify_time;  // as the service gives it
  std::u16string share_url;
  uint8_t share_flag = 0;

  bool operator==(const CloudItemInfo&) const = default;
};

struct comp_tree_node {
  std::u16string path;  // in the letter case of the call that created the node
  std::u16string hash;  // listing revision of the folder's last listing; empty until listed
  CloudItemInfo item;
  // Child key (the key of the child's full path) -> node owned by the tree.
  std::map<std::u16string, comp_tree_node*> children;
};

// A node's own fields without its children, safe to keep after the lock is gone.
struct tree_entry {
  std::u16string path;
  std::u16string hash;
  CloudItemInfo item;
};

// One per process (acquired with the main window, released with it); tests
// make their own.
class comp_tree_ex : public framework::singleton_ex<comp_tree_ex> {
 public:
  comp_tree_ex();
  comp_tree_ex(const comp_tree_ex&) = delete;
  comp_tree_ex& operator=(const comp_tree_ex&) = delete;
  ~comp_tree_ex();

  // The lookup key of a path.
  static std::u16string key_of(std::u16string_view path);

  comp_tree_node* find(std::u16string_view path);
  // Existing node, else a new one when the parent path has a node; else null
  // and nothing is created.
  comp_tree_node* add_child(std::u16string_view path);
  // Existing or new node without any parent check; its status becomes 1.
  comp_tree_node* ensure_node(std::u16string_view path);
  // The node of the path, creating every missing level below the nearest
  // existing ancestor. Null when no ancestor exists: the parent chain stops
  // changing without reaching a node (a leading separator, a bare separator,
  // or any path once the root is gone).
  comp_tree_node* add_path(std::u16string_view path);
  // Removes the node with its whole subtree; the root is never removed.
  bool remove(std::u16string_view path);
  // Removes every child subtree; the node, its hash and item data stay.
  void remove_children(std::u16string_view path);
  // Appends the node's children in key order.
  void children(const comp_tree_node* node, std::vector<comp_tree_node*>& out);
  // Merges loaded rows: shorter paths first (stable), each added with
  // add_path and given its row's hash and item data.
  void merge_listing(std::vector<comp_tree_node> rows);

  // Copies for reader threads; false when the path has no node.
  bool copy_node(std::u16string_view path, tree_entry& out);
  bool copy_children(std::u16string_view path, std::vector<tree_entry>& out);

  size_t size();
  // Held by a caller that uses node pointers across calls on another thread.
  std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock<std::recursive_mutex>(m_lock); }

 private:
  comp_tree_node* find_locked(const std::u16string& key);
  comp_tree_node* create_locked(std::u16string_view path, std::u16string key);
  comp_tree_node* add_child_locked(std::u16string_view path);
  // Frees the node and its subtree; the caller has unlinked it from its parent.
  void remove_subtree_locked(comp_tree_node* node, const std::u16string& key);
  // Unlinks and frees every subtree below the node; the node stays.
  void remove_children_locked(comp_tree_node* node);

  std::recursive_mutex m_lock;
  std::map<std::u16string, std::unique_ptr<comp_tree_node>> m_nodes;
};

}  // namespace client
