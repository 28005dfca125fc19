// The button container driven by real mouse messages of a real (headless)
// window: scripted press, move and release sequences against the posted
// clicks, the indices and the capture, for the client's container and the
// updater's and uninstaller's builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/kit/button_classes.h"
#include "client/kit/fonts.h"
#include "client/kit/kelto_buttons.h"
#include "client/kit/window_support.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/window.h"

using namespace client;

namespace {

// An item that logs how it is drawn.
struct logged_item : CKeltoButton {
  // The log is held as a bare pointer, so it has to outlive the item. The tests declare the vector
  // before the container, which makes the container and its items go first at scope end.
  logged_item(std::vector<std::pair<int, int>>* log, ui::RECT r, UINT id, UINT f) : log_(log) {
    rect = r;
    command_id = id;
    flags = f;
  }
  // Paints nothing and appends (command id, state) instead. The drawing test expects state 0 for a
  // plain item, 1 for the pressed one and 2 for the hot or the selected one.
  void Draw(ui::dc*, int state) override { log_->push_back({static_cast<int>(command_id), state}); }
  std::vector<std::pair<int, int>>* log_;
};

// The host: a real window that repaints what the container asks for.
class host_window : public ui::window_base, public IKeltoButtonMsg {
 public:
  // Keeps a copy of the rectangle before passing it on, so a test can check both the request and
  // the window's real update region. r is dereferenced and must not be null.
  void InvalidateRect(const ui::RECT* r) override {
    repaints.push_back(*r);
    ui::invalidate_rect(hwnd(), r, false);
  }
  std::vector<ui::RECT> repaints;
  std::vector<UINT> commands;  // WM_COMMAND ids dispatched to the window

 protected:
  // Sees only messages that are dispatched. Clicks that take_posts peeks off the queue never
  // arrive here, so commands fills only in a test that pumps messages.
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == ui::WM_COMMAND) commands.push_back(static_cast<UINT>(ui::LOWORD(wp)));
    return window_base::on_message(msg, wp, lp);
  }
};

// A queued message reduced to values that can be written in a table, with pointers replaced by
// take_posts.
struct posted {
  UINT msg;
  uintptr_t wp;  // WM_COMMAND: the id; WM_ADDRESSBAR_CLICK: the item's index
  intptr_t lp;   // WM_ADDRESSBAR_CLICK: 1 for the container, else as posted
  // Lets EXPECT_EQ compare whole vectors of posts, so an extra, missing or reordered post fails
  // the step.
  friend bool operator==(const posted&, const posted&) = default;
};

// Makes gtest print the three values of a mismatching post instead of its raw bytes.
std::ostream& operator<<(std::ostream& o, const posted& p) { return o << "{" << p.msg << ", " << p.wp << ", " << p.lp << "}"; }

constexpr UINT CMD = ui::WM_COMMAND;
constexpr UINT DOWN = ui::WM_LBUTTONDOWN, UP = ui::WM_LBUTTONUP, MOVE = ui::WM_MOUSEMOVE;
// WM_ACTIVATE covers both directions. It means deactivation only because relay puts WA_INACTIVE
// into wParam.
constexpr UINT NCDOWN = ui::WM_NCLBUTTONDOWN, NCUP = ui::WM_NCLBUTTONUP, DEACTIVATE = ui::WM_ACTIVATE;
constexpr UINT UPD = WM_UPDATER_BUTTON_REPAINT, UNI = WM_UNINSTALLER_BUTTON_REPAINT;

// Where the host window sits on the screen (non-client points are screen points).
constexpr int kLeft = 100, kTop = 200;

// One message and what must follow at once: the value RelayEvent returns and the exact posts found
// on the queue afterwards.
struct step {
  UINT msg;
  int x, y;  // client points; screen points for the WM_NC* messages
  bool handled;
  std::vector<posted> posts;
};

enum class policy_kind { client, updater, uninstaller };

// A row of the scripted test. It is filled by position, so a new field belongs at the end with a
// default, as ticked has, or the existing rows shift.
struct scenario {
  const char* name;
  policy_kind policy;
  bool command_mode;
  bool post_flag;
  std::vector<step> steps;
  // -1 means no item.
  int hot, pressed;  // at the end
  bool captured;     // the host holds the capture at the end
  int ticked = -1;   // the check box's state at the end (-1: not looked at)
};

