// The GTK back end under an Xvfb server of the test's own: what a window
// shows on the real screen, a caption drag, typing into an edit and choosing
// from a popup menu and its sub-menu, all with input injected through the X
// server (XTest).
#include <gtest/gtest.h>

#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/controls.h"
#include "platform/ui/dc.h"
#include "platform/ui/image.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

extern char** environ;

using namespace ui;

namespace {

std::unique_ptr<ui_test::xvfb> g_server;

struct sample_window : window_base {
  int caption_height = 0;
  image_ptr picture;
  font_ptr font = create_font(font_desc{ui_test::fixed_face(), -14});
  std::vector<UINT> commands;
  explicit sample_window(const RECT& r) {
    register_class(window_class{u"ui_gtk_sample", nullptr, CS_DBLCLKS, nullptr, 0xFFFFFFFF});
    create(u"ui_gtk_sample", 0, WS_POPUP, r, nullptr, u"sample");
  }
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case WM_PAINT: {
        paint_dc d(hwnd());
        RECT c;
        get_client_rect(hwnd(), &c);
        d.fill_rect(c, RGB(250, 250, 240));
        d.fill_rect(RECT{0, 0, c.right, caption_height}, RGB(36, 102, 169));
        if (picture) picture->draw_at(d, 8, caption_height + 8);
        d.select_font(font);
        d.set_bk_mode(TRANSPARENT);
        d.set_text_color(RGB(20, 20, 20));
        RECT t{60, caption_height + 8, c.right - 8, caption_height + 40};
        d.draw_text(u"Nimbo 123", &t, DT_SINGLELINE | DT_VCENTER);
        return 0;
      }
      case WM_NCHITTEST:
        return ui_test::caption_hit_test(hwnd(), lp, caption_height);
      case WM_COMMAND:
        commands.push_back(LOWORD(wp));
        break;
    }
    return window_base::on_message(msg, wp, lp);
  }
};

// The small window of the suite: a skin picture, text and an edit.
std::unique_ptr<sample_window> make_sample(const std::filesystem::path& skin_root) {
  auto w = std::make_unique<sample_window>(make_rect(120, 90, 260, 130));
  w->caption_height = 24;
  w->picture = image::from_file(find_skin_file(skin_root, u"mainframe\\Sample.PNG").string());
  HWND edit = create_window_ex(0, edit_class(), u"", WS_CHILD | WS_VISIBLE, 60, 80, 180, 26, w->hwnd(), 9);
  font_ptr f = create_font(font_desc{ui_test::fixed_face(), -13});
  send_message(edit, WM_SETFONT, reinterpret_cast<WPARAM>(&f), 0);
  set_window_text(edit, u"edit 42");
  return w;
}

void write_skin(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "MainFrame");
  memory_dc d(40, 40);
  d.fill_rect(RECT{0, 0, 40, 40}, RGB(30, 160, 60));
  d.fill_rect(RECT{10, 10, 30, 30}, RGB(250, 200, 0));
  d.bitmap().write_png((root / "MainFrame" / "sample.png").string());
}

// The open file chooser dialog, if any.
GtkWidget* open_chooser() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = all; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
  g_list_free(all);
  return found;
}

GtkWidget* find_button(GtkWidget* in, const std::string& label) {
  if (GTK_IS_BUTTON(in)) {
    const char* l = gtk_button_get_label(GTK_BUTTON(in));
    if (l && label == l) return in;
  }
  if (!GTK_IS_CONTAINER(in)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(in));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = find_button(GTK_WIDGET(c->data), label);
  g_list_free(children);
  return found;
}

// Selects every row of the chooser's file list, folders included, as a
// user's Shift+click does (the chooser's own select-all leaves folders out).
void select_every_row(GtkWidget* in) {
  if (GTK_IS_TREE_VIEW(in) && gtk_widget_get_mapped(in))
    gtk_tree_selection_select_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(in)));
  if (!GTK_IS_CONTAINER(in)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(in));
  for (GList* c = children; c; c = c->next) select_every_row(GTK_WIDGET(c->data));
  g_list_free(children);
}

