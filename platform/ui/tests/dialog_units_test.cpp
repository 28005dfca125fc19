// Dialog units and templates: base units of a font, MapDialogRect's
// rounding, the template text (good and bad), templates converted once from
// the dialog font, and dialogs made from them (controls before
// WM_INITDIALOG, hidden records, child placement).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/resources.h"
#include "platform/ui/tests/support/ui_test_support.h"

using namespace ui;

namespace {

// Gives each test a headless back end and a 12 pixel fixed face as the dialog font. The dialog
// font is shared state outside the fixture, so teardown clears it; otherwise the units of one test
// would leak into the next.
class dialog_units_test : public ::testing::Test {
 protected:
  void SetUp() override {
    init_headless(SIZE{1024, 768});
    set_dialog_font(create_font(font_desc{ui_test::fixed_face(), -12}));
  }
  void TearDown() override { set_dialog_font(nullptr); }
};

TEST_F(dialog_units_test, BaseUnitsComeFromTheFontsLetters) {
  const font_ptr f = create_font(font_desc{ui_test::fixed_face(), -12});
  // The one pixel surface is enough because the context only measures text here and draws nothing.
  memory_dc m(1, 1, 1);
  m.select_font(f);
  const dialog_units u = base_units_of(f);
  // Every letter of a fixed face has one width.
  EXPECT_NEAR(u.cx, m.text_extent(u"x").cx, 1);
  EXPECT_EQ(u.cy, m.text_extent(u"Ag").cy);
  // The fixture's dialog font is a separate object made from the same description, so equal units
  // show that they depend on the description and not on the font object.
  EXPECT_EQ(dialog_base_units(), u);
  // A larger font gives larger units.
  const dialog_units big = base_units_of(create_font(font_desc{ui_test::fixed_face(), -24}));
  EXPECT_GT(big.cx, u.cx);
  EXPECT_GT(big.cy, u.cy);
}

TEST_F(dialog_units_test, MapDialogRectRoundsEachEdgeToTheNearestPixel) {
  // One horizontal unit is 7/4 pixel and one vertical unit 14/8. Edges are rounded separately, not
  // as origin plus size: in the third row -2 gives -3.5, so -4, and 1 gives 1.75, so 2. The result
  // is 6 pixels wide, though 3 units alone would be 5.25.
  const dialog_units base{7, 14};
  struct row {
    RECT units, pixels;
  };
  const row rows[] = {
      {{0, 0, 4, 8}, {0, 0, 7, 14}},
      {{10, 8, 50, 14}, {18, 14, 88, 25}},  // 17.5, 87.5 and 24.5 round up
      {{-2, -4, 1, 1}, {-4, -7, 2, 2}},     // halves away from zero
      {{190, 49, 246, 65}, {333, 86, 431, 114}},
  };
  for (const row& r : rows) EXPECT_EQ(map_dialog_rect(r.units, base), r.pixels);
}

TEST_F(dialog_units_test, TemplateTextIsParsedAndConvertedOrRefused) {
  // With this base a horizontal unit is 6/4 = 1.5 pixels and a vertical one 16/8 = 2.
  const dialog_units base{6, 16};
  // The good text mixes a comment line, both kinds of line end, named, hexadecimal and zero
  // styles, and a last control without a text field.
  auto t = parse_dialog_template(
      "# a box\n"
      "dialog\t4\t8\t100\t40\tWS_POPUP|WS_VISIBLE|WS_EX_TOOLWINDOW\t提示\r\n"
      "control\t1\tButton\t10\t24\t40\t12\t0x10000\t确定\n"
      "control\t1001\tEdit\t0\t0\t8\t8\t0\n",
      base);
  ASSERT_TRUE(t);
  // The record holds position and size, which become edges before scaling: 4, 8, 4+100, 8+40 gives
  // 4*1.5, 8*2, 104*1.5, 48*2.
  EXPECT_EQ(t->rect, (RECT{6, 16, 156, 96}));
  // Window and extended styles share one field in the text and are separated by name.
  EXPECT_EQ(t->style, WS_POPUP | WS_VISIBLE);
  EXPECT_EQ(t->ex_style, WS_EX_TOOLWINDOW);
  EXPECT_EQ(t->caption, u"提示");
  ASSERT_EQ(t->controls.size(), 2u);
  const dialog_control* ok = t->control(1);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->class_name, u"Button");
  EXPECT_EQ(ok->text, u"确定");
  EXPECT_EQ(ok->rect, (RECT{15, 48, 75, 72}));
  EXPECT_EQ(ok->style, WS_TABSTOP);
  EXPECT_EQ(t->control(1001)->text, u"");
  EXPECT_EQ(t->control(7), nullptr);

