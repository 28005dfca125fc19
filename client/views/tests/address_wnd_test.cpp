// The address bar on the headless back end, drawn in the fixed test face:
// a main window relays its mouse messages to the bar and logs the clicks the
// bar posts; the tests click segments with injected input and turn the
// logged segment into a folder as the main window does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/views/address_wnd.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"
#include "platform/ui/tests/support/ui_test_support.h"

using namespace client;

namespace {

constexpr ui::RECT kWindow{100, 100, 1100, 400};
constexpr ui::RECT kPane{10, 40, 810, 70};

// The main window's part: it paints the bar, relays its input and keeps the
// clicks it receives.
struct main_window : ui::window_base {
  CAddressWnd* bar = nullptr;
  struct click {
    ui::WPARAM segment;
    ui::LPARAM container;
  };
  std::vector<click> clicks;
  int hook = 0;

  main_window() {
    ui::register_class(ui::window_class{u"views_address_main", nullptr, 0, nullptr, ui::RGB(240, 240, 240)});
    create(u"views_address_main", 0, ui::WS_POPUP | ui::WS_VISIBLE, kWindow, nullptr);
    hook = ui::add_pretranslate_hook([this](ui::MSG& m) {
      if (bar && m.hwnd == hwnd()) bar->RelayEvent(&m);
      return false;
    });
  }
  ~main_window() override { ui::remove_pretranslate_hook(hook); }
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == WM_ADDRESSBAR_CLICK) {
      clicks.push_back({wp, lp});
      return 0;
    }
    if (msg == ui::WM_PAINT) {
      ui::paint_dc dc(hwnd());
      const ui::RECT clip = dc.clip_box();
      dc.fill_rect(clip, ui::RGB(240, 240, 240));
      if (bar) bar->Paint(&dc, &clip);
      return 0;
    }
    return window_base::on_message(msg, wp, lp);
  }
};

class address_bar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::init_headless();
    g_uiFaceName = ui_test::fixed_face();
    InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
  }
  void SetUp() override {
    bar = std::make_unique<CAddressWnd>(main.hwnd());
    main.bar = bar.get();
    bar->Create(&kPane);
  }
  void TearDown() override {
    main.bar = nullptr;
    ui::release_capture();
  }

  static int text_width(const std::u16string& t) {
    ui::memory_dc m(1, 1);
    m.select_font(EnsureUiFont());
    return m.text_extent(t).cx;
  }
  std::vector<std::u16string> texts() const {
    std::vector<std::u16string> out;
    for (int i = 0; i < bar->segment_count(); ++i) out.push_back(bar->buttons.GetAt(i)->text);
    return out;
  }
  // Clicks item `index` and answers the folder the main window would open;
  // "(none)" when nothing was posted.
  std::u16string click(int index) {
    const ui::RECT r = bar->buttons.GetAt(index)->rect;
    ui::POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ui::client_to_screen(main.hwnd(), &p);
    main.clicks.clear();
    ui::headless::mouse_move(p);
    ui::headless::click(p);
    ui_test::pump_until([&] { return !main.clicks.empty(); }, 300);
    if (main.clicks.empty()) return u"(none)";
    EXPECT_EQ(main.clicks[0].container, reinterpret_cast<ui::LPARAM>(&bar->buttons));
    return bar->GetButtonPath(reinterpret_cast<const CKeltoButton*>(main.clicks[0].segment));
  }
  void write_rendering(const std::string& name) {
    ui::invalidate_rect(main.hwnd(), nullptr, false);
    ui::update_window(main.hwnd());
    auto shot = ui::window_content(main.hwnd());
    ASSERT_TRUE(shot);
    shot->write_png(::testing::TempDir() + name);
  }

  main_window main;
  std::unique_ptr<CAddressWnd> bar;
};

