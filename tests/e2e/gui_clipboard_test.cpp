// The clipboard and drag and drop of the main window on Xvfb, with another
// program (ui_dnd_peer) playing the file manager: copy, cut and paste of
// cloud files act on the service; files dropped from the peer, or copied in
// it and pasted, are uploaded; cloud files dragged onto the peer's X Direct
// Save target are downloaded into its folder byte for byte, no marker left.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/e2e/gui_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

constexpr char MAIN_TITLE[] = "云帆Oru";

using gui_e2e::wait_for;

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

ui::POINT cell(const ui_test::x_window& w, int index) { return gui_e2e::thumbnail_cell(w, index); }
void click(ui::POINT p, bool ctrl = false) { gui_e2e::click_with_pointer(p, ctrl); }

void ctrl_key(const char* key) {
  ui_test::x_key("Control_L", true);
  ui_test::x_key(key, true);
  ui_test::x_key(key, false);
  ui_test::x_key("Control_L", false);
  pause(300);
}

// A run of the peer program, reporting into a file of its own.
class peer {
 public:
  peer(gui_e2e::harness& h, const std::vector<std::string>& args) {
    out_ = h.folder() / ("peer-" + std::to_string(++count_) + ".txt");
    std::vector<std::string> argv = {std::string(NIMBO_BIN_DIR) + "/ui_dnd_peer", out_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = h.start(argv, "peer");
  }
  bool wait_line(const std::string& prefix, uint32_t ms = 15000) const {
    return wait_for(
        [&] {
          std::ifstream in(out_);
          for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0) return true;
          return false;
        },
        ms);
  }
  std::string text() const {
    std::ifstream in(out_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  ~peer() {
    if (child_ && !child_->wait(0)) platform::terminate_process(child_->pid());
  }

 private:
  static inline int count_ = 0;
  fs::path out_;
  std::unique_ptr<gui_e2e::child> child_;
};

class GuiClipboard : public ::testing::Test {
 protected:
  // Starts the client signed in; the root listed.
  void start() {
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(h.seed_stored_account());
    client = h.start_client();
    window = h.wait_for_window(MAIN_TITLE);
    ASSERT_TRUE(window) << client->stderr_text();
    auto listed = [&] {
      for (const auto& r : h.cloud().requests())
        if (r.path.rfind("/2/metadata/basic", 0) == 0) return true;
      return false;
    };
    ASSERT_TRUE(wait_for(listed, 30000)) << client->stderr_text();
    pause(800);
    // Keys go to the window under the pointer.
    ui_test::x_move(window->rect.left + 600, window->rect.top + 500);
    ui_test::x_unfocus();
  }
  void finish() {
    ui_test::x_close_window(window->id);
    ASSERT_TRUE(client->wait(20000));
    EXPECT_EQ(client->exit_code(), 0) << client->stderr_text();
    EXPECT_FALSE(client->sanitizer_report()) << client->stderr_text();
  }
  std::string diagnose() {
    std::string text;
    for (const auto& r : h.cloud().requests()) text += r.method + " " + r.path + "\n";
    std::ifstream log(h.install() / "Log" / "Log.txt");
    text += std::string(std::istreambuf_iterator<char>(log), {});
    return text + client->stderr_text();
  }
  // An empty place of the list, right and below the items.
  ui::POINT empty_place() const { return ui::POINT{window->rect.left + 760, window->rect.top + 560}; }

  gui_e2e::harness h;
  std::unique_ptr<gui_e2e::child> client;
  std::optional<ui_test::x_window> window;
};

TEST_F(GuiClipboard, CopyCutAndPasteOnTheServiceAndLocalFilesDroppedOrPastedUpload) {
  h.cloud().put_file("/docs/keep.txt", "keep\n");
  h.cloud().put_file("/a.txt", "apple\n");
  h.cloud().put_file("/b.txt", "banana\n");
  const fs::path home = getenv("HOME");
  std::ofstream(home / "copied1.txt", std::ios::binary) << "first copied\n";
  std::ofstream(home / "copied2.txt", std::ios::binary) << "second copied\n";
  std::ofstream(home / "dropped.txt", std::ios::binary) << "dropped here\n";
  start();
  if (HasFatalFailure()) return;
  // The list: docs, a.txt, b.txt.
  h.screenshot(*window, "clipboard_start");

  // Copy a.txt, paste onto the folder docs.
  click(cell(*window, 1));
  ctrl_key("c");
  click(cell(*window, 0));
  ctrl_key("v");
  EXPECT_TRUE(wait_for([&] { return h.cloud().read_file("/docs/a.txt") == "apple\n"; }, 20000)) << diagnose();
  EXPECT_EQ(h.cloud().read_file("/a.txt"), "apple\n");

  // Cut b.txt: drawn faded; pasted onto docs, it moves.
  click(cell(*window, 2));
  ctrl_key("x");
  h.screenshot(*window, "clipboard_cut");
  click(cell(*window, 0));
  ctrl_key("v");
  EXPECT_TRUE(wait_for([&] { return h.cloud().read_file("/docs/b.txt") == "banana\n"; }, 20000)) << diagnose();
  EXPECT_TRUE(wait_for([&] { return !h.cloud().read_file("/b.txt"); }, 20000)) << diagnose();

  // Files copied in a file manager, pasted into the shown folder.
  {
    peer fm(h, {"copy-files", "copy", (home / "copied1.txt").string(), (home / "copied2.txt").string()});
    ASSERT_TRUE(fm.wait_line("ready"));
    click(empty_place());
    ctrl_key("v");
    EXPECT_TRUE(wait_for([&] { return h.cloud().read_file("/copied1.txt") == "first copied\n"; }, 30000))
        << diagnose();
    EXPECT_TRUE(wait_for([&] { return h.cloud().read_file("/copied2.txt") == "second copied\n"; }, 30000))
        << diagnose();
  }

  // A file dragged from another program onto the list.
  {
    peer source(h, {"drag-source", "1100", "60", (home / "dropped.txt").string()});
    ASSERT_TRUE(source.wait_line("ready"));
    pause(500);
    ui_test::x_move(1150, 110);
    pause(100);
    ui_test::x_button(1, true);
    for (int x = 1140; x >= 1100; x -= 10) {
      ui_test::x_move(x, 120);
      pause(50);
    }
    const ui::POINT over = empty_place();
    for (int i = 0; i <= 10; ++i) {
      ui_test::x_move(1100 + (over.x - 1100) * i / 10, 120 + (over.y - 120) * i / 10);
      pause(80);
    }
    pause(500);
    ui_test::x_move(over.x + 1, over.y);
    pause(300);
    ui_test::x_button(1, false);
    EXPECT_TRUE(wait_for([&] { return h.cloud().read_file("/dropped.txt") == "dropped here\n"; }, 30000))
        << diagnose() << source.text();
  }
  pause(500);
  h.screenshot(*window, "clipboard_done");
  finish();
}

TEST_F(GuiClipboard, FilesDraggedOntoADirectSaveTargetLandThereWithoutAMarker) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i * 13 % 26);
  h.cloud().put_file("/f1.txt", "one\n");
  h.cloud().put_file("/f2.bin", big);
  h.cloud().put_file("/f3.txt", "three\n");
  const fs::path target = fs::path(getenv("HOME")) / "Saved Here";
  fs::create_directories(target);
  start();
  if (HasFatalFailure()) return;