  const char* bad[] = {
      "",
      "control\t1\tButton\t0\t0\t1\t1\t0\n",                      // no dialog record
      "dialog\t0\t0\t1\t1\t0\ndialog\t0\t0\t1\t1\t0\n",           // two
      "dialog\t0\t0\t1\t1\tWS_SOMETHING\n",                        // unknown style
      "dialog\t0\t0\tten\t1\t0\n",                                 // not a number
      "dialog\t0\t0\t1\t1\n",                                      // missing styles
      "dialog\t0\t0\t1\t1\t0\nbutton\t1\n",                        // unknown record
      "dialog\t0\t0\t1\t1\t0\ncontrol\t70000\tEdit\t0\t0\t1\t1\t0\n",  // id over 16 bits
      "dialog\t0\t0\t99999\t1\t0\n",                               // outside 16 bits
  };
  // The text is printed on failure, since the loop alone would not tell which entry was accepted.
  for (const char* text : bad) EXPECT_FALSE(parse_dialog_template(text, base)) << text;
}

// Records what a dialog looks like while WM_INITDIALOG is handled. The initial values are the
// opposite of what the test expects, so a message that is not delivered fails the checks too.
struct init_probe : window_base {
  bool control_there_at_init = false;
  bool visible_at_init = true;
  LPARAM param = 0;
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_INITDIALOG) {
      control_there_at_init = get_dlg_item(hwnd(), 1001) != nullptr;
      visible_at_init = is_window_visible(hwnd());
      param = lp;
      return 1;
    }
    return window_base::on_message(msg, wp, lp);
  }
};

const uint8_t kChildTemplate[] =
    "dialog\t8\t16\t40\t24\tWS_CHILD|WS_VISIBLE\n"
    "control\t1001\tEdit\t4\t8\t20\t12\tWS_VISIBLE\tname\n"
    "control\t1\tButton\t0\t0\t4\t8\tWS_VISIBLE\tOK\n";
// The size leaves out the zero that ends the string literal, so the parser sees just the text.
const resource_entry kEntries[] = {{"DIALOG", "dialog_units_child", kChildTemplate, sizeof kChildTemplate - 1}};

TEST_F(dialog_units_test, DialogsAreMadeFromTemplatesConvertedOnce) {
  register_resources(kEntries);
  edit_class();  // the edit control's class exists; "Button" does not
  const dialog_units u = dialog_base_units();
  auto first = load_dialog_template("dialog_units_child");
  ASSERT_TRUE(first);
  // This compares pointers, so the second load must hand back the same object, not an equal copy.
  EXPECT_EQ(load_dialog_template("dialog_units_child"), first) << "converted once";
  EXPECT_EQ(first->rect, map_dialog_rect(RECT{8, 16, 48, 40}, u));
  EXPECT_EQ(load_dialog_template("no_such_dialog"), nullptr);

  register_class(window_class{u"dialog_units_parent", nullptr, 0, nullptr, RGB(255, 255, 255)});
  window_base parent;
  parent.create(u"dialog_units_parent", 0, WS_POPUP | WS_VISIBLE, make_rect(100, 100, 400, 300), nullptr);
  init_probe probe;
  HWND dlg = create_dialog("dialog_units_child", parent.hwnd(), &probe, 42);
  ASSERT_TRUE(dlg);
  EXPECT_EQ(dlg, probe.hwnd());
  EXPECT_TRUE(probe.control_there_at_init);
  EXPECT_FALSE(probe.visible_at_init) << "shown after WM_INITDIALOG";
  EXPECT_EQ(probe.param, 42);
  EXPECT_TRUE(is_window_visible(dlg));
  EXPECT_EQ(get_parent(dlg), parent.hwnd());
  RECT at;
  get_window_rect(dlg, &at);
  EXPECT_EQ(at, offset_rect(first->rect, 100, 100)) << "a child is placed in its parent's client area";
  HWND edit = get_dlg_item(dlg, 1001);
  ASSERT_TRUE(edit);
  EXPECT_EQ(get_window_text(edit), u"name");
  EXPECT_EQ(get_dlg_item(dlg, 1), nullptr) << "a control of an unknown class stays a record";
  destroy_window(dlg);

  // Another dialog font converts the templates again.
  set_dialog_font(create_font(font_desc{ui_test::fixed_face(), -24}));
  // The earlier template is still read below, so it has to outlive the change of font.
  auto bigger = load_dialog_template("dialog_units_child");
  ASSERT_TRUE(bigger);
  EXPECT_GT(bigger->rect.width(), first->rect.width());
}

}  // namespace
