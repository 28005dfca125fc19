/*
 * Keeps each folder in one flat map from lower-cased full path to an owning pointer, and gives
 * each node a second map of plain pointers to its children. Lookups therefore go straight to a key
 * without walking down from the root, while listings and subtree removal follow the child links.
 * Calls that use the map take the lock and then work through the _locked helpers, which expect it
 * to be held. Both maps must change together: a child pointer left behind after its owning entry
 * is erased would dangle.
 */
#include "client/tree/comp_tree_ex.h"

#include <algorithm>
#include <deque>

#include "framework/path_util.h"

namespace client {

namespace {
// Holds no letters, so it equals its own key and remove can compare a key with it directly.
constexpr std::u16string_view kRoot = u".";
}

// ensure_node is used because the root has no parent that add_child could find.
comp_tree_ex::comp_tree_ex() { ensure_node(kRoot); }

comp_tree_ex::~comp_tree_ex() = default;

// The length and the separators stay as they are, so "a/b" and "a\b" give different keys.
std::u16string comp_tree_ex::key_of(std::u16string_view path) {
  std::u16string key(path);
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
  return key;
}

comp_tree_node* comp_tree_ex::find_locked(const std::u16string& key) {
  auto it = m_nodes.find(key);
  return it == m_nodes.end() ? nullptr : it->second.get();
}

// The key must not be in the map yet: emplace would keep the old entry and free the new node,
// leaving raw dangling. Both callers look the key up first under the same lock.
comp_tree_node* comp_tree_ex::create_locked(std::u16string_view path, std::u16string key) {
  auto node = std::make_unique<comp_tree_node>();
  node->path.assign(path);
  comp_tree_node* raw = node.get();
  m_nodes.emplace(std::move(key), std::move(node));
  return raw;
}

comp_tree_node* comp_tree_ex::find(std::u16string_view path) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return find_locked(key_of(path));
}

comp_tree_node* comp_tree_ex::add_child_locked(std::u16string_view path) {
  if (path.empty()) return nullptr;
  std::u16string key = key_of(path);
  if (comp_tree_node* existing = find_locked(key)) return existing;
  comp_tree_node* parent = find_locked(key_of(framework::parent_path(path)));
  if (!parent) return nullptr;
  // The key is copied here because the next line moves it into the parent's map.
  comp_tree_node* node = create_locked(path, key);
  parent->children.emplace(std::move(key), node);
  return node;
}

comp_tree_node* comp_tree_ex::add_child(std::u16string_view path) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return add_child_locked(path);
}

// Links the node to no parent, so it can be found by path but does not show up among any node's
// children.
comp_tree_node* comp_tree_ex::ensure_node(std::u16string_view path) {
  if (path.empty()) return nullptr;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  std::u16string key = key_of(path);
  comp_tree_node* node = find_locked(key);
  if (!node) node = create_locked(path, std::move(key));
  node->item.status = 1;
  return node;
}

comp_tree_node* comp_tree_ex::add_path(std::u16string_view path) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  std::deque<std::u16string> missing;
  std::u16string current(path);
  comp_tree_node* node = add_child_locked(current);
  while (!node) {
    std::u16string parent = framework::parent_path(current);
    // A chain that stops changing ("\\", a root that is gone) has no
    // ancestor in the tree to build from.
    if (current.empty() || key_of(parent) == key_of(current)) return nullptr;
    // Pushed to the front so that the highest missing level is created first. With only the root
    // present, "a\b\c" and then "a\b" are stored, "a" succeeds under ".", and the loop below adds
    // "a\b" and "a\b\c".
    missing.push_front(std::move(current));
    current = std::move(parent);
    node = add_child_locked(current);
  }
  for (const std::u16string& level : missing) {
    node = add_child_locked(level);
    if (!node) return nullptr;
  }
  return node;
}

void comp_tree_ex::remove_children_locked(comp_tree_node* node) {
  // Depth first, first key first; each child is unlinked before it goes.
  while (!node->children.empty()) {
    auto first = node->children.begin();
    // Copied, since erasing the link destroys the string that is still needed to erase the owning
    // entry.
    const std::u16string child_key = first->first;
    comp_tree_node* child = first->second;
    node->children.erase(first);
    remove_subtree_locked(child, child_key);
  }
}

void comp_tree_ex::remove_subtree_locked(comp_tree_node* node, const std::u16string& key) {
  remove_children_locked(node);
  m_nodes.erase(key);
}

bool comp_tree_ex::remove(std::u16string_view path) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  const std::u16string key = key_of(path);
  if (key == kRoot) return false;
  comp_tree_node* node = find_locked(key);
  if (!node) return false;
  // The link goes while the node still exists, because the parent is found from its stored path.
  if (comp_tree_node* parent = find_locked(key_of(framework::parent_path(node->path)))) parent->children.erase(key);
  remove_subtree_locked(node, key);
  return true;
}

void comp_tree_ex::remove_children(std::u16string_view path) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (comp_tree_node* node = find_locked(key_of(path))) remove_children_locked(node);
}

void comp_tree_ex::children(const comp_tree_node* node, std::vector<comp_tree_node*>& out) {
  if (!node) return;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (const auto& [key, child] : node->children) out.push_back(child);
}

void comp_tree_ex::merge_listing(std::vector<comp_tree_node> rows) {
  // A parent's path is shorter than its child's, so a parent with a row of its own is created in
  // that row's spelling. Rows with the same key have equal length and keep their order, so the
  // last one wins.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const comp_tree_node& a, const comp_tree_node& b) { return a.path.size() < b.path.size(); });
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (comp_tree_node& row : rows) {
    comp_tree_node* node = add_path(row.path);
    if (!node) continue;
    node->hash = std::move(row.hash);
    node->item = std::move(row.item);
  }
}

bool comp_tree_ex::copy_node(std::u16string_view path, tree_entry& out) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  const comp_tree_node* node = find_locked(key_of(path));
  if (!node) return false;
  // A full copy made under the lock, so the result holds no pointer into the tree; out is left
  // alone when the path is not found.
  out = tree_entry{node->path, node->hash, node->item};
  return true;
}

bool comp_tree_ex::copy_children(std::u16string_view path, std::vector<tree_entry>& out) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  const comp_tree_node* node = find_locked(key_of(path));
  if (!node) return false;
  out.reserve(out.size() + node->children.size());
  for (const auto& [key, child] : node->children) out.push_back(tree_entry{child->path, child->hash, child->item});
  return true;
}

size_t comp_tree_ex::size() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_nodes.size();
}

}  // namespace client
