// The clipboard and the program's own drags on the headless back end: named
// blocks byte for byte, delayed rendering, ownership, a file manager's
// copied files, the edits' copy and paste, drags onto the program's own
// targets and the Direct Save answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/controls.h"
#include "platform/ui/drag_source.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"

using namespace ui;

namespace {

// A visible popup that can own the clipboard and counts in lost how often it is told that its
// content is gone. Each instance registers the same class name again, so two of them can live in
// one test.
struct owner_window : window_base {
  int lost = 0;
  explicit owner_window(const RECT& r = make_rect(100, 100, 300, 200)) {
    register_class(window_class{u"ui_clip_owner", nullptr, 0, nullptr, 0xFFFFFFFF});
    create(u"ui_clip_owner", 0, WS_POPUP | WS_VISIBLE, r, nullptr);
  }
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) override {
    // Counted first, then still passed to the base class, so the default handling is unchanged.
    if (msg == WM_DESTROYCLIPBOARD) ++lost;
    return window_base::on_message(msg, wp, lp);
  }
};

// Test bytes with a zero at every third place, so code that treats a block as a string would cut
// it short. pattern(4, 1) gives 0, 8, 15, 0: 1 + 1 * 7 is 8 and 1 + 2 * 7 is 15. Larger sums wrap
// at 256 in the cast.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : seed + i * 7);
  return v;
}

// An object with one format holding the text's bytes as they are, without a terminating zero.
data_object_ptr bytes_object(const std::string& text, const std::u16string& format) {
  auto d = std::make_shared<data_object>();
  d->set_data(format, std::vector<uint8_t>(text.begin(), text.end()));
  return d;
}

// The formats the client puts on the clipboard and on drags.
data_object_ptr client_blocks() {
  auto d = std::make_shared<data_object>();
  // The blocks are patterns instead of real structures: these tests compare bytes and do not
  // interpret them.
  d->set_data(u"FileGroupDescriptorW", pattern(596, 1));
  d->set_data(u"Preferred DropEffect", {2, 0, 0, 0});
  d->set_data(u"NimboTransferSourceInfo", pattern(520, 9));
  return d;
}

}  // namespace

class ui_clipboard : public ::testing::Test {
 protected:
  // Clears both places content can come from. empty_clipboard leaves another program's content
  // alone, so the foreign clipboard has to be reset separately or a previous test's text could
  // show through.
  void SetUp() override {
    init_headless(SIZE{1024, 768});
    empty_clipboard();
    headless::put_foreign_clipboard(nullptr);
  }
};

TEST_F(ui_clipboard, FormatsAreRegisteredByName) {
  UINT a = register_clipboard_format(u"FileGroupDescriptorW");
  UINT b = register_clipboard_format(u"FileContents");
  // Registered formats have numbers from 0xC000 up, as on Windows, apart from the predefined ones
  // below.
  EXPECT_GE(a, 0xC000u);
  EXPECT_NE(a, b);
  EXPECT_EQ(register_clipboard_format(u"FileGroupDescriptorW"), a);
  EXPECT_EQ(get_clipboard_format_name(b), u"FileContents");
  // A number nobody registered has an empty name, and an empty name gets the number 0 instead of a
  // format.
  EXPECT_EQ(get_clipboard_format_name(0x1234), u"");
  EXPECT_EQ(register_clipboard_format(u""), 0u);
}

