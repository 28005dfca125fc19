// Drop targets on the headless back end: a drag injected over windows reaches
// the registered targets as a real one would (enter, over, leave, drop, the
// answered effects cut to the allowed ones, points in the target window's
// client coordinates), and the data object keeps its blocks exactly.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/drop_target.h"
#include "platform/ui/window.h"

using namespace ui;

namespace {

struct plain_window : window_base {
  plain_window(const RECT& r, HWND parent = nullptr, DWORD style = WS_POPUP | WS_VISIBLE) {
    register_class(window_class{u"ui_drop_win", nullptr, 0, nullptr, 0xFFFFFFFF});
    create(u"ui_drop_win", 0, style, r, parent);
  }
};

// Logs every call as "name event x,y" and answers `answer`.
struct logging_target : drop_target {
  std::string name;
  std::vector<std::string>* log;
  DWORD answer = DROPEFFECT_COPY;
  DWORD dropped_default = 0, dropped_allowed = 0;
  data_object* seen = nullptr;
  logging_target(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
  std::string at(const char* what, POINT p) { return name + " " + what + " " + std::to_string(p.x) + "," + std::to_string(p.y); }
  DWORD drag_enter(HWND, data_object* data, DWORD, POINT p) override {
    seen = data;
    log->push_back(at("enter", p));
    return answer;
  }
  DWORD drag_over(HWND, data_object*, DWORD, POINT p) override {
    log->push_back(at("over", p));
    return answer;
  }
  void drag_leave(HWND) override { log->push_back(name + " leave"); }
  DWORD drop(HWND, data_object*, DWORD def, DWORD allowed, POINT p) override {
    dropped_default = def;
    dropped_allowed = allowed;
    log->push_back(at("drop", p));
    return def;
  }
};

class drop_targets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_headless(); }
  void TearDown() override { headless::drag_cancel(); }
  std::vector<std::string> log;
};

TEST_F(drop_targets, drag_crosses_targets_and_drops_on_the_last) {
  plain_window a(make_rect(100, 100, 200, 200));
  plain_window b(make_rect(400, 100, 200, 200));
  plain_window child(make_rect(50, 50, 50, 50), a.hwnd(), WS_CHILD | WS_VISIBLE);
  logging_target ta("a", &log), tb("b", &log);
  ASSERT_TRUE(register_drop_target(a.hwnd(), &ta));
  ASSERT_TRUE(register_drop_target(b.hwnd(), &tb));
  EXPECT_FALSE(register_drop_target(a.hwnd(), &tb));  // one target per window

  auto data = std::make_shared<data_object>();
  headless::drag_begin(data, DROPEFFECT_COPY | DROPEFFECT_MOVE);
  EXPECT_EQ(headless::drag_move({10, 10}), DROPEFFECT_NONE);     // no window there
  EXPECT_EQ(headless::drag_move({110, 120}), DROPEFFECT_COPY);   // enter a
  EXPECT_EQ(headless::drag_move({160, 160}), DROPEFFECT_COPY);   // over a's child: a's target, a's coordinates
  tb.answer = DROPEFFECT_MOVE | DROPEFFECT_LINK;                 // link is not allowed
  EXPECT_EQ(headless::drag_move({450, 150}), DROPEFFECT_MOVE);   // leave a, enter b
  EXPECT_EQ(headless::drag_drop({460, 160}), DROPEFFECT_MOVE);   // moves there first
  EXPECT_FALSE(headless::dragging());

  EXPECT_EQ(log, (std::vector<std::string>{"a enter 10,20", "a over 60,60", "a leave", "b enter 50,50", "b over 60,60",
                                           "b drop 60,60"}));
  EXPECT_EQ(ta.seen, data.get());
  EXPECT_EQ(tb.dropped_default, DROPEFFECT_MOVE);
  EXPECT_EQ(tb.dropped_allowed, DROPEFFECT_COPY | DROPEFFECT_MOVE);
}

TEST_F(drop_targets, release_where_nothing_is_accepted_leaves_instead_of_dropping) {
  plain_window a(make_rect(100, 100, 200, 200));
  logging_target ta("a", &log);
  ta.answer = DROPEFFECT_NONE;
  register_drop_target(a.hwnd(), &ta);
  headless::drag_begin(std::make_shared<data_object>(), DROPEFFECT_COPY);
  EXPECT_EQ(headless::drag_drop({150, 150}), DROPEFFECT_NONE);
  EXPECT_EQ(log, (std::vector<std::string>{"a enter 50,50", "a leave"}));

  // Esc during a drag, a revoked target and a destroyed window get nothing more.
  log.clear();
  ta.answer = DROPEFFECT_COPY;
  headless::drag_begin(std::make_shared<data_object>(), DROPEFFECT_COPY);
  headless::drag_move({150, 150});
  headless::drag_cancel();
  EXPECT_TRUE(revoke_drop_target(a.hwnd()));
  headless::drag_begin(std::make_shared<data_object>(), DROPEFFECT_COPY);
  EXPECT_EQ(headless::drag_drop({150, 150}), DROPEFFECT_NONE);
  EXPECT_EQ(log, (std::vector<std::string>{"a enter 50,50", "a leave"}));
  {
    plain_window gone(make_rect(500, 500, 50, 50));
    register_drop_target(gone.hwnd(), &ta);
  }
  EXPECT_EQ(get_drop_target(a.hwnd()), nullptr);
  headless::drag_begin(std::make_shared<data_object>(), DROPEFFECT_COPY);
  EXPECT_EQ(headless::drag_drop({510, 510}), DROPEFFECT_NONE);
  EXPECT_EQ(log.size(), 2u);
}

TEST(data_objects, blocks_are_kept_exactly_and_file_lists_round_trip) {
  data_object d;
  std::vector<uint8_t> odd(1044, 0);
  odd[0] = 0xFF;
  odd[1043] = 0x7F;
  EXPECT_TRUE(d.set_data(kFormatDropDescription, odd));
  EXPECT_TRUE(d.set_data(u"NimboItems", {1, 2, 3}));
  EXPECT_TRUE(d.set_data(kFormatDropDescription, odd));  // replaced, not added
  EXPECT_EQ(d.formats(), (std::vector<std::u16string>{kFormatDropDescription, u"NimboItems"}));
  ASSERT_NE(d.get_data(kFormatDropDescription), nullptr);
  EXPECT_EQ(*d.get_data(kFormatDropDescription), odd);
  EXPECT_FALSE(d.has_format(kFormatFileList));
  EXPECT_TRUE(read_file_list(d).empty());

  const std::vector<std::u16string> paths = {u"/tmp/a b/report 100%.txt", u"/home/u/资料/#1?.png", u"/x"};
  d.set_data(kFormatFileList, make_file_list(paths));
  const std::vector<uint8_t>& block = *d.get_data(kFormatFileList);
  std::string text(block.begin(), block.end());
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "file:///tmp/a%20b/report%20100%25.txt");
  EXPECT_EQ(read_file_list(d), paths);

  // What other programs write: comments, a host name, other schemes, no final line end.
  std::string foreign = "# from a browser\r\nfile://localhost/srv/x%C3%A9\r\nhttp://example.com/a\nfile:///bad%zz\nfile:///last";
  d.set_data(kFormatFileList, std::vector<uint8_t>(foreign.begin(), foreign.end()));
  EXPECT_EQ(read_file_list(d), (std::vector<std::u16string>{u"/srv/x\u00e9", u"/last"}));
}

}  // namespace