// Items of every scenario: index, command, rectangle.
//   0 A  101  (0,0)-(20,20)     fires on release
//   1 B  102  (30,0)-(50,20)    fires on release
//   2 C  103  (60,0)-(80,20)    fires at the press
//   3 D  104  (90,0)-(110,20)   fires on release, stays pressed
//   4 E  105  (120,0)-(140,20)  disabled
//   5 F  106/107 (150,0)-(190,20), arrow part from x 175
//   6 G  108  (200,0)-(260,20)  check box
void add_items(CKeltoButtons& c, std::vector<std::pair<int, int>>* log) {
  // The container takes ownership of the new items. Compare the flags with the table above: 1
  // lacks the 4 that 5 has and fires at the press, 7 adds 2 and stays pressed, 0x15 adds 0x10 and
  // is disabled.
  c.AddButton(new logged_item(log, {0, 0, 20, 20}, 101, 5));
  c.AddButton(new logged_item(log, {30, 0, 50, 20}, 102, 5));
  c.AddButton(new logged_item(log, {60, 0, 80, 20}, 103, 1));
  c.AddButton(new logged_item(log, {90, 0, 110, 20}, 104, 7));
  c.AddButton(new logged_item(log, {120, 0, 140, 20}, 105, 0x15));
  // The arrow rectangle is the right end of the item's own, so x 180 hits the arrow and reports
  // 107, while x 160 hits the body and reports 106.
  c.AddButton(new C2CmdImageButton(u"", 106, 107, 5, 0, C2CmdImageButton::ARROW_DOWN, nullptr, nullptr, nullptr,
                                   nullptr, {150, 0, 190, 20}, {175, 0, 190, 20}));
  // Has to stay at index 6, because the scripted test casts GetAt(6) to CCheckBoxButton.
  c.AddButton(new CCheckBoxButton(u"box", {200, 0, 260, 20}, 108, false, "kit_test_no_strip", false, 4, {0, 1, 2, 3},
                                  {4, 5, 6, 7}));
}

// Any kind other than client and updater yields the uninstaller's policy, so a new kind needs its
// own branch here.
const kelto_policy& policy_of(policy_kind k) {
  return k == policy_kind::client ? client_button_policy()
         : k == policy_kind::updater ? updater_button_policy()
                                     : uninstaller_button_policy();
}

class kit_buttons : public ::testing::Test {
 protected:
  // The window class must be registered before the window is created. A failed ASSERT here keeps
  // the test body from running without a window. At 300 by 60 the window holds the items and
  // leaves free room below them.
  void SetUp() override {
    ui::init_headless(ui::SIZE{1024, 768});
    register_window_class(u"KitButtonsHost");
    ASSERT_TRUE(host.create(u"KitButtonsHost", 0, ui::WS_POPUP | ui::WS_VISIBLE, ui::make_rect(kLeft, kTop, 300, 60),
                            nullptr));
  }
  // Runs after the test body's containers are gone. Capture and queued messages are cleared while
  // the window still exists, so nothing of this test is left for the next.
  void TearDown() override {
    ui::release_capture();
    ui_test::pump_pending();
    host.destroy();
  }

  // Posted clicks and repaint requests, oldest first; the queue is left empty.
  std::vector<posted> take_posts(const CKeltoButtons& c) {
    std::vector<posted> out;
    ui::MSG m;
    // Two passes, commands first and then the range from UNI to UPD, which also holds
    // WM_ADDRESSBAR_CLICK. Order is therefore kept within a pass only: a command is listed before
    // a repaint request whichever was posted first, hence rows such as {a, upd}.
    for (auto [lo, hi] : {std::pair<UINT, UINT>{CMD, CMD}, {UNI, UPD}}) {
      while (ui::peek_message(&m, host.hwnd(), lo, hi, ui::PM_REMOVE)) {
        posted p{m.message, m.wParam, m.lParam};
        // Message mode posts addresses, which differ from run to run. The item becomes its index
        // and the container becomes 1; an address that matches no item stays as it is and fails
        // the comparison.
        if (m.message == WM_ADDRESSBAR_CLICK) {
          for (int i = 0; i < c.GetCount(); ++i)
            if (reinterpret_cast<uintptr_t>(c.GetAt(i)) == m.wParam) p.wp = static_cast<uintptr_t>(i);
          if (m.lParam == reinterpret_cast<intptr_t>(&c)) p.lp = 1;
        }
        out.push_back(p);
      }
    }
    return out;
  }