TEST_F(ui_clipboard, BlocksGoByteForByteAndTheOwnerIsToldWhenItLosesThem) {
  owner_window first, second;
  ASSERT_TRUE(set_clipboard(first.hwnd(), client_blocks()));
  EXPECT_EQ(get_clipboard_owner(), first.hwnd());
  // The formats come back in the order in which client_blocks set them.
  EXPECT_EQ(clipboard_formats(),
            (std::vector<std::u16string>{u"FileGroupDescriptorW", u"Preferred DropEffect", u"NimboTransferSourceInfo"}));
  EXPECT_EQ(get_clipboard_data(u"FileGroupDescriptorW"), pattern(596, 1));
  EXPECT_EQ(get_clipboard_data(u"NimboTransferSourceInfo"), pattern(520, 9));
  EXPECT_EQ(get_clipboard_data(u"Preferred DropEffect"), (std::vector<uint8_t>{2, 0, 0, 0}));
  // A missing format gives an empty optional, which is different from a block of zero bytes.
  EXPECT_FALSE(get_clipboard_data(kFormatFileList));

  // One change of the clipboard and the state expected after it. The lost counts are running
  // totals: taking back an empty clipboard leaves them at 1 and 1, because nobody owned anything
  // to lose.
  struct step {
    const char* what;
    std::function<void()> act;
    int first_lost, second_lost;
    HWND owner;
  };
  const step steps[] = {
      {"another window takes it", [&] { set_clipboard(second.hwnd(), client_blocks()); }, 1, 0, second.hwnd()},
      {"emptied", [] { empty_clipboard(); }, 1, 1, nullptr},
      {"emptied again: nobody to tell", [] { empty_clipboard(); }, 1, 1, nullptr},
      {"taken back", [&] { set_clipboard_text(first.hwnd(), u"x"); }, 1, 1, first.hwnd()},
      {"another program takes it", [] { headless::put_foreign_clipboard(bytes_object("hi", kFormatText)); }, 2, 1,
       nullptr},
  };
  for (const auto& s : steps) {
    s.act();
    // Lets a posted notice arrive too, so the counts do not depend on whether it was sent or
    // posted.
    ui_test::pump_pending();
    EXPECT_EQ(first.lost, s.first_lost) << s.what;
    EXPECT_EQ(second.lost, s.second_lost) << s.what;
    EXPECT_EQ(get_clipboard_owner(), s.owner) << s.what;
  }
  EXPECT_EQ(get_clipboard_text(), u"hi");
  // The text is readable but belongs to another program, so there is no object of our own to
  // return.
  EXPECT_EQ(get_own_clipboard(), nullptr);
  empty_clipboard();  // another program's content stays
  EXPECT_EQ(get_clipboard_text(), u"hi");
}

// A delayed block is made by its callback at the first request and kept from then on. The callback
// here returns an empty block on purpose: a cache that took "empty" for "not made yet" would call
// it twice, and rendered would reach 2.
TEST_F(ui_clipboard, DelayedBlocksAreRenderedOnceWhenAskedFor) {
  int rendered = 0;
  auto d = std::make_shared<data_object>();
  d->set_data(u"A", {1});
  d->set_delayed(u"FileContents", [&] {
    ++rendered;
    return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{});
  });
  // An empty optional means the callback could not supply the data, unlike the zero-byte block
  // above.
  d->set_delayed(u"Refused", [] { return std::optional<std::vector<uint8_t>>(); });
  ASSERT_TRUE(set_clipboard(nullptr, d));
  // Asking whether a format exists must not render it; rendered is still 0 after these two checks.
  EXPECT_TRUE(is_clipboard_format_available(u"FileContents"));
  EXPECT_TRUE(d->has_format(u"Refused"));
  EXPECT_EQ(rendered, 0);
  EXPECT_EQ(get_clipboard_data(u"FileContents"), std::vector<uint8_t>{});
  EXPECT_EQ(get_clipboard_data(u"FileContents"), std::vector<uint8_t>{});
  EXPECT_EQ(rendered, 1);
  EXPECT_FALSE(get_clipboard_data(u"Refused"));
  // Once refused, the format is no longer listed, while the one rendered as zero bytes still is.
  EXPECT_EQ(clipboard_formats(), (std::vector<std::u16string>{u"A", u"FileContents"}));
}

