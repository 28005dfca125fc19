// The directory tree cache: keys that ignore ASCII case, creation with and
// without ancestors, subtree removal, the start-up merge, paths whose parent
// chain never reaches the tree, and listing threads reading while the UI
// thread changes the tree.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/tree/comp_tree_ex.h"
#include "framework/path_util.h"

namespace {

using client::comp_tree_ex;
using client::comp_tree_node;
using client::tree_entry;

std::vector<std::u16string> child_paths(comp_tree_ex& tree, std::u16string_view path) {
  std::vector<comp_tree_node*> nodes;
  tree.children(tree.find(path), nodes);
  std::vector<std::u16string> out;
  for (auto* n : nodes) out.push_back(n->path);
  return out;
}

TEST(ClientTree, KeysIgnoreAsciiCaseAndKeepTheFirstPath) {
  comp_tree_ex tree;
  ASSERT_NE(tree.find(u"."), nullptr);
  EXPECT_EQ(tree.find(u".")->item.status, 1);
  ASSERT_NE(tree.add_path(u"docs\\photos"), nullptr);
  comp_tree_node* n = tree.find(u"Docs\\Photos");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->path, u"docs\\photos");
  EXPECT_EQ(tree.add_child(u"DOCS\\PHOTOS"), n);
  // Only ASCII letters fold: other letters stay distinct keys.
  ASSERT_NE(tree.add_child(u"\u00c4"), nullptr);
  EXPECT_EQ(tree.find(u"\u00e4"), nullptr);
  // New nodes have the default item data.
  EXPECT_EQ(n->item, client::CloudItemInfo{});
  EXPECT_TRUE(n->hash.empty());
}

TEST(ClientTree, AddChildNeedsItsParentAddPathBuildsTheChain) {
  comp_tree_ex tree;
  EXPECT_EQ(tree.add_child(u"a\\b"), nullptr);
  EXPECT_EQ(tree.size(), 1u);
  comp_tree_node* c = tree.add_path(u"a\\b\\c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->path, u"a\\b\\c");
  EXPECT_EQ(tree.size(), 4u);
  EXPECT_EQ(child_paths(tree, u"."), std::vector<std::u16string>{u"a"});
  EXPECT_EQ(child_paths(tree, u"a"), std::vector<std::u16string>{u"a\\b"});
  EXPECT_EQ(child_paths(tree, u"a\\b"), std::vector<std::u16string>{u"a\\b\\c"});
  // An existing level comes back as it is.
  EXPECT_EQ(tree.add_path(u"A\\B\\C"), c);
  EXPECT_EQ(tree.size(), 4u);
}

TEST(ClientTree, PathsThatNeverReachTheTreeGiveNone) {
  // Each parent chain stops changing without meeting a node ("\\a" -> "\\" ->
  // "\\"); the tree must answer, not loop, and stay as it was.
  for (std::u16string path : {u"\\", u"/", u"\\a", u"/a/b", u"\\\\", u""}) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    comp_tree_ex tree;
    EXPECT_EQ(tree.add_path(path), nullptr);
    EXPECT_EQ(tree.add_child(path), nullptr);
    EXPECT_EQ(tree.size(), 1u);
  }
}

TEST(ClientTree, RemoveTakesTheSubtreeAndUnlinksIt) {
  comp_tree_ex tree;
  tree.add_path(u"a\\b\\c");
  tree.add_path(u"a\\b2");
  tree.add_path(u"x");
  EXPECT_TRUE(tree.remove(u"A"));
  EXPECT_EQ(tree.find(u"a\\b"), nullptr);
  EXPECT_EQ(tree.find(u"a\\b\\c"), nullptr);
  EXPECT_EQ(tree.find(u"a\\b2"), nullptr);
  EXPECT_EQ(child_paths(tree, u"."), std::vector<std::u16string>{u"x"});
  EXPECT_FALSE(tree.remove(u"a"));
  EXPECT_FALSE(tree.remove(u"."));  // the root stays for the tree's life

  tree.add_path(u"q\\r");
  comp_tree_node* root = tree.find(u".");
  root->hash = u"rev";
  tree.remove_children(u".");
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.find(u"."), root);
  EXPECT_EQ(root->hash, u"rev");
  EXPECT_TRUE(root->children.empty());
  // The tree still grows after being emptied.
  EXPECT_NE(tree.add_path(u"q\\r"), nullptr);
}

