// The clipboard and drag and drop on a real X server with another program
// (tests/peer/dnd_peer): text both ways, blocks byte for byte, files copied
// or cut as a file manager does, local files dragged onto a window, and the
// program's own drag onto an X Direct Save target.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/controls.h"
#include "platform/ui/drag_source.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"

// Last: it defines None and the like.
#include <X11/Xlib.h>

using namespace ui;

namespace {

namespace fs = std::filesystem;

// One X server serves the whole suite, because GTK is initialised once and stays connected to it.
std::unique_ptr<ui_test::xvfb> g_server;

// One run of the peer program and the lines it reports.
class peer {
 public:
  // The peer gets the path of its report file first, then the command and its arguments. Results
  // come back through that file, not through a pipe.
  explicit peer(std::vector<std::string> args) {
    out_ = dir_.path() / "out.txt";
    std::vector<std::string> argv = {std::string(NIMBO_BIN_DIR) + "/ui_dnd_peer", out_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = platform::child_process::spawn(argv);
  }
  peer(const peer&) = delete;
  peer& operator=(const peer&) = delete;
  ~peer() {
    // The zero timeout asks without waiting. A peer that keeps running to serve a selection or a
    // drag is told to end here, so that it does not disturb the next one.
    if (child_ && child_->wait(0) != 0) platform::terminate_process(child_->pid());
  }
  std::vector<std::string> lines() const {
    // The file is read from the start on each call. If the peer has not created it yet, the result
    // is empty, which makes polling harmless.
    std::ifstream in(out_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // The first line starting with `prefix`, waiting for it while the
  // program's own events are served (the peer may be reading from it).
  std::optional<std::string> wait_line(const std::string& prefix, uint32_t ms = 15000) const {
    std::optional<std::string> found;
    ui_test::pump_until(
        [&] {
          // Searching backwards from position 0 can match only at the start of the line. With the
          // prefix "text ", the line "text abc" yields "abc".
          for (const auto& l : lines())
            if (l.rfind(prefix, 0) == 0) found = l.substr(prefix.size());
          return found.has_value();
        },
        ms);
    return found;
  }

 private:
  // Declared before the child, so the directory is destroyed after it.
  nimbo_test::temp_dir dir_;
  fs::path out_;
  std::optional<platform::child_process> child_;
};

// Counts two messages the tests wait for, the loss of the clipboard and a button press, then
// passes them on to the normal handling.
struct test_window : window_base {
  int lost_clipboard = 0;
  int button_downs = 0;
  explicit test_window(const RECT& r) {
    register_class(window_class{u"ui_dnd_win", nullptr, 0, nullptr, RGB(200, 220, 240)});
    create(u"ui_dnd_win", 0, WS_POPUP | WS_VISIBLE, r, nullptr);
  }
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_DESTROYCLIPBOARD) ++lost_clipboard;
    if (msg == WM_LBUTTONDOWN) ++button_downs;
    return window_base::on_message(msg, wp, lp);
  }
};

// Takes drops and keeps what they carried.
struct keeping_target : drop_target {
  int entered = 0, drops = 0;
  // Stays empty if the drop carried no file list, which differs from a list without entries.
  std::optional<std::vector<std::u16string>> files;
  std::vector<uint8_t> own_block;
  DWORD drag_enter(HWND, data_object*, DWORD, POINT) override {
    ++entered;
    return DROPEFFECT_COPY;
  }
  DWORD drag_over(HWND, data_object*, DWORD, POINT) override { return DROPEFFECT_COPY; }
  void drag_leave(HWND) override {}
  DWORD drop(HWND, data_object* data, DWORD def, DWORD, POINT) override {
    ++drops;
    files = get_hdrop_files(*data);
    if (const auto* b = data->get_data(u"NimboTransferSourceInfo")) own_block = *b;
    // Returning the proposed effect accepts the drop as offered, and the source sees it as the
    // result of its drag.
    return def;
  }
};

// Two lowercase digits per byte, high half first, to match the peer's "bytes " line: 0xC3 becomes
// "c3".
std::string hex(const std::vector<uint8_t>& v) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : v) {
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  return s;
}

// Makes a repeatable block with a zero at every third index, so handling that stops at a zero byte
// would be noticed. The rest wraps to 8 bits. With seed 3 it starts 0, 10, 17, 0, 31.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : seed + i * 7);
  return v;
}