// Steps the user takes while a nested loop runs, one per tick of a timer of
// the loop's thread; a step answers false to be tried again on the next tick.
// A chooser still open after 10 s is cancelled, so a fault fails the test
// instead of hanging it.
std::vector<std::function<bool()>> g_user_steps;
int g_user_ticks = 0;
void run_user_steps() {
  g_user_ticks = 0;
  set_timer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR id, DWORD) {
    if (++g_user_ticks > 100 && open_chooser()) {
      g_user_steps.clear();
      gtk_dialog_response(GTK_DIALOG(open_chooser()), GTK_RESPONSE_CANCEL);
    }
    if (g_user_steps.empty()) {
      kill_timer(nullptr, id);
      return;
    }
    if (g_user_steps.front()()) g_user_steps.erase(g_user_steps.begin());
  });
}

}  // namespace

// Renders the sample window on the headless back end into the PNG named by
// NIMBO_UI_TWIN_PNG; run as a child by the GTK test below.
TEST(ui_gtk_twin, RenderHeadless) {
  const char* out = std::getenv("NIMBO_UI_TWIN_PNG");
  if (!out) GTEST_SKIP() << "only run as the GTK test's child";
  init_headless(SIZE{1024, 768});
  nimbo_test::temp_dir dir;
  write_skin(dir.path());
  auto w = make_sample(dir.path());
  show_window(w->hwnd(), SW_SHOWNA);
  ui_test::pump_pending();
  ASSERT_TRUE(window_content(w->hwnd())->write_png(out));
}

// Makes a server, writes its process id and ends as a sanitizer's report
// ends a program: at once, without destructors. Run as a child by the test
// below.
TEST(ui_xvfb_child, EndsWithoutCleanUp) {
  if (!std::getenv("NIMBO_XVFB_CHILD")) GTEST_SKIP() << "only run as the test's child";
  ui_test::xvfb server(64, 64);
  if (!server.running()) _exit(3);
  const std::string line = std::to_string(server.pid()) + "\n";
  if (write(1, line.data(), line.size()) < 0) _exit(4);
  _exit(66);
}

// A test program that dies leaves no server running and none holding its
// output open (the test runner waits for that output's end).
TEST(ui_xvfb, TheServerEndsWithItsProgram) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  std::string filter = "--gtest_filter=ui_xvfb_child.EndsWithoutCleanUp";
  std::string env = "NIMBO_XVFB_CHILD=1";
  std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(env.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  // Everything up to the end of the output, within a deadline.
  std::string text;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) ended = true;
    else text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 66) << status;
  const size_t digits = text.find_last_of("0123456789");
  ASSERT_NE(digits, std::string::npos) << text;
  const size_t start = text.find_last_not_of("0123456789", digits);
  const pid_t server = static_cast<pid_t>(std::stol(text.substr(start == std::string::npos ? 0 : start + 1)));
  // Gone, or a zombie its new parent has not reaped yet.
  auto ended_process = [&] {
    std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
  };
  const bool gone = nimbo_test::wait_until(ended_process, std::chrono::seconds(30));
  if (!gone) kill(server, SIGKILL);  // the old way: leave nothing behind
  EXPECT_TRUE(ended) << "the server still holds the program's output";
  EXPECT_TRUE(gone) << "the server outlived its program";
}

class ui_gtk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The file chooser keeps its settings in memory, not in the user's store.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // GTK's built-in input method, whatever the desktop running the tests uses.
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    g_server = std::make_unique<ui_test::xvfb>(1024, 768);
    ASSERT_TRUE(g_server->running()) << "Xvfb is required (scripts/deps.sh installs it)";
    ASSERT_TRUE(init_gtk());
  }
  void SetUp() override { ASSERT_STREQ(backend_name(), "gtk"); }
  // Lets the X server and GDK settle: maps, exposes, injected input.
  static void settle(uint32_t ms = 300) { ui_test::pump_until([] { return false; }, ms); }
  // The server gives a shown window the keyboard focus in its own time, and
  // the window's focus-in, handled after a click, would take the focus back
  // from the control the click chose: wait for the server's focus and handle
  // everything it sent up to then.
  static void wait_for_server_focus() {
    ASSERT_TRUE(ui_test::pump_until([] { return ui_test::x_focus_window() != 0; }, 20000));
    gdk_display_sync(gdk_display_get_default());
    ui_test::pump_pending();
  }
  // Shows an owner window and tracks the menu at (300, 300) from it while the
  // user's hand, another thread, waits for the menu to be up and then does
  // `pick`; answers the command chosen.
  static UINT choose_from_menu(const menu& m, const std::function<void()>& pick) {
    sample_window owner(make_rect(50, 50, 200, 200));
    show_window(owner.hwnd(), SW_SHOW);
    settle();
    std::atomic<bool> stop{false};
    std::thread user([&] {
      for (int i = 0; i < 200 && !tracked_menu_window() && !stop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      pick();
    });
    UINT chosen = track_popup_menu(m, TPM_RETURNCMD, 300, 300, owner.hwnd());
    stop = true;
    user.join();
    return chosen;
  }
};

