// Cloud paths split at "\" only: a "/" stays part of the name; components
// that could leave their folder are refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/base/cloud_path.h"

namespace {

TEST(CloudPath, ParentAndLeafSplitAtTheLastBackslashOnly) {
  struct row {
    std::u16string path, parent, leaf;
  };
  const std::vector<row> rows = {
      {u"a\\b\\c.txt", u"a\\b", u"c.txt"},
      {u"c.txt", u".", u"c.txt"},
      {u"a/b\\c/d", u"a/b", u"c/d"},
      {u"a\\", u"a", u""},
      {u"", u".", u""},
  };
  for (const row& r : rows) {
    EXPECT_EQ(client::ParentPath(r.path), r.parent);
    EXPECT_EQ(client::LeafName(r.path), r.leaf);
  }
}

TEST(CloudPath, ChildJoinsWithABackslashBelowTheRoot) {
  EXPECT_EQ(client::ChildPath(u".", u"c.txt"), u"c.txt");
  EXPECT_EQ(client::ChildPath(u"", u"c.txt"), u"c.txt");
  EXPECT_EQ(client::ChildPath(u"a\\b", u"c/d"), u"a\\b\\c/d");
  // Back from a split: the parent and the leaf give the path again.
  for (const std::u16string path : {u"a\\b\\c.txt", u"c.txt"})
    EXPECT_EQ(client::ChildPath(client::ParentPath(path), client::LeafName(path)), path);
}

TEST(CloudPath, ComponentsArePlainNamesOrNone) {
  using parts = std::optional<std::vector<std::u16string>>;
  EXPECT_EQ(client::CloudPathComponents(u"a\\b c\\d.txt"), (parts{{u"a", u"b c", u"d.txt"}}));
  EXPECT_EQ(client::CloudPathComponents(u".hidden"), (parts{{u".hidden"}}));
  const std::vector<std::u16string> refused = {u"",     u"a\\\\b", u"a\\",  u"\\a",
                                               u".",    u"a\\..\\b", u"a/b", std::u16string(u"a\0b", 3)};
  for (const std::u16string& bad : refused)
    EXPECT_EQ(client::CloudPathComponents(bad), std::nullopt);
}

}  // namespace