TEST(ClientTree, ChildrenComeInKeyOrder) {
  comp_tree_ex tree;
  for (auto p : {u"B", u"a", u"c"}) tree.add_child(p);
  EXPECT_EQ(child_paths(tree, u"."), (std::vector<std::u16string>{u"a", u"B", u"c"}));
}

TEST(ClientTree, MergeGivesEachNodeItsOwnRow) {
  auto row = [](std::u16string path, std::u16string hash, int64_t size) {
    comp_tree_node n;
    n.path = std::move(path);
    n.hash = std::move(hash);
    n.item.size = size;
    n.item.is_folder = size == 0;
    return n;
  };
  comp_tree_ex tree;
  // Deeper rows first, and one whose parent has no row at all.
  tree.merge_listing({row(u"a\\b", u"hb", 0), row(u"a", u"ha", 0), row(u"a\\b\\c", u"", 7), row(u"m\\n\\o", u"", 9)});
  struct expect {
    std::u16string path, hash;
    int64_t size;
    uint8_t is_folder;
  };
  for (const expect& e : {expect{u"a", u"ha", 0, 1}, expect{u"a\\b", u"hb", 0, 1}, expect{u"a\\b\\c", u"", 7, 0},
                          expect{u"m", u"", 0, 1}, expect{u"m\\n", u"", 0, 1}, expect{u"m\\n\\o", u"", 9, 0}}) {
    tree_entry got;
    ASSERT_TRUE(tree.copy_node(e.path, got));
    EXPECT_EQ(got.hash, e.hash);
    EXPECT_EQ(got.item.size, e.size);
    EXPECT_EQ(got.item.is_folder, e.is_folder);
  }
}

// Listing threads copy folders while the UI thread lists, merges and removes
// the same folders: every copy is whole (each child lies in the folder asked
// for) and, under the sanitizers, no node is read after it was freed.
TEST(ClientTree, ReadersCopyWhileTheTreeChanges) {
  comp_tree_ex tree;
  std::atomic<bool> stop{false};
  std::atomic<int> copies{0};
  std::atomic<int> bad{0};
  auto reader = [&](std::u16string folder) {
    while (!stop.load()) {
      std::vector<tree_entry> kids;
      if (tree.copy_children(folder, kids)) {
        ++copies;
        for (const tree_entry& k : kids)
          if (comp_tree_ex::key_of(framework::parent_path(k.path)) != comp_tree_ex::key_of(folder)) ++bad;
      }
      tree_entry e;
      tree.copy_node(folder + u"\\f0", e);
      // A reader that walks node pointers holds the lock meanwhile.
      auto held = tree.lock();
      if (comp_tree_node* n = tree.find(folder)) {
        std::vector<comp_tree_node*> nodes;
        tree.children(n, nodes);
        for (auto* c : nodes)
          if (c->path.size() <= folder.size()) ++bad;
      }
    }
  };
  std::vector<std::thread> readers;
  for (auto f : {u"d0", u"d1", u"D0\\sub"}) readers.emplace_back(reader, std::u16string(f));
  for (int round = 0; round < 300; ++round) {
    for (int d = 0; d < 2; ++d) {
      const std::u16string dir = u"d" + std::u16string(1, static_cast<char16_t>(u'0' + d));
      std::vector<comp_tree_node> rows;
      for (int i = 0; i < 20; ++i) {
        comp_tree_node n;
        n.path = dir + u"\\f" + std::u16string(1, static_cast<char16_t>(u'a' + i));
        n.item.size = i;
        rows.push_back(std::move(n));
      }
      tree.merge_listing(std::move(rows));
      tree.add_path(dir + u"\\sub\\deep\\leaf");
      tree.add_path(dir + u"\\f0");
      if (round % 3 == 0) tree.remove(dir);
      else if (round % 3 == 1) tree.remove_children(dir);
    }
  }
  while (copies.load() < 50) std::this_thread::yield();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
