// The data object of cloud items and its blocks byte for byte, and the drop
// folder named through X Direct Save: once, and never for a refused answer;
// the marker file is the only thing deleted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/app/dir_notify.h"
#include "client/app/drag_out.h"
#include "client/app/drop_target.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/drag_source.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/window.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

// Writes each UTF-16 unit low byte first, whatever the host's byte order, and adds no terminator:
// "a" gives 61 00.
std::vector<uint8_t> wide_bytes(const std::u16string& s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// Reads four bytes, low byte first. The top byte is widened to unsigned before the shift, since
// 0x80 or more shifted by 24 doesn't fit an int. There is no range check; at + 3 must lie inside
// b.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(DragOutBlocks, ByteForByte) {
  const std::u16string marker = u"{0A1B2C3D-0000-4000-8000-00000000ABCD}.cfg";
  const std::vector<uint8_t> d = MakeGroupDescriptor(marker);
  // A 4-byte count and one 592-byte item: 72 bytes of fixed fields, then a name field of 260
  // two-byte units.
  ASSERT_EQ(d.size(), 596u);
  // Starting from zeros means that the comparison also catches a stray value in a field that isn't
  // set below.
  std::vector<uint8_t> want(596, 0);
  want[0] = 1;                 // one item
  want[4] = 0x44;              // FD_ATTRIBUTES | FD_FILESIZE
  want[4 + 36] = 0x80;         // FILE_ATTRIBUTE_NORMAL
  want[4 + 68] = 1;            // size low 1, high 0
  const auto name = wide_bytes(marker);
  // The name field starts at byte 76. The zeros after the copied name serve as its terminator.
  std::copy(name.begin(), name.end(), want.begin() + 4 + 72);
  EXPECT_EQ(d, want);
  // A name longer than the field keeps its terminator.
  const std::vector<uint8_t> cut = MakeGroupDescriptor(std::u16string(300, u'n'));
  // Of the 260 units, number 258 is the last that may hold text and 259 must stay zero.
  EXPECT_EQ(cut[4 + 72 + 2 * 258], 'n');
  EXPECT_EQ(cut[4 + 72 + 2 * 259], 0);

  // The file list of names (kept, offered by nobody): "a.txt", "dir/".
  const std::vector<uint8_t> files = MakeDropFiles({u"a.txt", u"dir"}, {false, true});
  std::vector<uint8_t> header(20, 0);
  // The offset from the start of the block to the list of names, which follows the 20-byte header
  // directly.
  header[0] = 20;
  // Marks the names as wide characters.
  header[16] = 1;
  std::vector<uint8_t> expect = header;
  // The length is given because the text holds zeros and would otherwise end at the first one.
  // "a.txt" and its zero take 6 units, "dir/" and its zero 5, and the zero that closes the list 1,
  // which makes 12.
  const auto list = wide_bytes(std::u16string(u"a.txt\0dir/\0\0", 12));
  expect.insert(expect.end(), list.begin(), list.end());
  EXPECT_EQ(files, expect);
  // The same size counted another way: 20 bytes of header and 2 for the closing zero, plus 11
  // units of names, 44 bytes in all.
  EXPECT_EQ(files.size(), 22u + 2u * (6 + 5));

  EXPECT_EQ(MakeDropEffect(2), (std::vector<uint8_t>{2, 0, 0, 0}));

  const std::vector<uint8_t> info = MakeSourceInfo(u"docs\\sub\\");
  // 260 two-byte units, with the unused rest zero.
  ASSERT_EQ(info.size(), 520u);
  std::vector<uint8_t> info_want(520, 0);
  const auto prefix = wide_bytes(u"docs\\sub\\");
  std::copy(prefix.begin(), prefix.end(), info_want.begin());
  EXPECT_EQ(info, info_want);
  EXPECT_EQ(ReadSourceInfo(info), u"docs\\sub\\");
  const std::vector<uint8_t> long_info = MakeSourceInfo(std::u16string(400, u'x'));
  // 400 characters are cut to 259, so the last unit remains the terminator.
  EXPECT_EQ(ReadSourceInfo(long_info), std::u16string(259, u'x'));

  const std::u16string guid = NewGuidString();
  // 36 characters of GUID text and two braces.
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), u'{');
  EXPECT_EQ(guid.back(), u'}');
  // The opening brace moves each dash one place on from its usual 8, 13, 18 and 23.
  for (size_t i : {9u, 14u, 19u, 24u}) EXPECT_EQ(guid[i], u'-') << i;
  EXPECT_NE(NewGuidString(), guid);
  EXPECT_EQ(OwnTransferFormat(), u"client_app_testsTransferSourceInfo");
}

// A window that counts what reaches it.
class recorder : public ui::window_base {
 public:
  std::vector<std::u16string> folders;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == kDragOutTargetMessage) {
      // The message carries a heap string in wp and the receiver owns it, so it is taken into a
      // unique_ptr and freed here.
      std::unique_ptr<std::u16string> folder(reinterpret_cast<std::u16string*>(wp));
      folders.push_back(*folder);
      return 1;
    }
    return window_base::on_message(msg, wp, lp);
  }
};