  // Hands the message straight to RelayEvent without queue or dispatch, so what is on the queue
  // afterwards was posted by the container.
  bool relay(CKeltoButtons& c, UINT msg, int x, int y) {
    ui::MSG m;
    m.hwnd = host.hwnd();
    m.message = msg;
    if (msg == DEACTIVATE) {
      m.wParam = ui::WA_INACTIVE;
    } else {
      // The point goes in unchanged, so callers add kLeft and kTop themselves for the non-client
      // messages.
      m.lParam = ui::MAKELPARAM(x, y);
    }
    return c.RelayEvent(&m);
  }

  host_window host;
};

}  // namespace

TEST_F(kit_buttons, ScriptedMouseSequencesPostTheRightClicks) {
  // One x inside each item, with two for the split button. Y lies in the items' common 0 to 20
  // band; OUT is a y below them, still inside the 60 high window.
  const int A = 5, B = 35, C = 65, D = 95, E = 125, Fbody = 160, Farrow = 180, G = 210, Y = 5, OUT = 50;
  // The name c is taken again by the container inside the loop below, so this post can be used
  // only in the table.
  const posted a{CMD, 101, 0}, b{CMD, 102, 0}, c{CMD, 103, 0}, d{CMD, 104, 0};
  const posted upd{UPD, 0, 0}, uni{UNI, 0, 0};
  // Row order: name, policy, command_mode, post_flag, steps, then the final hot index, pressed
  // index and capture, with ticked optional. In the first row DOWN at (5, 5) is handled and posts
  // nothing, UP posts 101, and the end is hot 0, pressed -1, no capture.
  const std::vector<scenario> scenarios = {
      {"a release on the pressed item posts its command, nothing at the press",
       policy_kind::client, true, true, {{DOWN, A, Y, true, {}}, {UP, A, Y, true, {a}}}, 0, -1, false},
      {"message mode posts the item and the container",
       policy_kind::client, false, true, {{DOWN, A, Y, true, {}}, {UP, A, Y, true, {{WM_ADDRESSBAR_CLICK, 0, 1}}}},
       0, -1, false},
      {"an item without fires-on-release posts at the press only",
       policy_kind::client, true, true, {{DOWN, C, Y, true, {c}}, {UP, C, Y, true, {}}}, 2, -1, false},
      {"a disabled item becomes hot and pressed but posts nothing",
       policy_kind::client, true, true, {{DOWN, E, Y, true, {}}}, 4, 4, true},
      {"the item under the release is reported",
       policy_kind::client, true, true, {{DOWN, A, Y, true, {}}, {UP, B, Y, true, {b}}}, 0, -1, false},
      {"a release outside every item reports nothing and clears the indices",
       policy_kind::client, true, true, {{DOWN, A, Y, true, {}}, {UP, A, OUT, false, {}}}, -1, -1, false},
      {"while the button is held the hot item stays",
       policy_kind::client, true, true, {{DOWN, A, Y, true, {}}, {MOVE, B, Y, false, {}}}, 0, 0, true},
      {"without the post flag a check box still toggles",
       policy_kind::client, true, false, {{DOWN, G, Y, true, {}}, {UP, G, Y, true, {}}}, 6, -1, false, 1},
      {"with it the check box posts and toggles",
       policy_kind::client, true, true, {{DOWN, G, Y, true, {}}, {UP, G, Y, true, {{CMD, 108, 0}}}}, 6, -1, false, 1},
      {"the split button's arrow part reports the second command, its body the first",
       policy_kind::client, true, true,
       {{DOWN, Farrow, Y, true, {}}, {UP, Farrow, Y, true, {{CMD, 107, 0}}},
        {DOWN, Fbody, Y, true, {}}, {UP, Fbody, Y, true, {{CMD, 106, 0}}}}, 5, -1, false},
      {"a sticky item stays pressed; pressing it again changes nothing but its release reports again",
       policy_kind::client, true, true,
       {{DOWN, D, Y, true, {}}, {UP, D, Y, true, {d}}, {DOWN, D, Y, false, {}}, {UP, D, Y, true, {d}}}, 3, 3, false},
      {"pressing another item moves the pressed index off a sticky one",
       policy_kind::client, true, true, {{DOWN, D, Y, true, {}}, {UP, D, Y, true, {d}}, {DOWN, A, Y, true, {}}}, 0, 0,
       true},
      {"hovering off a non-sticky item clears hot; a sticky pressed item stays",
       policy_kind::client, true, true,
       {{DOWN, D, Y, true, {}}, {UP, D, Y, true, {d}}, {MOVE, A, Y, true, {}}, {MOVE, A, OUT, true, {}}}, -1, -1,
       false},
      {"non-client points are screen points",
       policy_kind::client, true, true,
       {{NCDOWN, kLeft + A, kTop + Y, true, {}}, {NCUP, kLeft + B, kTop + Y, true, {b}}}, 0, -1, false},
      {"deactivation clears the hover",
       policy_kind::client, true, true, {{MOVE, A, Y, true, {}}, {DEACTIVATE, 0, 0, true, {}}}, -1, -1, false},
      // The updater's build: repaints posted as 2026, clicks as the client's.
      {"updater: press and release on one item, repaints posted",
       policy_kind::updater, true, true, {{DOWN, A, Y, true, {upd}}, {UP, A, Y, true, {a, upd}}}, 0, -1, false},
      {"updater: the item under the release fires",
       policy_kind::updater, true, true, {{DOWN, A, Y, true, {upd}}, {UP, B, Y, true, {b, upd}}}, 0, -1, false},
      {"updater: message mode carries no container",
       policy_kind::updater, false, true,
       {{DOWN, A, Y, true, {upd}}, {UP, A, Y, true, {{WM_ADDRESSBAR_CLICK, 0, 0}, upd}}}, 0, -1, false},
      {"updater: non-client messages are not handled",
       policy_kind::updater, true, true, {{NCDOWN, kLeft + A, kTop + Y, false, {}}}, -1, -1, false},
      // The uninstaller's build: repaints posted as 1124, no capture, only the
      // press's own item fires.
      {"uninstaller: press and release on one item, no capture",
       policy_kind::uninstaller, true, true, {{DOWN, A, Y, true, {uni}}, {UP, A, Y, true, {a, uni}}}, 0, -1, false},
      {"uninstaller: pressing one item and releasing on another fires nothing",
       policy_kind::uninstaller, true, true, {{DOWN, A, Y, true, {uni}}, {MOVE, B, Y, true, {uni}},
                                              {UP, B, Y, true, {uni}}}, 1, -1, false},
      {"uninstaller: hovering away and back keeps the press's item",
       policy_kind::uninstaller, true, true,
       {{DOWN, A, Y, true, {uni}}, {MOVE, A, OUT, true, {uni}}, {MOVE, A, Y, true, {uni}}, {UP, A, Y, true, {a, uni}}},
       0, -1, false},
      {"uninstaller: a release outside every item changes nothing",
       policy_kind::uninstaller, true, true, {{DOWN, A, Y, true, {uni}}, {UP, A, OUT, false, {}}}, 0, 0, false},
  };
  for (const scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    std::vector<std::pair<int, int>> log;
    CKeltoButtons c(policy_of(s.policy));
    c.SetWindows(host.hwnd(), host.hwnd());
    // The client rows list no repaint posts because those requests go to this callback. The
    // updater and uninstaller rows find theirs on the queue.
    c.repaint_callback = &host;
    c.command_mode = s.command_mode;
    c.post_flag = s.post_flag;
    add_items(c, &log);
    // The host is shared by the rows, and some end with the button still held. Capture and
    // leftover posts must go before the first step, or they would count against this row.
    ui::release_capture();
    take_posts(c);
    for (size_t i = 0; i < s.steps.size(); ++i) {
      const step& st = s.steps[i];
      EXPECT_EQ(relay(c, st.msg, st.x, st.y), st.handled) << "step " << i;
      // Checked after every step, not once at the end, so a click posted at the press instead of
      // the release is caught. Reading also empties the queue for the next step.
      EXPECT_EQ(take_posts(c), st.posts) << "step " << i;
    }
    EXPECT_EQ(c.hot_index, s.hot);
    EXPECT_EQ(c.pressed_index, s.pressed);
    // Compared as a bool, so a row without capture accepts any other holder as well as none.
    EXPECT_EQ(ui::get_capture() == host.hwnd(), s.captured);
    if (s.ticked >= 0) {
      EXPECT_EQ(static_cast<CCheckBoxButton*>(c.GetAt(6))->ticked, s.ticked == 1);
    }
  }
}