TEST_F(address_bar, RootAndTwoLevelPathReportTheirFolders) {
  EXPECT_EQ(bar->GetCurrentPath(), u".");
  EXPECT_EQ(bar->stored_path(), u".");
  ASSERT_EQ(texts(), std::vector<std::u16string>{u"我的云帆"});
  const ui::RECT root = bar->buttons.GetAt(0)->rect;
  EXPECT_EQ(root, ui::make_rect(kPane.left + 34, kPane.top, text_width(u"我的云帆") + 35, kPane.bottom - kPane.top));
  EXPECT_EQ(click(0), u".");

  bar->SetPath(u"docs\\2013");
  EXPECT_EQ(bar->stored_path(), u".docs\\2013");
  EXPECT_EQ(bar->GetCurrentPath(), u"docs\\2013");
  EXPECT_EQ(texts(), (std::vector<std::u16string>{u"我的云帆", u"docs", u"2013"}));
  const ui::RECT docs = bar->buttons.GetAt(1)->rect;
  EXPECT_EQ(docs, (ui::RECT{root.right, root.top, root.right + text_width(u"docs") + 35, root.bottom}));
  EXPECT_EQ(bar->buttons.GetAt(2)->rect.left, docs.right);
  EXPECT_FALSE(bar->collapsed());
  EXPECT_EQ(click(0), u".");
  EXPECT_EQ(click(1), u"docs");
  EXPECT_EQ(click(2), u"docs\\2013");
  // A first-level folder whose name starts with a dot keeps it.
  bar->SetPath(u".config\\x");
  EXPECT_EQ(click(1), u".config");
  EXPECT_EQ(click(2), u".config\\x");
  // A segment of an older layout is no segment of the bar.
  CAddressBarButton stray(ui::RECT{}, u"docs", 5, nullptr, nullptr);
  EXPECT_EQ(bar->GetButtonPath(&stray), u"");
  write_rendering("address_bar_docs.png");
}

TEST_F(address_bar, LongNamesAreCutTo150PxWithTheirFullTextAsTooltip) {
  const std::u16string long_name(30, u'w');  // far wider than 115 px
  ASSERT_GT(text_width(long_name), 115);
  bar->SetPath(u"short\\" + long_name + u"\\" + long_name + u"x");
  EXPECT_EQ(bar->buttons.GetAt(1)->rect.width(), text_width(u"short") + 35);
  EXPECT_EQ(bar->buttons.GetAt(2)->rect.width(), 150);
  EXPECT_EQ(bar->buttons.GetAt(3)->rect.width(), 150);
  EXPECT_EQ(bar->tooltip().tool_count(), 2u);
  write_rendering("address_bar_long_names.png");
  // Back to a short path: the tools go.
  bar->SetPath(u"short");
  EXPECT_EQ(bar->tooltip().tool_count(), 0u);
  EXPECT_FALSE(bar->buttons.GetAt(2)->visible());
}