// Whether a drag holds the X server's drag selection now.
bool x_drag_running() {
  // Opens its own short connection, apart from GTK's, so it can be polled at any moment. An atom
  // that did not exist yet is created and has no owner, which reads as no drag.
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  bool owned = XGetSelectionOwner(d, XInternAtom(d, "XdndSelection", False)) != 0;
  XCloseDisplay(d);
  return owned;
}

}  // namespace

class GtkDnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server must run before GTK is initialised, since GTK needs a display to connect to.
    g_server = std::make_unique<ui_test::xvfb>(1024, 768);
    ASSERT_TRUE(g_server->running()) << "Xvfb is required (scripts/deps.sh installs it)";
    ASSERT_TRUE(init_gtk());
  }
  void TearDown() override {
    // A test that stops at a failed assertion may leave the button down or data on the clipboard,
    // and the server is shared with the next test.
    ui_test::x_button(1, false);
    empty_clipboard();
  }
};

TEST_F(GtkDnd, TextAndBlocksGoBothWaysAndAFileManagersFilesReadAsPaths) {
  test_window win(make_rect(400, 100, 300, 200));
  // Ours, read by another program: text and a named block byte for byte.
  auto d = std::make_shared<data_object>();
  // The bytes C3 A9 are one letter in UTF-8, so the peer must report three characters from four
  // bytes.
  d->set_data(kFormatText, {'h', 0xC3, 0xA9, '!'});
  d->set_data(u"FileGroupDescriptorW", pattern(596, 3));
  ASSERT_TRUE(set_clipboard(win.hwnd(), d));
  {
    peer text({"get-text"});
    EXPECT_EQ(text.wait_line("text "), "h\u00e9!");
    peer block({"get", "FileGroupDescriptorW"});
    EXPECT_EQ(block.wait_line("bytes "), hex(pattern(596, 3)));
  }
  // Another program's text, pasted into an edit; the owner hears of the loss.
  {
    peer text({"set-text", "pasted \xE2\x9C\x93 here"});
    ASSERT_TRUE(text.wait_line("ready"));
    EXPECT_TRUE(ui_test::pump_until([&] { return win.lost_clipboard == 1; }));
    // The peer holds the clipboard now, so no window of this program counts as its owner.
    EXPECT_EQ(get_clipboard_owner(), nullptr);
    HWND edit = create_window_ex(0, edit_class(), u"", WS_CHILD | WS_VISIBLE, 10, 10, 200, 24, win.hwnd(), 5);
    send_message(edit, WM_PASTE, 0, 0);
    EXPECT_EQ(get_window_text(edit), u"pasted ✓ here");
  }
  // Files copied or cut in a file manager.
  nimbo_test::temp_dir dir;
  const std::vector<std::string> files = {(dir.path() / "a b.txt").string(), (dir.path() / "资料").string()};
  for (const char* verb : {"cut", "copy"}) {
    peer fm({"copy-files", verb, files[0], files[1]});
    ASSERT_TRUE(fm.wait_line("ready"));
    std::optional<clipboard_files> got;
    // Polled, because news of the new owner arrives as an event that has to be served first.
    ui_test::pump_until([&] { return (got = get_clipboard_files()).has_value(); });
    ASSERT_TRUE(got) << verb;
    EXPECT_EQ(got->paths, (std::vector<std::u16string>{platform::utf8_to_utf16(files[0]), platform::utf8_to_utf16(files[1])}));
    EXPECT_EQ(got->cut, std::string(verb) == "cut");
    // The general route through the data object must give the same paths as the clipboard call.
    EXPECT_EQ(get_hdrop_files(*get_clipboard()), got->paths);
  }
}