TEST_F(kit_buttons, RepaintsGoToTheCallbackWidened) {
  std::vector<std::pair<int, int>> log;
  CKeltoButtons c;
  c.SetWindows(host.hwnd(), host.hwnd());
  c.repaint_callback = &host;
  add_items(c, &log);
  relay(c, MOVE, 5, 5);  // hover A
  relay(c, MOVE, 35, 5);  // A to B: one repaint of both, widened
  relay(c, DEACTIVATE, 0, 0);
  // Each rectangle grows by one at the right and bottom. Hovering A gives (0,0)-(21,21). Moving on
  // to B gives the union (0,0)-(50,20) widened to (51,21), in one request. Deactivation repaints B
  // alone.
  EXPECT_EQ(host.repaints, (std::vector<ui::RECT>{{0, 0, 21, 21}, {0, 0, 51, 21}, {30, 0, 51, 21}}));
  ui::RECT update;
  // The host's callback passes the requests on to the real window, so an update region must be
  // pending.
  EXPECT_TRUE(ui::get_update_rect(host.hwnd(), &update));
  // Messages of other windows are not the container's.
  ui::MSG other;
  // The point (5, 5) lies on A, so only the differing window handle can make the container refuse
  // this press.
  other.hwnd = nullptr;
  other.message = DOWN;
  other.lParam = ui::MAKELPARAM(5, 5);
  EXPECT_FALSE(c.RelayEvent(&other));
  EXPECT_EQ(c.hot_index, -1);
}