TEST_F(ui_clipboard, FilesCopiedOrCutInAFileManagerReadAsLocalPaths) {
  // Seven URIs, of which three survive: http and smb are other schemes, "elsewhere" is another
  // host, and %00 would put a zero inside a path. An empty host and "localhost" both mean this
  // machine. The leading newline ends the "cut" or "copy" put in front of the list.
  const std::string mixed = "\nfile:///tmp/a%20b.txt\nhttp://example.com/x\nfile://elsewhere/srv/y\nsmb://h/s\n"
                            "file://localhost/home/u/%E8%B5%84%E6%96%99\nfile:///nul%00name\nfile:///c";
  const std::vector<std::u16string> local = {u"/tmp/a b.txt", u"/home/u/资料", u"/c"};
  struct row {
    const char* what;
    data_object_ptr data;
    bool has_files, cut;
  };
  // The copied-files format begins with its verb. The plain URI list has none, hence substr(1) to
  // drop the newline, and it reads as a copy. Plain text that looks like a path is not taken for a
  // file.
  const row rows[] = {
      {"cut in a file manager", bytes_object("cut" + mixed, kFormatCopiedFiles), true, true},
      {"copied in a file manager", bytes_object("copy" + mixed, kFormatCopiedFiles), true, false},
      {"a URI list alone", bytes_object(mixed.substr(1), kFormatFileList), true, false},
      {"text only", bytes_object("/tmp/a", kFormatText), false, false},
  };
  for (const auto& r : rows) {
    headless::put_foreign_clipboard(r.data);
    std::optional<clipboard_files> files = get_clipboard_files();
    std::optional<std::vector<std::u16string>> hdrop = get_hdrop_files(*get_clipboard());
    // These two stop the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(files.has_value(), r.has_files) << r.what;
    ASSERT_EQ(hdrop.has_value(), r.has_files) << r.what;
    if (!r.has_files) continue;
    EXPECT_EQ(files->paths, local) << r.what;
    EXPECT_EQ(files->cut, r.cut) << r.what;
    EXPECT_EQ(*hdrop, local) << r.what;
  }
  // What the program writes reads back the same.
  const std::vector<std::u16string> ours = {u"/tmp/x y", u"/tmp/100%"};
  std::vector<uint8_t> block = make_copied_files(ours, true);
  // The percent sign is itself escaped, so "100%" is written as "100%25" and reads back unchanged.
  // No newline follows the last URI.
  EXPECT_EQ(std::string(block.begin(), block.end()), "cut\nfile:///tmp/x%20y\nfile:///tmp/100%25");
  auto d = std::make_shared<data_object>();
  d->set_data(kFormatCopiedFiles, block);
  ASSERT_TRUE(set_clipboard(nullptr, d));
  EXPECT_EQ(get_clipboard_files()->paths, ours);
  EXPECT_TRUE(get_clipboard_files()->cut);
}

TEST_F(ui_clipboard, EditsCopyToAndPasteFromTheClipboard) {
  owner_window host;
  HWND edit = create_window_ex(0, edit_class(), u"", WS_CHILD | WS_VISIBLE, 10, 10, 200, 24, host.hwnd(), 5);
  set_window_text(edit, u"复制 me");
  // 0 to -1 selects the whole text; the copy takes the selection, and the later paste replaces it.
  send_message(edit, EM_SETSEL, 0, -1);
  send_message(edit, WM_COPY, 0, 0);
  EXPECT_EQ(get_clipboard_text(), u"复制 me");
  // The foreign text is UTF-8: the three bytes E2 9C 93 arrive in the edit as one check mark.
  headless::put_foreign_clipboard(bytes_object("from elsewhere \xE2\x9C\x93", kFormatText));
  send_message(edit, EM_SETSEL, 0, -1);
  send_message(edit, WM_PASTE, 0, 0);
  EXPECT_EQ(get_window_text(edit), u"from elsewhere ✓");
}

// ---- the program's own drags -------------------------------------------------------

namespace {

// Accepts whatever is dragged over it as a move, counts the drops and keeps one block of the
// dropped data.
struct recording_target : drop_target {
  std::vector<uint8_t> own_block;
  int drops = 0;
  DWORD drag_enter(HWND, data_object*, DWORD, POINT) override { return DROPEFFECT_MOVE; }
  DWORD drag_over(HWND, data_object*, DWORD, POINT) override { return DROPEFFECT_MOVE; }
  void drag_leave(HWND) override {}
  DWORD drop(HWND, data_object* data, DWORD def, DWORD, POINT) override {
    ++drops;
    // The block is copied because the pointer leads into the drag's data object, which need not
    // outlive the drop.
    if (const auto* b = data->get_data(u"NimboTransferSourceInfo")) own_block = *b;
    return def;
  }
};

// Runs a drag of the client's blocks with `steps` played from a timer.
HRESULT drag_with(std::vector<std::function<void()>> steps, drag_options options, DWORD* effect) {
  // The steps must be scheduled before the drag starts: do_drag_drop does not return until the
  // drag has ended, and the timer plays them meanwhile.
  ui_test::run_steps_from_timer(std::move(steps));
  return do_drag_drop(client_blocks(), options, effect);
}

}  // namespace