// Gives each test a headless screen, a window to receive the posted folders and a real folder to
// drop into.
class DragOut : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::init_headless(ui::SIZE{800, 600});
    ui::register_class(ui::window_class{u"drag_out_test", nullptr, 0, nullptr, 0xFFFFFFFF});
    ASSERT_TRUE(w.create(u"drag_out_test", 0, ui::WS_POPUP | ui::WS_VISIBLE, ui::make_rect(0, 0, 200, 200), nullptr));
    fs::create_directories(target);
  }
  void TearDown() override {
    if (w.hwnd()) ui::destroy_window(w.hwnd());
    // The marker name is set through a free function, not on an object, so it is cleared here to
    // keep it from reaching the next test.
    SetDragMarkerName(u"");
  }
  std::u16string u(const fs::path& p) { return platform::utf8_to_utf16(p.string()); }

  nimbo_test::temp_dir dir;
  // Built from dir, so it must be declared after it.
  fs::path target = dir.path() / "drop_here";
  recorder w;
};

TEST_F(DragOut, TheDataObjectKeepsWhatTheTargetSetsAndRendersAnEmptyStream) {
  auto source = std::make_shared<CNDataSource>();
  CLocalDirNotifyObj notify;
  source->SetItems(TT_DRAG_AND_DROP, w.hwnd(), 2, 1, nullptr);
  EXPECT_EQ(source->delivery_slots(), (std::vector<int>{-1, -1, -1}));
  source->set_data(kFormatGroupDescriptor, MakeGroupDescriptor(u"m.cfg"));
  source->AnnounceFileContents(&notify);
  // Formats the object never offered are kept as the target gives them.
  ASSERT_TRUE(SUCCEEDED(set_drop_description(u"上传到 %1", u"docs", source.get(), DROPIMAGE_COPY)));
  ASSERT_TRUE(source->set_data(u"Performed DropEffect", MakeDropEffect(1)));
  // The formats come in the order they were added; the contents entry comes from
  // AnnounceFileContents, not from set_data.
  EXPECT_EQ(source->formats(), (std::vector<std::u16string>{kFormatGroupDescriptor, kFormatFileContents,
                                                            ui::kFormatDropDescription, u"Performed DropEffect"}));
  const std::vector<uint8_t>* desc = source->get_data(ui::kFormatDropDescription);
  ASSERT_TRUE(desc);
  EXPECT_EQ(desc->size(), kDropDescriptionSize);
  // The block begins with the image type, and DROPIMAGE_COPY is 1.
  EXPECT_EQ(u32(*desc, 0), 1u);
  EXPECT_EQ(*source->get_data(u"Performed DropEffect"), MakeDropEffect(1));

  // Asking for the contents arms the object for the owner; the stream is empty.
  EXPECT_FALSE(notify.armed());
  // This read has a side effect: it arms the notifier given to AnnounceFileContents, which was
  // still unarmed on the line before.
  const std::vector<uint8_t>* contents = source->get_data(kFormatFileContents);
  ASSERT_TRUE(contents);
  EXPECT_TRUE(contents->empty());
  EXPECT_TRUE(notify.armed());
  // Starts at a value other than zero, so the check below shows that StreamRead really wrote the
  // count.
  uint32_t read = 7;
  char buffer[8];
  EXPECT_EQ(source->StreamRead(buffer, sizeof buffer, &read), S_OK);
  EXPECT_EQ(read, 0u);

  // The asynchronous operation holds the object until it ends.
  std::weak_ptr<CNDataSource> weak = source;
  source->SetAsyncMode(true);
  bool async = false, in = false;
  source->GetAsyncMode(&async);
  EXPECT_TRUE(async);
  source->StartOperation();
  source->InOperation(&in);
  EXPECT_TRUE(in);
  // After the reset the test holds no reference of its own, so a plain pointer is the way to end
  // the operation. EndOperation drops the last reference, and raw must not be used after it.
  CNDataSource* raw = source.get();
  source.reset();
  EXPECT_FALSE(weak.expired());
  raw->EndOperation();
  EXPECT_TRUE(weak.expired());

  // A detached object arms nothing.
  auto other = std::make_shared<CNDataSource>();
  CLocalDirNotifyObj quiet;
  other->SetItems(TT_COPY_AND_PASTE, w.hwnd(), 1, 0, nullptr);
  other->AnnounceFileContents(&quiet);
  // Detaching after the announcement is enough: the read that follows no longer arms the notifier.
  other->DetachOwner();
  other->get_data(kFormatFileContents);
  EXPECT_FALSE(quiet.armed());
}