TEST_F(kit_buttons, DrawingOrderPutsSelectedHotAndPressedOnTop) {
  for (policy_kind k : {policy_kind::client, policy_kind::updater}) {
    std::vector<std::pair<int, int>> log;
    CKeltoButtons c(policy_of(k));
    // Items 0 to 4 lie side by side, 20 wide, with ids 10 to 14. The last is hidden and must never
    // reach the log.
    for (int i = 0; i < 5; ++i) c.AddButton(new logged_item(&log, ui::make_rect(i * 20, 0, 20, 20), 10 + i, 5));
    c.GetAt(4)->SetVisible(false);
    // The indices are set directly, so drawing is tested without mouse messages or a window.
    c.selected_index = 1;
    c.hot_index = 2;
    c.pressed_index = 3;
    ui::memory_dc d(100, 20);
    c.Draw(&d, nullptr);
    if (k == policy_kind::client) {
      // Item 0 is plain, the selected item 1 and the hot item 2 both draw in state 2, and the
      // pressed item 3 comes last in state 1.
      EXPECT_EQ(log, (std::vector<std::pair<int, int>>{{10, 0}, {11, 2}, {12, 2}, {13, 1}}));
    } else {
      // The reduced builds have no selected item.
      EXPECT_EQ(log, (std::vector<std::pair<int, int>>{{10, 0}, {11, 0}, {12, 2}, {13, 1}}));
    }
    // A clip leaves out what it does not meet; the shared font is selected
    // only while drawing.
    log.clear();
    // The clip is exactly item 2. Items 1 and 3 only touch its edges and are still drawn in the
    // client's build; item 0 is left out.
    ui::RECT clip{40, 0, 60, 20};
    c.Draw(&d, &clip);
    EXPECT_EQ(d.current_font(), nullptr);
    if (k == policy_kind::client) {
      EXPECT_EQ(log, (std::vector<std::pair<int, int>>{{11, 2}, {12, 2}, {13, 1}}));
    }
    // Removing the hot item clears it; the selected index keeps its number.
    c.RemoveAt(2, true);
    // The item with id 13 has moved from index 3 to index 2 by the removal, so it is the one
    // hidden next.
    EXPECT_EQ(c.hot_index, -1);
    EXPECT_EQ(c.selected_index, 1);
    EXPECT_EQ(c.GetCount(), 4);
    // A hidden pressed item is dropped at the next drawing.
    c.GetAt(2)->SetVisible(false);
    log.clear();
    c.DrawHotAndPressed(&d);
    // Drawing changes state here: pressed_index is reset by DrawHotAndPressed, not by SetVisible.
    EXPECT_EQ(c.pressed_index, -1);
  }
}