TEST_F(ui_gtk, TheSampleWindowShowsTheSamePixelsAsOnTheHeadlessBackEnd) {
  nimbo_test::temp_dir dir;
  write_skin(dir.path());
  auto w = make_sample(dir.path());
  show_window(w->hwnd(), SW_SHOWNA);
  // The server shows the window when it has mapped and drawn it, later on a
  // slow (sanitized) run: wait for its pixels, then compare.
  std::unique_ptr<ui::bitmap> shot;
  ui_test::pump_until(
      [&] {
        shot = ui_test::screenshot(make_rect(120, 90, 260, 130));
        return shot && ui_test::count_different(*shot, *window_content(w->hwnd()), 2) == 0;
      },
      20000);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(ui_test::matches_reference(*shot, *window_content(w->hwnd()), 2, 0, "gtk_sample_surface"));

  // The same window drawn by a headless twin of this program.
  auto png = dir.path() / "twin.png";
  ASSERT_TRUE(ui_test::run_test_child("ui_gtk_twin.RenderHeadless", {"NIMBO_UI_TWIN_PNG=" + png.string()}));
  auto twin = image::from_file(png.string());
  ASSERT_EQ(twin->width(), 260);
  memory_dc headless(260, 130);
  twin->draw_at(headless, 0, 0);
  EXPECT_TRUE(ui_test::matches_reference(*shot, headless.bitmap(), 2, 0, "gtk_vs_headless"));
}

// Two windows shown with activation one right after the other, before the
// server has answered for the first: its focus events arrive after the
// second was activated and must not take the activation back.
TEST_F(ui_gtk, TwoWindowsActivatedAtOnceLeaveTheLastOneActive) {
  struct counted : sample_window {
    int activations = 0;
    using sample_window::sample_window;
    LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) override {
      if (msg == WM_ACTIVATE) ++activations;
      return sample_window::on_message(msg, wp, lp);
    }
  };
  counted first(make_rect(60, 60, 200, 120)), second(make_rect(320, 60, 200, 120));
  show_window(first.hwnd(), SW_SHOW);
  show_window(second.hwnd(), SW_SHOW);
  // One round trip with the server, then everything it sent up to then.
  auto round_trip = [] {
    gdk_display_sync(gdk_display_get_default());
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) ui_test::pump_pending();
    ui_test::pump_pending();
  };
  for (int i = 0; i < 20; ++i) round_trip();
  EXPECT_EQ(first.activations, 2) << "activated, then deactivated by the second";
  EXPECT_EQ(second.activations, 1);
  EXPECT_EQ(get_active_window(), second.hwnd());
  GdkWindow* focused = gdk_x11_window_lookup_for_display(gdk_display_get_default(), ui_test::x_focus_window());
  ASSERT_TRUE(focused);
  EXPECT_EQ(g_object_get_data(G_OBJECT(focused), "nimbo-hwnd"), second.hwnd()) << "the server's focus";
}

TEST_F(ui_gtk, ALayeredWindowAppearsWithItsPixels) {
  EXPECT_FALSE(composited()) << "Xvfb runs no compositor";
  register_class(window_class{u"ui_gtk_layered", nullptr, 0, nullptr, 0xFFFFFFFF});
  HWND w = create_window_ex(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, u"ui_gtk_layered",
                            u"", WS_POPUP, 0, 0, 1, 1, nullptr);
  ASSERT_TRUE(w);
  memory_dc pic(60, 40);
  pic.fill_rect(RECT{0, 0, 30, 40}, RGB(0, 120, 255));
  for (int y = 0; y < 40; ++y)
    for (int x = 30; x < 60; ++x) pic.bitmap().set_pixel(x, y, 0x80402000);
  POINT at{500, 300};
  SIZE size{60, 40};
  ASSERT_TRUE(update_layered_window(w, &at, &size, pic, POINT{0, 0}, 255, true));
  show_window(w, SW_SHOWNA);
  settle(500);
  auto shot = ui_test::screenshot(make_rect(500, 300, 60, 40));
  ASSERT_TRUE(shot);
  // Without a compositor: the premultiplied colours over black.
  ui::bitmap expect(60, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) expect.set_pixel(x, y, x < 30 ? 0xFF0078FF : 0xFF402000);
  EXPECT_TRUE(ui_test::matches_reference(*shot, expect, 2, 0, "gtk_layered"));
  EXPECT_NE(get_active_window(), w);
  destroy_window(w);
}

