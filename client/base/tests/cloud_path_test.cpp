// Cloud paths split at "\" only: a "/" stays part of the name.
#include <gtest/gtest.h>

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

}  // namespace