TEST_F(kit_buttons, ShowingByIdRepaintsAsEachBuildDoes) {
  struct row {
    policy_kind k;
    bool callback_repaint, window_invalid;
  };
  // The client calls the callback and invalidates the window, the updater only invalidates, and
  // the uninstaller does neither.
  for (row r : {row{policy_kind::client, true, true}, row{policy_kind::updater, false, true},
                row{policy_kind::uninstaller, false, false}}) {
    std::vector<std::pair<int, int>> log;
    CKeltoButtons c(policy_of(r.k));
    c.SetWindows(host.hwnd(), host.hwnd());
    c.repaint_callback = &host;
    // Both items carry id 7 on purpose: showing or hiding by id must reach all matches, not just
    // the first.
    c.AddButton(new logged_item(&log, {0, 0, 20, 20}, 7, 5));
    c.AddButton(new logged_item(&log, {30, 0, 50, 20}, 7, 5));
    // Clears what is already waiting to be painted, from window creation or the row before.
    // Without it the update rectangle below could not be credited to the hiding.
    ui::update_window(host.hwnd());
    host.repaints.clear();
    if (r.k == policy_kind::uninstaller) {
      c.SetButtonVisible(7, false);
    } else {
      c.ShowButton(7, false);
    }
    EXPECT_FALSE(c.GetAt(0)->visible());
    EXPECT_FALSE(c.GetAt(1)->visible());
    // One callback per hidden item, not one for their union.
    EXPECT_EQ(host.repaints.size(), r.callback_repaint ? 2u : 0u);
    ui::RECT update;
    EXPECT_EQ(ui::get_update_rect(host.hwnd(), &update), r.window_invalid);
    if (r.window_invalid) {
      // The union of (0,0)-(20,20) and (30,0)-(50,20). Unlike the hover repaints it is not widened
      // by one.
      EXPECT_EQ(update, (ui::RECT{0, 0, 50, 20}));
    }
  }
}

TEST_F(kit_buttons, ImageSetsAndItemOwnership) {
  std::vector<std::pair<int, int>> log;
  CKeltoButtons c;
  // The images are handed over with their unique_ptrs. The returned index is what AddWithImageSet
  // takes.
  int set = c.AddImageSet(std::make_unique<CGdiObj>(), std::make_unique<CGdiObj>(), std::make_unique<CGdiObj>(),
                          std::make_unique<CGdiObj>());
  EXPECT_EQ(set, 0);
  auto* img = new CImageButton({0, 0, 10, 10}, u"", 1, 1, nullptr, nullptr, nullptr, nullptr);
  // Only set 0 exists. A bad index returns null and adds nothing, so the same item can be added
  // properly afterwards.
  EXPECT_EQ(c.AddWithImageSet(1, img), nullptr);  // stays ours
  EXPECT_EQ(c.GetCount(), 0);
  EXPECT_EQ(c.AddWithImageSet(0, img), img);
  // The item was built with null images, so this one came from the set.
  EXPECT_NE(img->normal_image, nullptr);
  // The constructor was given 1, yet the item ends with 5.
  EXPECT_EQ(img->flags, 5u);
  c.AddButton(new logged_item(&log, {20, 0, 30, 10}, 2, 5));
  // Goes in at index 1 and pushes the item with id 2 to index 2.
  c.InsertAfterFirst(new logged_item(&log, {40, 0, 50, 10}, 3, 5));
  EXPECT_EQ(c.GetAt(1)->command_id, 3u);
  EXPECT_EQ(c.FindButton(2), c.GetAt(2));
  EXPECT_EQ(c.FindButton(9), nullptr);
  // Removed without deleting: the caller's again.
  std::unique_ptr<CKeltoButton> back(c.RemoveAt(1, false));
  EXPECT_EQ(back->command_id, 3u);
  EXPECT_EQ(c.GetCount(), 2);
}

TEST_F(kit_buttons, EachBuildMakesItsSharedFont) {
  g_uiFaceName = u"DejaVu Sans";
  g_preferredFaceInUse = true;
  // An empty shared font is what makes the next container create one.
  g_uiFont = nullptr;
  CKeltoButtons first;
  ASSERT_NE(g_uiFont, nullptr);
  EXPECT_EQ(g_uiFont->desc().point_tenths, 90);
  // Later containers keep it.
  ui::font_ptr made = g_uiFont;
  // Must leave g_uiFont alone; a replaced font would no longer equal the saved pointer.
  CKeltoButtons second;
  EXPECT_EQ(g_uiFont, made);
  EXPECT_EQ(updater_button_policy().shared_font()->desc().point_tenths, 90);
  // Checked by height, where the other two are checked by size in tenths of a point (90 is 9
  // points).
  EXPECT_EQ(uninstaller_button_policy().shared_font()->desc().height, 17);
  // These globals outlive the test, so they are put back to empty for whichever test runs next.
  g_uiFaceName.clear();
  g_preferredFaceInUse = false;
  g_uiFont = nullptr;
}