TEST_F(address_bar, DeepPathCollapsesBehindASilentEllipsisAndKeepsRepeatedNamesApart) {
  // Repeated names: each tail occurs more than once in the stored path.
  const std::vector<std::u16string> parts = {u"proj", u"src", u"proj", u"src", u"proj", u"src", u"proj", u"src",
                                             u"proj", u"src", u"proj", u"src", u"proj", u"src", u"proj", u"src"};
  std::u16string path;
  for (const auto& p : parts) path += (path.empty() ? u"" : u"\\") + p;
  bar->SetPath(path);
  ASSERT_TRUE(bar->collapsed());
  CKeltoButton* dots = bar->buttons.GetAt(1);
  EXPECT_EQ(dots, bar->overflow_button());
  EXPECT_EQ(dots->text, u"...");
  EXPECT_TRUE(dots->disabled());
  EXPECT_EQ(dots->rect.left, bar->buttons.GetAt(0)->rect.right);
  EXPECT_EQ(dots->rect.width(), text_width(u"...") + 35);
  const int shown = bar->segment_count() - 2;
  ASSERT_GT(shown, 0);
  ASSERT_LT(shown, static_cast<int>(parts.size()));
  // The breadcrumb is contiguous and ends before the pane's right edge less 36.
  for (int i = 2; i < bar->segment_count(); ++i) {
    EXPECT_EQ(bar->buttons.GetAt(i)->rect.left, bar->buttons.GetAt(i - 1)->rect.right) << i;
  }
  EXPECT_LT(bar->buttons.GetAt(bar->segment_count() - 1)->rect.right, kPane.right - 36);

  EXPECT_EQ(click(1), u"(none)") << "the ellipsis reports nothing";
  EXPECT_EQ(click(0), u".");
  const size_t hidden = parts.size() - static_cast<size_t>(shown);
  for (int i = 0; i < shown; ++i) {
    std::u16string expected;
    for (size_t k = 0; k <= hidden + static_cast<size_t>(i); ++k) expected += (k ? u"\\" : u"") + parts[k];
    EXPECT_EQ(click(2 + i), expected) << "shown segment " << i;
  }
  write_rendering("address_bar_collapsed.png");

  // A wider pane lays the same path out again, uncollapsed.
  const ui::RECT wide{kPane.left, kPane.top, kPane.left + 3000, kPane.bottom};
  bar->SetRect(&wide);
  EXPECT_FALSE(bar->collapsed());
  EXPECT_EQ(bar->segment_count(), static_cast<int>(parts.size()) + 1);
  EXPECT_EQ(bar->GetCurrentPath(), path);
}

TEST_F(address_bar, AShorterPathIsNotCollapsedByItemsLeftHiddenFromALongerOne) {
  const std::vector<std::u16string> parts = {u"alpha1", u"alpha2", u"alpha3", u"alpha4", u"alpha5", u"alpha6"};
  std::u16string path;
  for (const auto& p : parts) path += (path.empty() ? u"" : u"\\") + p;
  bar->SetPath(path);
  ASSERT_FALSE(bar->collapsed());
  bar->SetPath(u"alpha1");
  const int stale_right = bar->buttons.GetAt(bar->buttons.GetCount() - 1)->rect.right;
  // A pane whose limit lies just left of the hidden items' old end.
  const ui::RECT narrower{kPane.left, kPane.top, stale_right - 10 + 36, kPane.bottom};
  bar->SetRect(&narrower);
  EXPECT_FALSE(bar->collapsed());
  EXPECT_EQ(texts(), (std::vector<std::u16string>{u"我的云帆", u"alpha1"}));
}

TEST_F(address_bar, SearchCaptionGetsATooltipOnlyForKeywordsOver50Characters) {
  bar->SetPath(u"docs");
  bar->SetCaptionText(std::u16string(50, u'k'), u"docs");
  EXPECT_TRUE(bar->caption_mode);
  EXPECT_EQ(bar->search_folder, u"docs");
  EXPECT_EQ(bar->tooltip().tool_count(), 0u);
  bar->SetCaptionText(std::u16string(51, u'k'), u"docs");
  EXPECT_EQ(bar->tooltip().tool_count(), 1u);

  // The tip shows the keyword after a rest over the caption.
  ui::fake_clock clock;
  ui::POINT p{kPane.left + 100, (kPane.top + kPane.bottom) / 2};
  ui::client_to_screen(main.hwnd(), &p);
  ui::headless::mouse_move(p);
  ui_test::pump_pending();
  clock.advance(1000);
  EXPECT_TRUE(ui_test::pump_until([&] { return bar->tooltip().showing(); }, 2000));
  EXPECT_EQ(bar->tooltip().shown_text(), std::u16string(51, u'k'));

  bar->SetCaptionText(u"报告", u".");
  EXPECT_EQ(bar->tooltip().tool_count(), 0u);
  write_rendering("address_bar_caption.png");
  // Leaving the search as the main window does.
  bar->caption_mode = false;
  bar->keyword.clear();
  bar->SetPath(u"docs");
  EXPECT_EQ(texts(), (std::vector<std::u16string>{u"我的云帆", u"docs"}));
}

}  // namespace