TEST_F(ui_clipboard, OwnDragsReachTheProgramsTargetsOrEndCancelled) {
  // Covers x 400 to 600 and y 100 to 300, so (50, 50) misses it while (450, 150) and (460, 160)
  // hit it.
  owner_window win(make_rect(400, 100, 200, 200));
  recording_target target;
  ASSERT_TRUE(register_drop_target(win.hwnd(), &target));
  std::vector<DWORD> feedback;
  drag_options options;
  options.feedback = [&](DWORD e) { feedback.push_back(e); };
  // A value no drag reports, so an effect that was not written would show.
  DWORD effect = 99;
  HRESULT hr = drag_with({[] { headless::drag_move({50, 50}); }, [] { headless::drag_move({450, 150}); },
                          [] { headless::drag_drop({460, 160}); }},
                         options, &effect);
  EXPECT_EQ(hr, DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_MOVE);
  EXPECT_EQ(target.own_block, pattern(520, 9));
  // One entry for each of the two moves and one for the drop, which comes at a new position.
  EXPECT_EQ(feedback, (std::vector<DWORD>{DROPEFFECT_NONE, DROPEFFECT_MOVE, DROPEFFECT_MOVE}));

  hr = drag_with({[] { headless::drag_move({450, 150}); }, [] { headless::drag_cancel(); }}, drag_options{}, &effect);
  EXPECT_EQ(hr, DRAGDROP_S_CANCEL);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  // Still the one drop from the first drag: cancelling over the target does not drop on it.
  EXPECT_EQ(target.drops, 1);
  EXPECT_EQ(do_drag_drop(nullptr, drag_options{}, &effect), E_FAIL);
  // The registration holds the target's address, and target is destroyed before win, so it is
  // withdrawn while both exist.
  revoke_drop_target(win.hwnd());
}

TEST_F(ui_clipboard, DirectSaveAnswersNameAnExistingLocalFolder) {
  nimbo_test::temp_dir dir;
  const std::string d = dir.str();
  char host[256] = {};
  // One byte less than the zeroed array, so a name that fills the space still ends in a zero.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  struct row {
    std::string uri;
    std::optional<std::string> folder;
  };
  // The accepted answers name this machine by an empty host, "localhost" in any case, or its own
  // host name. The result is the folder without the file name, so "/m.cfg" gives "/". A second
  // line or another scheme spoils the answer.
  const row rows[] = {
      {"file://" + d + "/m.cfg", d},
      {"file://LocalHost" + d + "/m.cfg", d},
      {"file://" + std::string(host) + d + "/m.cfg", d},
      {"file:///m.cfg", "/"},
      {"file://" + d + "/%E8%B5%84/m.cfg", std::nullopt},  // no such folder
      {"file://otherhost" + d + "/m.cfg", std::nullopt},
      {"file:m.cfg", std::nullopt},
      {"m.cfg", std::nullopt},
      {d + "/m.cfg", std::nullopt},  // not a URI
      {"file://" + d + "/", std::nullopt},  // no file name
      {"file://" + d + "/m.cfg\nfile:///tmp/m.cfg", std::nullopt},
      {"http://" + std::string(host) + d + "/m.cfg", std::nullopt},
  };
  for (const auto& r : rows) {
    auto folder = direct_save_folder(r.uri);
    EXPECT_EQ(folder.has_value(), r.folder.has_value()) << r.uri;
    if (folder && r.folder) {
      EXPECT_EQ(platform::utf16_to_utf8(*folder), *r.folder) << r.uri;
    }
  }

  // During a drag: the accepted answer reaches the program once.
  std::vector<std::u16string> told;
  drag_options options;
  options.direct_save_name = u"{0C6A0B1E-0000-4000-8000-000000000001}.cfg";
  options.on_direct_save = [&](const std::u16string& f) { told.push_back(f); };
  // One reply per drop. In the Direct Save protocol 'S' means success and 'E' an error.
  std::vector<char> replies;
  DWORD effect = 0;
  HRESULT hr = drag_with({[&] { replies.push_back(headless::drop_direct_save("file://otherhost" + d + "/m.cfg")); }},
                         options, &effect);
  // A refused answer still ends the drag as a drop, not as a cancel; the effect NONE is what tells
  // the caller that nothing was saved.
  EXPECT_EQ(hr, DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  hr = drag_with({[&] { replies.push_back(headless::drop_direct_save("file://" + d + "/m.cfg")); }}, options, &effect);
  EXPECT_EQ(hr, DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  EXPECT_EQ(replies, (std::vector<char>{'E', 'S'}));
  // One entry after two drops: the refused answer did not reach the callback, and the accepted one
  // reached it once.
  EXPECT_EQ(told, std::vector<std::u16string>{platform::utf8_to_utf16(d)});
  EXPECT_EQ(headless::drop_direct_save("file://" + d + "/m.cfg"), 'E') << "no drag";
}