TEST_F(kit_buttons, InputFromTheLayerReachesTheContainerThroughItsHook) {
  std::vector<std::pair<int, int>> log;
  CKeltoButtons c;
  c.SetWindows(host.hwnd(), host.hwnd());
  c.repaint_callback = &host;
  add_items(c, &log);
  // The lambda refers to the local container, so the hook has to be removed before c goes out of
  // scope.
  int hook = ui::add_pretranslate_hook([&](ui::MSG& m) { return c.RelayEvent(&m); });
  // The headless input takes screen points: client (5, 5) becomes (105, 205).
  auto at = [](int x, int y) { return ui::POINT{kLeft + x, kTop + y}; };
  // Pressed on A, released over B: B is reported.
  ui::headless::mouse_move(at(5, 5));
  ui::headless::mouse_button(at(5, 5), 0, true);
  ui::headless::mouse_move(at(35, 5));
  ui::headless::mouse_button(at(35, 5), 0, false);
  // The click is posted, not sent, so messages must be pumped until the host has dispatched it.
  ASSERT_TRUE(ui_test::pump_until([&] { return host.commands.size() == 1; }));
  EXPECT_EQ(host.commands, (std::vector<UINT>{102}));
  EXPECT_EQ(ui::get_capture(), nullptr);
  // Dragged off the window while captured and released there: nothing.
  // (Pressed away from the first press, so that it is no double click.)
  ui::headless::mouse_move(at(15, 15));
  ui::headless::mouse_button(at(15, 15), 0, true);
  // Waits until the press has taken the capture. Only then does the move off the window still
  // reach the host.
  ASSERT_TRUE(ui_test::pump_until([&] { return ui::get_capture() == host.hwnd(); }));
  // A raw screen point, left of and above the window at (100, 200).
  ui::headless::mouse_move(ui::POINT{20, 20});
  ui::headless::mouse_button(ui::POINT{20, 20}, 0, false);
  ASSERT_TRUE(ui_test::pump_until([&] { return ui::get_capture() == nullptr; }));
  // Drains the queue first, so that a click posted late would still be counted below.
  ui_test::pump_pending();
  EXPECT_EQ(host.commands.size(), 1u);
  EXPECT_EQ(c.pressed_index, -1);
  ui::remove_pretranslate_hook(hook);
}