TEST_F(DragOut, ADirectSaveAnswerNamesTheFolderOnceAndOnlyTheMarkerGoes) {
  // Set before any answer arrives, since this is the name looked for in the folder that the answer
  // gives.
  SetDragMarkerName(u"{M}.cfg");
  // The marker the target may have left, a neighbour, and a link of the
  // marker's name elsewhere that must not be followed.
  std::ofstream(target / "{M}.cfg") << "x";
  std::ofstream(target / "keep.txt") << "k";
  fs::create_directories(dir.path() / "elsewhere");
  std::ofstream(dir.path() / "elsewhere" / "precious") << "p";
  fs::create_directories(dir.path() / "linked");
  fs::create_symlink(dir.path() / "elsewhere" / "precious", dir.path() / "linked" / "{M}.cfg");

  CLocalDirNotifyObj notify;
  // Not armed: nothing.
  EXPECT_FALSE(notify.OnDirectSave(u(target)));
  notify.start_all(w.hwnd());
  EXPECT_TRUE(notify.OnDirectSave(u(target)));
  // The accepted answer used up the arming; start_all is needed before another one counts.
  EXPECT_FALSE(notify.OnDirectSave(u(target)));  // once
  // The folder reaches the window as a posted message, so it is seen only after pumping.
  ui_test::pump_pending();
  EXPECT_EQ(w.folders, (std::vector<std::u16string>{u(target)}));
  EXPECT_FALSE(fs::exists(target / "{M}.cfg"));
  EXPECT_TRUE(fs::exists(target / "keep.txt"));

  // A link of the marker's name is left alone, and so is what it points at.
  notify.start_all(w.hwnd());
  EXPECT_TRUE(notify.OnDirectSave(u(dir.path() / "linked")));
  // is_symlink looks at the link itself, while the exists check below looks at the file it points
  // to.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "linked" / "{M}.cfg"));
  EXPECT_TRUE(fs::exists(dir.path() / "elsewhere" / "precious"));
  // Called directly, DeleteWithShell returns 1 for the link and leaves it in place.
  EXPECT_EQ(DeleteWithShell(u(dir.path() / "linked" / "{M}.cfg")), 1);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "linked" / "{M}.cfg"));
  ui_test::pump_pending();
  // The folder with the link was still reported; only the deletion was held back.
  EXPECT_EQ(w.folders.size(), 2u);

  // Disarmed by stop_all.
  notify.start_all(w.hwnd());
  notify.stop_all();
  EXPECT_FALSE(notify.OnDirectSave(u(target)));
}

TEST_F(DragOut, RefusedAnswersNameNothing) {
  SetDragMarkerName(u"{R}.cfg");
  const std::string folder = target.string();
  struct row {
    std::string uri;
    bool posted;
  };
  const row rows[] = {
      {"file://" + folder + "/{R}.cfg", true},
      {"file://localhost" + folder + "/{R}.cfg", true},
      {"file://elsewhere.example" + folder + "/{R}.cfg", false},  // another host
      {"file://" + (dir.path() / "missing").string() + "/{R}.cfg", false},
      {"file:relative/{R}.cfg", false},
      {"relative/{R}.cfg", false},
      {"https://example.com/{R}.cfg", false},
  };
  for (const row& r : rows) {
    // The window is shared by all rows, so folders from an earlier row must go before this one is
    // counted.
    w.folders.clear();
    // A new notifier for each row, as an accepted answer disarms it and would make later rows fail
    // for the wrong reason.
    CLocalDirNotifyObj notify;
    notify.start_all(w.hwnd());
    auto source = std::make_shared<CNDataSource>();
    source->set_data(kFormatGroupDescriptor, MakeGroupDescriptor(u"{R}.cfg"));
    ui::drag_options options;
    options.direct_save_name = u"{R}.cfg";
    options.on_direct_save = [&](const std::u16string& f) { notify.OnDirectSave(f); };
    char answer = 0;
    // Set up before do_drag_drop, because the answer has to arrive while that call is still
    // running the drag.
    ui_test::run_steps_from_timer({[&] { answer = ui::headless::drop_direct_save(r.uri); }}, 5);
    DWORD effect = 0;
    ui::do_drag_drop(source, options, &effect);
    ui_test::pump_pending();
    // The X Direct Save replies: S for success, E for an error.
    EXPECT_EQ(answer, r.posted ? 'S' : 'E') << r.uri;
    EXPECT_EQ(w.folders.size(), r.posted ? 1u : 0u) << r.uri;
    // Relative or foreign paths never reach the object itself either.
    EXPECT_FALSE(notify.OnDirectSave(u"relative/dir")) << r.uri;
  }
}

TEST(DragOutDrives, TheRootIsListedFirst) {
  std::vector<std::u16string> drives;
  CLocalDirNotifyObj::collect_drives(drives, true);
  std::set<std::u16string> unique(drives.begin(), drives.end());
  // A set drops duplicates, so equal sizes mean that no drive is listed twice.
  EXPECT_EQ(unique.size(), drives.size());
  // The list depends on the machine, so the order is checked only where the root is in it.
  if (!drives.empty() && unique.count(u"/")) {
    EXPECT_EQ(drives.front(), u"/");
  }
  std::vector<std::u16string> fixed;
  CLocalDirNotifyObj::collect_drives(fixed, false);
  // Without the flag nothing under /media/ may appear; an empty list passes too.
  for (const auto& d : fixed) EXPECT_FALSE(d.starts_with(u"/media/")) << platform::utf16_to_utf8(d);
}

}  // namespace
