// The history of visited folders, the list's sort orders and the path rules.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/mainwnd/file_item.h"
#include "client/mainwnd/nav_history.h"
#include "platform/text.h"

namespace {

using namespace client;

std::u16string u(const std::string& s) { return platform::utf8_to_utf16(s); }

// Pushing f0 to f24 makes 25 visits. The five oldest fall off, so the front is f5 and the index
// rests on f24 at place 19. The loop then takes 19 steps back, from f23 to f5, and the next one is
// refused.
TEST(NavHistory, KeepsTheLast20AndBackStopsAtTheOldest) {
  CNavHistory h;
  for (int i = 0; i < 25; ++i) h.Push(u("f" + std::to_string(i)));
  ASSERT_EQ(h.entries().size(), 20u);
  EXPECT_EQ(h.entries().front(), u"f5");
  EXPECT_EQ(h.index(), 19);
  std::u16string p;
  for (int i = 23; i >= 5; --i) {
    ASSERT_TRUE(h.Back(p));
    EXPECT_EQ(p, u("f" + std::to_string(i)));
  }
  // A refused Back leaves the index at 0, so the Forward below lands on place 1, which holds f6.
  EXPECT_FALSE(h.Back(p));
  EXPECT_EQ(h.index(), 0);
  ASSERT_TRUE(h.Forward(p));
  EXPECT_EQ(p, u"f6");
}

TEST(NavHistory, AVisitAfterGoingBackDropsTheForwardEntriesAndReplayAddsNothing) {
  CNavHistory h;
  for (const char16_t* f : {u"a", u"b", u"c", u"d"}) h.Push(f);
  std::u16string p;
  h.Back(p);
  h.Back(p);
  // Two steps back from d leave the index on b, so this visit cuts off c and d before adding e.
  h.Push(u"e");
  EXPECT_EQ(h.entries(), (std::vector<std::u16string>{u"a", u"b", u"e"}));
  std::u16string fwd;
  EXPECT_FALSE(h.Forward(fwd));
  // While replaying is set, Push leaves the entries as they are.
  h.replaying = true;
  h.Push(u"x");
  EXPECT_EQ(h.entries().size(), 3u);
  std::vector<std::u16string> back;
  // The back list holds what lies before the current entry, oldest first, and leaves out the
  // current entry e itself.
  h.GetBackList(back);
  EXPECT_EQ(back, (std::vector<std::u16string>{u"a", u"b"}));
  // The given place is kept and what follows it goes. The index has to come down to 0 as well,
  // because the two calls below work on the current entry.
  h.TruncateAt(0);
  EXPECT_EQ(h.entries(), std::vector<std::u16string>{u"a"});
  EXPECT_TRUE(h.ReplaceCurrent(u"z"));
  EXPECT_TRUE(h.GetCurrent(p));
  EXPECT_EQ(p, u"z");
}

TEST(NavHistory, RemovingAFolderTakesItsSubFoldersAndRenameKeepsEntriesBelow) {
  struct row {
    std::vector<std::u16string> visits;
    int back_steps;
    std::u16string removed;
    std::vector<std::u16string> left;
    int index;
  };
  // In the first row three entries go and the index falls from 3 to 0. The entry "ab" stays
  // because a match on "a" must be the whole path or be followed by a backslash.
  const row rows[] = {
      {{u"a", u"a\\b", u"a\\b\\c", u"ab"}, 0, u"a", {u"ab"}, 0},
      // A sub-folder entry before the first "a" stays.
      {{u"a\\x", u"a", u"a\\b", u"ab"}, 0, u"a", {u"a\\x", u"ab"}, 1},
      // The current entry itself removed: the index stays on what follows.
      {{u"q", u"a", u"ab"}, 1, u"a", {u"q", u"ab"}, 1},
      // Two equal neighbours at the current place merge.
      {{u"q", u"a", u"q"}, 0, u"a", {u"q"}, 0},
  };
  for (const row& r : rows) {
    CNavHistory h;
    for (const auto& v : r.visits) h.Push(v);
    std::u16string p;
    // One step back in the third row puts the index on "a" at place 1. After the removal, place 1
    // holds "ab".
    for (int i = 0; i < r.back_steps; ++i) h.Back(p);
    EXPECT_TRUE(h.RemovePath(r.removed));
    EXPECT_EQ(h.entries(), r.left) << platform::utf16_to_utf8(r.visits.front());
    EXPECT_EQ(h.index(), r.index) << platform::utf16_to_utf8(r.visits.front());
  }
  CNavHistory h;
  h.Push(u"a");
  // With no matching entry RemovePath reports false.
  EXPECT_FALSE(h.RemovePath(u"b"));
  h.Push(u"a\\b");
  h.Push(u"a");
  // Only entries equal to the old path change, so "a\b" keeps its old beginning while both visits
  // to "a" become "z".
  h.RenamePath(u"a", u"z");
  EXPECT_EQ(h.entries(), (std::vector<std::u16string>{u"z", u"a\\b", u"z"}));
}

// m_data points into the object itself, so an item must stay at its address. The sort test holds
// its items through unique_ptr, so a growing vector moves the pointers and not the items.
struct test_item : CListThumbItem {
  FileItemData data;
  test_item(const std::u16string& name, uint8_t kind, int64_t size, const std::u16string& mtime) {
    m_name = name;
    data.kind = kind;
    data.size = size;
    data.mtime = mtime;
    m_data = &data;
  }
};

TEST(SortOrder, FoldersFirstInBothDirectionsWithTheColumnsKey) {
  std::vector<std::unique_ptr<test_item>> items;
  items.push_back(std::make_unique<test_item>(u"small.txt", KIND_FILE, 10, u"2013-01-03"));
  items.push_back(std::make_unique<test_item>(u"Dir", KIND_FOLDER, 5, u"2013-01-01"));
  items.push_back(std::make_unique<test_item>(u"big.png", KIND_PICTURE, 1000, u"2013-01-02"));
  items.push_back(std::make_unique<test_item>(u"dir", KIND_FOLDER, 50, u"2013-01-05"));
  items.push_back(std::make_unique<test_item>(u"mid.doc", KIND_FILE, 100, u"2013-01-04"));
  // Each call sorts a fresh vector in insertion order, so one order can't influence the next.
  // "Dir" was inserted before "dir" and the sort is stable, so a result with "dir" first shows
  // that the comparison itself ranks them.
  auto sorted = [&](int column, bool ascending) {
    std::vector<const CListItem*> v;
    for (auto& i : items) v.push_back(i.get());
    std::stable_sort(v.begin(), v.end(), [&](const CListItem* a, const CListItem* b) {
      return SortItemsLess(a, b, column, ascending);
    });
    std::string names;
    for (auto* i : v) names += platform::utf16_to_utf8(i->m_name) + " ";
    return names;
  };
  EXPECT_EQ(sorted(SORT_SIZE, false), "dir Dir big.png mid.doc small.txt ");
  EXPECT_EQ(sorted(SORT_SIZE, true), "Dir dir small.txt mid.doc big.png ");
  EXPECT_EQ(sorted(SORT_NAME, true), "Dir dir big.png mid.doc small.txt ");
  EXPECT_EQ(sorted(SORT_NAME, false), "dir Dir small.txt mid.doc big.png ");
  EXPECT_EQ(sorted(SORT_TYPE, true), "Dir dir mid.doc big.png small.txt ");
  EXPECT_EQ(sorted(SORT_DATE, false), "dir Dir mid.doc small.txt big.png ");
  // Equal names: the modification time decides.
  test_item a(u"same", KIND_FILE, 0, u"1"), b(u"same", KIND_FILE, 0, u"2");
  EXPECT_TRUE(SortItemsLess(&a, &b, SORT_NAME, true));
  // The tie-break turns round with the direction too: b, with the later time, comes first when
  // descending.
  EXPECT_TRUE(SortItemsLess(&b, &a, SORT_NAME, false));
}

TEST(PathRules, PicturesParentsAndTheRoot) {
  // Only the last extension counts, in either case of letters. A bare "gif" without a dot is no
  // picture, while ".jpg" with nothing before the dot is one.
  const std::pair<const char16_t*, bool> pictures[] = {{u"PHOTO.JPEG", true}, {u"photo.jpeg.txt", false},
                                                       {u"a.Png", true},      {u"gif", false},
                                                       {u"x.bmp", true},      {u".jpg", true}};
  for (const auto& [name, picture] : pictures) EXPECT_EQ(IsImageFile(name), picture) << platform::utf16_to_utf8(name);
  EXPECT_EQ(ParentPath(u"a\\b\\c.txt"), u"a\\b");
  // A path without a backslash lies in the root, which is written as ".".
  EXPECT_EQ(ParentPath(u"c.txt"), u".");
  EXPECT_FALSE(IsNotSingleChar(u".", u'.'));
  EXPECT_TRUE(IsNotSingleChar(u"..", u'.'));
  // The empty string also counts as different from the single character.
  EXPECT_TRUE(IsNotSingleChar(u"", u'.'));
}

}  // namespace