  click(cell(*window, 0));
  click(cell(*window, 1), true);
  click(cell(*window, 2), true);
  h.screenshot(*window, "drag_out_selected");

  std::string uri = "file://";
  for (char c : target.string()) uri += c == ' ' ? std::string("%20") : std::string(1, c);
  peer save(h, {"direct-save-target", "1100", "700", uri});
  ASSERT_TRUE(save.wait_line("ready"));
  pause(500);
  // Press on a selected item and carry the three to the target.
  const ui::POINT from = cell(*window, 1);
  ui_test::x_move(from.x, from.y);
  pause(100);
  ui_test::x_button(1, true);
  for (int i = 1; i <= 4; ++i) {
    ui_test::x_move(from.x + i * 5, from.y + i * 5);
    pause(60);
  }
  const ui::POINT to{1175, 775};
  for (int i = 0; i <= 12; ++i) {
    ui_test::x_move(from.x + (to.x - from.x) * i / 12, from.y + (to.y - from.y) * i / 12);
    pause(80);
  }
  pause(500);
  ui_test::x_move(to.x + 1, to.y);
  pause(300);
  ui_test::x_button(1, false);
  EXPECT_TRUE(save.wait_line("reply S")) << save.text() << diagnose();

  auto read = [](const fs::path& p) -> std::optional<std::string> {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_TRUE(wait_for(
      [&] {
        return read(target / "f1.txt") == "one\n" && read(target / "f2.bin") == big &&
               read(target / "f3.txt") == "three\n";
      },
      30000))
      << save.text() << diagnose();
  // Nothing else is left there: no marker, no partial download.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(target)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f1.txt", "f2.bin", "f3.txt"}));
  h.screenshot(*window, "drag_out_done");
  finish();
}

}  // namespace