TEST_F(GtkDnd, LocalFilesDraggedOntoTheWindowArriveAsPaths) {
  test_window win(make_rect(400, 100, 300, 300));
  keeping_target target;
  ASSERT_TRUE(register_drop_target(win.hwnd(), &target));
  nimbo_test::temp_dir dir;
  // The names hold a space, characters outside ASCII and a bare percent sign, which a file URI has
  // to escape and the reader has to undo.
  const std::vector<std::string> files = {(dir.path() / "one.txt").string(), (dir.path() / "两 2.bin").string(),
                                          (dir.path() / "100%").string()};
  peer source({"drag-source", "50", "100", files[0], files[1], files[2]});
  ASSERT_TRUE(source.wait_line("ready"));
  ui_test::x_move(100, 150);
  ui_test::x_button(1, true);
  // Moves in small steps with the button held, so that the peer sees motion from which a drag can
  // start.
  for (int x = 110; x <= 180; x += 10) ui_test::x_move(x, 150);
  // Without this wait the pointer could reach the window before a drag exists, and the target
  // would not be entered.
  ASSERT_TRUE(ui_test::pump_until(x_drag_running, 10000)) << "the peer's drag did not start";
  // The window begins at x = 400, so the first hops approach it from outside. Each hop allows up
  // to half a second for the enter event, and the loop stops once it has come.
  for (int x = 300; x <= 500 && !target.entered; x += 50) {
    ui_test::x_move(x, 200);
    ui_test::pump_until([&] { return target.entered > 0; }, 500);
  }
  ASSERT_GT(target.entered, 0);
  ui_test::x_move(520, 220);
  ui_test::x_button(1, false);
  ASSERT_TRUE(ui_test::pump_until([&] { return target.drops == 1; }, 10000));
  std::vector<std::u16string> expected;
  for (const auto& f : files) expected.push_back(platform::utf8_to_utf16(f));
  EXPECT_EQ(target.files, expected) << "the web address is skipped";
  // Waits for the peer to see its drag finish before its process is ended.
  EXPECT_TRUE(source.wait_line("end"));
  revoke_drop_target(win.hwnd());
}

namespace {

// The pointer's path during the program's own drag, one step per timer tick:
// over the target, then released once the target accepts.
struct drag_script {
  POINT over;
  bool cancel = false;  // Esc once the target accepts, instead of releasing
  int step = 0;
  bool accepted = false;
};
// Global because a timer callback receives no pointer to user data. It describes one drag at a
// time and is reset by drag_to.
drag_script g_script;

// Plays the user's hand while the drag call blocks. Six steps approach the target, then the
// pointer hovers until the target accepts, then the drag is released or cancelled and the timer
// stops.
void drag_tick(HWND, UINT, UINT_PTR id, DWORD) {
  drag_script& s = g_script;
  ++s.step;
  if (s.step <= 6) {
    // Step 1 is 50 pixels left of the goal and step 6 exactly on it.
    ui_test::x_move(s.over.x - 60 + s.step * 10, s.over.y);
  } else if (s.accepted || s.step > 400) {
    if (s.cancel) {
      // Escape comes before the button is released, since a release over an accepting target would
      // drop.
      ui_test::x_key("Escape", true);
      ui_test::x_key("Escape", false);
    }
    ui_test::x_button(1, false);
    kill_timer(nullptr, id);
  } else {
    // Shifts by one pixel on alternate ticks, because a pointer that stays still produces no
    // motion events for the target to answer.
    ui_test::x_move(s.over.x + (s.step % 2), s.over.y);
  }
}

// Presses in `win` and runs the program's drag of `data` to `over`.
HRESULT drag_to(test_window& win, POINT over, data_object_ptr data, drag_options options, DWORD* effect,
                bool cancel = false) {
  RECT r;
  get_window_rect(win.hwnd(), &r);
  ui_test::x_move(r.left + 20, r.top + 20);
  ui_test::x_button(1, true);
  int downs = win.button_downs;
  // The program must have handled the press before the drag begins. The count is compared with an
  // earlier value because the same window may be used for several drags.
  ui_test::pump_until([&] { return win.button_downs > downs; });
  g_script = drag_script{over, cancel};
  auto user_feedback = options.feedback;
  // Wraps the caller's feedback instead of replacing it. Acceptance is remembered once seen, so a
  // later change to no effect does not undo it.
  options.feedback = [user_feedback](DWORD e) {
    if (e != DROPEFFECT_NONE) g_script.accepted = true;
    if (user_feedback) user_feedback(e);
  };
  // The timer has to be running first, as the next call returns only when the drag is over and the
  // ticks are what end it.
  set_timer(nullptr, 0, 20, drag_tick);
  return do_drag_drop(std::move(data), options, effect);
}

}  // namespace