TEST_F(ui_gtk, ACaptionDragWithTheRealPointerMovesTheWindow) {
  sample_window w(make_rect(100, 100, 200, 120));
  w.caption_height = 30;
  show_window(w.hwnd(), SW_SHOW);
  settle();
  // The drag runs in the move loop inside the press's dispatch: the user's
  // hand is another thread.
  std::thread user([] {
    ui_test::x_move(150, 110);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ui_test::x_button(1, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 1; i <= 6; ++i) {
      ui_test::x_move(150 + 10 * i, 110 + 5 * i);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ui_test::x_button(1, false);
  });
  ASSERT_TRUE(ui_test::pump_until([&] {
    RECT r;
    get_window_rect(w.hwnd(), &r);
    return r.left == 160 && r.top == 130 && get_capture() == nullptr;
  }));
  user.join();
  settle();
  auto shot = ui_test::screenshot(make_rect(160, 130, 200, 120));
  EXPECT_TRUE(ui_test::matches_reference(*shot, *window_content(w.hwnd()), 2, 0, "gtk_moved"));
}

TEST_F(ui_gtk, AnEditTakesTypedText) {
  sample_window host(make_rect(200, 200, 300, 100));
  show_window(host.hwnd(), SW_SHOW);
  HWND edit = create_window_ex(0, edit_class(), u"", WS_CHILD | WS_VISIBLE, 20, 50, 200, 26, host.hwnd(), 5);
  ASSERT_TRUE(edit);
  settle();
  wait_for_server_focus();
  ui_test::x_click(260, 262);
  ASSERT_TRUE(ui_test::pump_until([&] { return get_focus() == edit; }));
  ui_test::x_type("hello 42");
  ASSERT_TRUE(ui_test::pump_until([&] { return get_window_text(edit) == u"hello 42"; }))
      << "got " << get_window_text(edit).size() << " characters";
  ui_test::x_key("BackSpace", true);
  ui_test::x_key("BackSpace", false);
  ASSERT_TRUE(ui_test::pump_until([&] { return get_window_text(edit) == u"hello 4"; }));
}

TEST_F(ui_gtk, TextComposedInTheInputMethodReachesTheEdit) {
  sample_window host(make_rect(200, 200, 300, 100));
  show_window(host.hwnd(), SW_SHOW);
  HWND edit = create_window_ex(0, edit_class(), u"", WS_CHILD | WS_VISIBLE, 20, 50, 200, 26, host.hwnd(), 5);
  settle();
  wait_for_server_focus();
  ui_test::x_click(260, 262);
  ASSERT_TRUE(ui_test::pump_until([&] { return get_focus() == edit; }));
  // GTK's own input method composes a character from its code: Ctrl+Shift+U,
  // the digits (shown as a composition), then Space commits it.
  ui_test::x_key("Control_L", true);
  ui_test::x_key("Shift_L", true);
  ui_test::x_type("u");
  ui_test::x_key("Shift_L", false);
  ui_test::x_key("Control_L", false);
  ui_test::x_type("4e2d ");
  ASSERT_TRUE(ui_test::pump_until([&] { return get_window_text(edit) == u"中"; }))
      << "got " << get_window_text(edit).size() << " characters";
}

TEST_F(ui_gtk, APopupMenuReturnsTheChosenCommand) {
  menu m;
  m.append(MF_STRING, 201, u"First");
  m.append(MF_STRING, 202, u"Second");
  m.append(MF_STRING, 203, u"Third");
  // Its second item at y 2 + 24 + 12.
  UINT chosen = choose_from_menu(m, [] { ui_test::x_click(340, 338); });
  EXPECT_EQ(chosen, 202u);
}

TEST_F(ui_gtk, ASubMenuOpensAndTakesTheClickWhileTheMenuHoldsThePointer) {
  menu more;
  more.append(MF_STRING, 301, u"Deep 1");
  more.append(MF_STRING, 302, u"Deep 2");
  menu m;
  m.append(MF_STRING, 201, u"First");
  m.append_popup(more, u"More");
  UINT chosen = choose_from_menu(m, [] {
    RECT root{};
    get_window_rect(tracked_menu_window(), &root);
    // "More" at y 2 + 24 + 12; its sub-menu opens level with it, "Deep 2" one item lower.
    ui_test::x_move(root.left + 20, root.top + 38);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ui_test::x_click(root.right + 20, root.top + 62);
  });
  EXPECT_EQ(chosen, 302u);
}

TEST_F(ui_gtk, AResourceCursorShowsWithItsHotSpotOverItsWindow) {
  cursor c = load_cursor_resource("col_resize");
  ASSERT_TRUE(c);
  register_class(window_class{u"ui_gtk_cursor", nullptr, 0, c, 0xFFFFFFFF});
  HWND w = create_window_ex(0, u"ui_gtk_cursor", u"", WS_POPUP, 600, 400, 100, 80, nullptr);
  show_window(w, SW_SHOW);
  settle();
  ui_test::x_move(650, 440);
  std::optional<ui_test::x_cursor_shape> shown;
  EXPECT_TRUE(ui_test::pump_until([&] {
    shown = ui_test::x_cursor();
    return shown && shown->width == 32;
  }));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->hot_spot.x, 15);
  EXPECT_EQ(shown->hot_spot.y, 7);
  EXPECT_EQ(shown->pixel(2, 2), 0xFFFF0000u);
  EXPECT_EQ(shown->pixel(15, 7), 0xFF0000FFu);
  EXPECT_EQ(shown->pixel(20, 2) >> 24, 0u);
  destroy_window(w);
}

