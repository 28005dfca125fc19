// The client's drop target adapter: drags injected through the window
// layer's headless seam reach the owner with the drop's five arguments, and the
// drop description block has the exact bytes the drag image reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/app/drop_target.h"
#include "platform/ui/backend.h"
#include "platform/ui/window.h"

using namespace client;

namespace {

// The block as the drag image reads it.
struct description {
  // A failed read returns these defaults, type 0 with two empty texts, and no expectation below
  // asks for type 0.
  int32_t type = 0;
  std::u16string message, insert;
};

// Units are stored low byte first, so the bytes 0A 4E read as U+4E0A. Reading ends at the first
// NUL or after kDropDescriptionChars units, so a text without a NUL stays inside its field. The
// caller must have checked the block's size.
std::u16string read_units(const std::vector<uint8_t>& b, size_t offset) {
  std::u16string s;
  for (size_t i = 0; i < kDropDescriptionChars; ++i) {
    char16_t c = static_cast<char16_t>(b[offset + 2 * i] | (b[offset + 2 * i + 1] << 8));
    if (c == 0) break;
    s += c;
  }
  return s;
}

// The early returns back up the EXPECT checks, which do not stop the function; gtest's ASSERT
// macros cannot be used where a value is returned.
description read_description(const ui::data_object& data) {
  const std::vector<uint8_t>* b = data.get_data(ui::kFormatDropDescription);
  EXPECT_NE(b, nullptr);
  if (!b) return {};
  EXPECT_EQ(b->size(), kDropDescriptionSize);
  if (b->size() != kDropDescriptionSize) return {};
  // Every unit after a text's NUL stays zero.
  for (size_t field : {size_t{4}, 4 + 2 * kDropDescriptionChars}) {
    // len counts units while i counts bytes, hence the doubling: after a text of two units the
    // check runs from byte 4 of the field, the NUL itself, to the field's end.
    size_t len = read_units(*b, field).size();
    for (size_t i = 2 * len; i < 2 * kDropDescriptionChars; ++i) EXPECT_EQ((*b)[field + i], 0) << field << " " << i;
  }
  description d;
  // The top byte is made unsigned before its shift, since FF shifted by 24 does not fit a signed
  // int. FF FF FF FF comes out as -1, the value expected for DROPIMAGE_INVALID.
  d.type = static_cast<int32_t>((*b)[0] | ((*b)[1] << 8) | ((*b)[2] << 16) | (static_cast<uint32_t>((*b)[3]) << 24));
  d.message = read_units(*b, 4);
  d.insert = read_units(*b, 4 + 2 * kDropDescriptionChars);
  return d;
}

// A null text and an empty one both read back as empty. A text too long for its field is cut, not
// refused: 300 letters go in, 259 come out and the call still answers S_OK.
TEST(DropDescription, BlockLayout) {
  const std::u16string long_text(300, u'x');
  struct row {
    const char16_t* message;
    const char16_t* insert;
    int32_t type;
    description expected;
  } rows[] = {
      {u"上传到", u"文档", DROPIMAGE_COPY, {1, u"上传到", u"文档"}},
      {u"松开立即上传", nullptr, DROPIMAGE_COPY, {1, u"松开立即上传", u""}},  // the message alone
      {nullptr, nullptr, DROPIMAGE_INVALID, {-1, u"", u""}},               // the shell's own label again
      {long_text.c_str(), u"", DROPIMAGE_MOVE, {2, std::u16string(259, u'x'), u""}},
  };
  for (const row& r : rows) {
    // A new object for each row, so a block left by the row before cannot pass for this one's.
    ui::data_object data;
    ASSERT_EQ(set_drop_description(r.message, r.insert, &data, r.type), S_OK);
    description d = read_description(data);
    EXPECT_EQ(d.type, r.expected.type);
    EXPECT_EQ(d.message, r.expected.message);
    EXPECT_EQ(d.insert, r.expected.insert);
  }
}

TEST(DropDescription, RefusingObjectKeepsNoBlock) {
  struct refusing : ui::data_object {
    bool set_data(const std::u16string& format, std::vector<uint8_t> block) override {
      if (format == ui::kFormatDropDescription) return false;
      return data_object::set_data(format, std::move(block));
    }
  } data;
  // A refusal by the object may surface as any failure code, but a null object must give exactly
  // E_POINTER.
  EXPECT_TRUE(FAILED(set_drop_description(u"m", u"i", &data, DROPIMAGE_COPY)));
  EXPECT_FALSE(data.has_format(ui::kFormatDropDescription));
  EXPECT_EQ(set_drop_description(u"m", u"i", nullptr, DROPIMAGE_COPY), E_POINTER);
}

// The window's corner at 200,100 is the origin of the points the owner gets: a drag at 210,110
// arrives as 10,10.
struct host : ui::window_base {
  host() {
    ui::register_class(ui::window_class{u"app_drop_host", nullptr, 0, nullptr, 0xFFFFFFFF});
    create(u"app_drop_host", 0, ui::WS_POPUP | ui::WS_VISIBLE, ui::make_rect(200, 100, 300, 200), nullptr);
  }
};

// An owner as the floating window is one: labels the drag while it hovers,
// clears the label when the drag leaves.
struct labelling_owner : IMFCOleTarget {
  std::vector<std::string> log;
  ui::HWND wnd = nullptr;
  DWORD OnDragEnter(ui::HWND w, ui::data_object* data, DWORD key, ui::POINT p) override {
    wnd = w;
    log.push_back("enter " + std::to_string(key) + " " + std::to_string(p.x) + "," + std::to_string(p.y));
    // The label is written into the dragged object itself, which is how OnDrop can read it back
    // later from the data it is handed.
    set_drop_description(u"松开立即上传", nullptr, data, DROPIMAGE_COPY);
    return ui::DROPEFFECT_COPY;
  }
  void OnDragLeave(ui::HWND) override { log.push_back("leave"); }
  DWORD OnDragOver(ui::HWND, ui::data_object*, DWORD, ui::POINT p) override {
    log.push_back("over " + std::to_string(p.x) + "," + std::to_string(p.y));
    return ui::DROPEFFECT_COPY;
  }
  DWORD OnDrop(ui::HWND w, ui::data_object* data, DWORD def, DWORD allowed, ui::POINT p) override {
    log.push_back("drop " + std::to_string(def) + " " + std::to_string(allowed) + " " + std::to_string(p.x) + "," +
                  std::to_string(p.y));
    dropped = read_description(*data);
    files = ui::read_file_list(*data);
    return def;
  }
  description dropped;
  std::vector<std::u16string> files;
};

TEST(NewDropTarget, ForwardsTheDragToItsOwner) {
  ui::init_headless();
  host window;
  labelling_owner owner;
  {
    // The inner scope destroys the target while the window and the owner still live, so the lookup
    // after it tests the revocation and not a dead window.
    CNewDropTarget target(&owner);
    ASSERT_TRUE(target.Register(window.hwnd()));
    EXPECT_FALSE(target.Register(window.hwnd()));

    auto data = std::make_shared<ui::data_object>();
    data->set_data(ui::kFormatFileList, ui::make_file_list({u"/tmp/a.txt"}));
    ui::headless::drag_begin(data, ui::DROPEFFECT_COPY | ui::DROPEFFECT_MOVE);
    // The first move onto the window arrives as an enter alone; only the second one is an over.
    EXPECT_EQ(ui::headless::drag_move({210, 110}), ui::DROPEFFECT_COPY);
    EXPECT_EQ(ui::headless::drag_move({220, 130}), ui::DROPEFFECT_COPY);
    EXPECT_EQ(ui::headless::drag_drop({220, 130}), ui::DROPEFFECT_COPY);
    EXPECT_EQ(owner.wnd, window.hwnd());
    EXPECT_EQ(owner.log, (std::vector<std::string>{"enter 1 10,10", "over 20,30", "drop 1 3 20,30"}));
    EXPECT_EQ(owner.dropped.type, 1);
    EXPECT_EQ(owner.dropped.message, u"松开立即上传");
    EXPECT_EQ(owner.files, std::vector<std::u16string>{u"/tmp/a.txt"});
  }
  // The destructor revoked the registration.
  EXPECT_EQ(ui::get_drop_target(window.hwnd()), nullptr);
}

}  // namespace