TEST_F(GtkDnd, OwnDragNamesTheDirectSaveFolderOrIsRefused) {
  test_window win(make_rect(400, 100, 300, 200));
  nimbo_test::temp_dir dir;
  const std::string d = dir.str();
  char host[256] = {};
  // The array is zeroed and one byte is held back, so the name stays terminated even if it is cut
  // short.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  struct row {
    std::string folder_uri;
    char reply;
  };
  // A folder is taken if its URI names no host or this host and it exists. Another host, a missing
  // folder and a relative path must be answered with 'E'.
  const row rows[] = {
      {"file://" + d, 'S'},
      {"file://" + std::string(host) + d, 'S'},
      {"file://otherhost" + d, 'E'},
      {"file://" + d + "/missing", 'E'},
      {"file:relative", 'E'},
  };
  const std::u16string marker = u"{6B29FC40-CA47-1067-B31D-00DD010662DA}.cfg";
  for (const auto& r : rows) {
    peer target({"direct-save-target", "100", "450", r.folder_uri});
    ASSERT_TRUE(target.wait_line("ready"));
    std::vector<std::u16string> told;
    drag_options options;
    options.direct_save_name = marker;
    options.on_direct_save = [&](const std::u16string& f) { told.push_back(f); };
    auto data = std::make_shared<data_object>();
    data->set_data(u"FileGroupDescriptorW", pattern(596, 1));
    DWORD effect = 0;
    HRESULT hr = drag_to(win, POINT{175, 525}, data, options, &effect);
    EXPECT_EQ(target.wait_line("name "), platform::utf16_to_utf8(marker)) << r.folder_uri;
    EXPECT_EQ(target.wait_line("reply "), std::string(1, r.reply)) << r.folder_uri;
    if (r.reply == 'S') {
      EXPECT_EQ(hr, DRAGDROP_S_DROP) << r.folder_uri;
      EXPECT_EQ(effect, DROPEFFECT_COPY) << r.folder_uri;
      // The callback runs exactly once and gets a plain path, with scheme and host removed.
      EXPECT_EQ(told, std::vector<std::u16string>{platform::utf8_to_utf16(d)}) << r.folder_uri;
    } else {
      EXPECT_TRUE(told.empty()) << r.folder_uri;
      EXPECT_EQ(effect, DROPEFFECT_NONE) << r.folder_uri;
    }
    // The drag just learns the folder and offers a marker name. Creating a file there would be an
    // error in both the accepted and the refused rows.
    EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing is written there";
  }
}

TEST_F(GtkDnd, OwnDragOntoOwnWindowCarriesTheOwnFormat) {
  test_window source(make_rect(400, 100, 200, 150));
  test_window dest(make_rect(400, 400, 300, 200));
  keeping_target target;
  ASSERT_TRUE(register_drop_target(dest.hwnd(), &target));
  auto data = std::make_shared<data_object>();
  data->set_data(u"NimboTransferSourceInfo", pattern(520, 5));
  DWORD effect = 0;
  // The point lies inside dest, which spans 400 to 700 across and 400 to 600 down.
  HRESULT hr = drag_to(source, POINT{550, 500}, data, drag_options{}, &effect);
  EXPECT_EQ(hr, DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  EXPECT_EQ(target.drops, 1);
  EXPECT_EQ(target.own_block, pattern(520, 5));
  EXPECT_FALSE(target.files.has_value());
  // Esc over the target: no drop.
  hr = drag_to(source, POINT{550, 500}, data, drag_options{}, &effect, true);
  EXPECT_EQ(hr, DRAGDROP_S_CANCEL);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  // The count from the first drag must not change. Escape is sent after the target accepted, so
  // this covers a cancel at a moment when a release would have dropped.
  EXPECT_EQ(target.drops, 1);
  revoke_drop_target(dest.hwnd());
}