TEST_F(ui_gtk, TheChooserTakesFilesAndFoldersTogetherAsFullPaths) {
  nimbo_test::temp_dir dir;
  std::filesystem::create_directories(dir.path() / "sub");
  std::ofstream(dir.path() / "a.txt") << "a";
  std::ofstream(dir.path() / "b.txt") << "b";
  sample_window owner(make_rect(50, 50, 200, 200));
  show_window(owner.hwnd(), SW_SHOW);
  settle();
  chooser_options options;
  options.title = u"上传";
  options.mode = chooser_mode::files_and_folders;
  options.initial_folder = platform::utf8_to_utf16(dir.path().string());
  options.accept_label = u"Upload here";

  auto press = [](const char* label) {
    GtkWidget* dlg = open_chooser();
    GtkWidget* button = dlg ? find_button(dlg, label) : nullptr;
    if (button) gtk_button_clicked(GTK_BUTTON(button));
    return button != nullptr;
  };
  auto selected = [] {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(open_chooser()));
    size_t n = g_slist_length(files);
    g_slist_free_full(files, g_free);
    return n;
  };
  bool disabled_meanwhile = false;
  g_user_steps = {
      [&] { return press("Upload here"); },  // nothing selected yet: the dialog stays
      [&] {
        disabled_meanwhile = !is_window_enabled(owner.hwnd());
        select_every_row(open_chooser());
        return selected() == 3;  // once the folder has been read
      },
      [&] { return press("Upload here"); },
  };
  run_user_steps();
  auto chosen = choose_paths(owner.hwnd(), options);
  std::set<std::u16string> got(chosen.begin(), chosen.end());
  std::set<std::u16string> want;
  for (const char* name : {"sub", "a.txt", "b.txt"}) want.insert(platform::utf8_to_utf16((dir.path() / name).string()));
  EXPECT_EQ(got, want);
  EXPECT_EQ(chosen.size(), 3u);
  EXPECT_TRUE(disabled_meanwhile);
  EXPECT_TRUE(is_window_enabled(owner.hwnd()));

  g_user_steps = {
      [&] {
        gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(open_chooser()), (dir.path() / "a.txt").c_str());
        return true;
      },
      [&] { return selected() == 1 && press("_Cancel"); },
  };
  run_user_steps();
  EXPECT_TRUE(choose_paths(owner.hwnd(), options).empty());
  EXPECT_EQ(open_chooser(), nullptr);
}