// The updater's and the uninstaller's builds side by side: each row is run
// under both policies with two image buttons, and says what each build does.
TEST_F(kit_buttons, TheReducedBuildsSideBySide) {
  // What one build must show after a whole row, not after each step.
  struct outcome {
    std::vector<posted> clicks;  // WM_COMMAND and 2025 posts, repaint requests left out
    int hot, pressed;
    bool captured;
  };
  struct row {
    const char* name;
    bool command_mode;
    std::vector<std::pair<UINT, int>> steps;  // message, x (y is 5)
    outcome updater, uninstaller;
  };
  // The items span 0 to 40 and 50 to 90. OUT is right of both but inside the 300 wide window.
  const int A = 5, B = 55, OUT = 200;
  // The second row shows the main difference. The updater keeps hot at 0 during the drag and
  // reports 202, the item under the release. The uninstaller lets hot follow to 1 and reports
  // nothing, because the press began on 201.
  const std::vector<row> rows = {
      {"press and release on one item", true, {{DOWN, A}, {UP, A}}, {{{CMD, 201, 0}}, 0, -1, false},
       {{{CMD, 201, 0}}, 0, -1, false}},
      {"press on one item, release on another", true, {{DOWN, A}, {MOVE, B}, {UP, B}},
       {{{CMD, 202, 0}}, 0, -1, false}, {{}, 1, -1, false}},
      {"a press alone: capture only in the updater", true, {{DOWN, A}}, {{}, 0, 0, true}, {{}, 0, 0, false}},
      {"a release outside every item", true, {{DOWN, A}, {UP, OUT}}, {{}, -1, -1, false}, {{}, 0, 0, false}},
      {"the command switch off: 2025 with the item and lParam 0", false, {{DOWN, A}, {UP, A}},
       {{{WM_ADDRESSBAR_CLICK, 0, 0}}, 0, -1, false}, {{{WM_ADDRESSBAR_CLICK, 0, 0}}, 0, -1, false}},
  };
  for (const row& r : rows) {
    for (policy_kind k : {policy_kind::updater, policy_kind::uninstaller}) {
      SCOPED_TRACE(std::string(r.name) + (k == policy_kind::updater ? " (updater)" : " (uninstaller)"));
      const outcome& want = k == policy_kind::updater ? r.updater : r.uninstaller;
      CKeltoButtons c(policy_of(k));
      c.SetWindows(host.hwnd(), host.hwnd());
      c.command_mode = r.command_mode;
      c.AddButton(new CImageButton({0, 0, 40, 20}, u"后台升级", 201, KBF_VISIBLE, nullptr, nullptr, nullptr, nullptr));
      c.AddButton(new CImageButton({50, 0, 90, 20}, u"关闭", 202, KBF_VISIBLE, nullptr, nullptr, nullptr, nullptr));
      // The updater still holds the capture after the row with a press alone, and the host is
      // shared by the runs.
      ui::release_capture();
      take_posts(c);
      std::vector<posted> clicks;
      for (auto [msg, x] : r.steps) {
        relay(c, msg, x, 5);
        // Clicks are gathered over the row. Repaint requests are dropped, as their message number
        // differs between the builds.
        for (const posted& p : take_posts(c))
          if (p.msg != UPD && p.msg != UNI) clicks.push_back(p);
      }
      EXPECT_EQ(clicks, want.clicks);
      EXPECT_EQ(c.hot_index, want.hot);
      EXPECT_EQ(c.pressed_index, want.pressed);
      EXPECT_EQ(ui::get_capture() == host.hwnd(), want.captured);
    }
  }

  // Hiding by id: the updater's ShowButton invalidates the items in the
  // owner window, the uninstaller's SetButtonVisible leaves it untouched.
  // Items that all have the no-text flag draw nothing over an empty image
  // set, while the same items with text do.
  for (policy_kind k : {policy_kind::updater, policy_kind::uninstaller}) {
    SCOPED_TRACE(k == policy_kind::updater ? "updater" : "uninstaller");
    CKeltoButtons c(policy_of(k));
    c.SetWindows(host.hwnd(), host.hwnd());
    // The returned pointer is only for changing flags later; the container still owns the item.
    auto* a = c.AddButton(new CImageButton({0, 0, 40, 20}, u"确定", 7, KBF_VISIBLE | KBF_NO_TEXT, nullptr, nullptr, nullptr, nullptr));
    auto* b = c.AddButton(new CImageButton({50, 0, 90, 20}, u"取消", 8, KBF_VISIBLE | KBF_NO_TEXT, nullptr, nullptr, nullptr, nullptr));
    ui::memory_dc blank(100, 20), d(100, 20);
    blank.fill_rect(ui::RECT{0, 0, 100, 20}, ui::RGB(255, 255, 255));
    d.fill_rect(ui::RECT{0, 0, 100, 20}, ui::RGB(255, 255, 255));
    c.Draw(&d, nullptr);
    // Zero differing pixels against an untouched white bitmap: neither text nor image was drawn.
    EXPECT_EQ(ui_test::count_different(d.bitmap(), blank.bitmap(), 0), 0);
    // Rules out a missing font as the reason for the blank result.
    EXPECT_NE(policy_of(k).shared_font(), nullptr);
    a->flags &= ~KBF_NO_TEXT;
    b->flags &= ~KBF_NO_TEXT;
    // d is still all white from the first drawing, so whatever differs now comes from the text.
    c.Draw(&d, nullptr);
    EXPECT_GT(ui_test::count_different(d.bitmap(), blank.bitmap(), 0), 0);

    // Empties the update region so that the check below sees only what the hiding adds.
    ui::update_window(host.hwnd());
    if (k == policy_kind::updater) {
      c.ShowButton(7, false);
    } else {
      c.SetButtonVisible(7, false);
    }
    EXPECT_FALSE(a->visible());
    EXPECT_TRUE(b->visible());
    ui::RECT update;
    EXPECT_EQ(ui::get_update_rect(host.hwnd(), &update), k == policy_kind::updater);
    if (k == policy_kind::updater) {
      // Only the hidden item's rectangle, without its neighbour at x 50.
      EXPECT_EQ(update, (ui::RECT{0, 0, 40, 20}));
    }
    // The host's queue outlives this container, so its posts are removed before the next build's
    // turn.
    take_posts(c);
  }
}
