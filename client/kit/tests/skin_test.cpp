// The built skin against its table: every picture staged at 1x and 2x,
// decodable, of the table's size; the kit's program resources embedded with
// their 2x twins.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/kit/tests/skin_table_check.h"
#include "platform/text.h"
#include "platform/ui/image.h"
#include "platform/ui/resources.h"

namespace {

using skin_check::decode;
using skin_check::gif_frames;
using skin_check::is_resource;
using skin_check::skin_row;

// Parses the table afresh on every call, so each test works on its own copy. A table that cannot
// be opened gives no rows instead of an error, which is why the tests below also check that they
// found something to look at.
std::vector<skin_row> read_table() { return skin_check::read_table(NIMBO_SKIN_TABLE); }

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char above 0x7F can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The result keeps its dot (".png"), and a path without a dot gives an empty string. Callers
// compare it with literals such as ".cur" and ".gif".
std::string extension(const std::string& path) {
  auto dot = path.rfind('.');
  return dot == std::string::npos ? "" : path.substr(dot);
}

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// vector, so callers check that the file exists first.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Walks the picture rows of the table and checks each one in both staged trees. The EXPECT checks
// let the walk go on, while a missing or undecodable file ends the whole test at that row, because
// the size checks after it need a picture.
TEST(Skin, EveryPictureIsStagedAtItsSizeInBothScales) {
  auto rows = read_table();
  // Without this floor an unreadable or cut-off table would leave the loop little or nothing to
  // check, and the test would pass.
  ASSERT_GT(rows.size(), 100u);
  std::set<std::string> seen;
  for (auto& r : rows) {
    if (is_resource(r)) continue;
    SCOPED_TRACE(r.path);
    // The insert reports false when the same spelling was seen before, so a path given in two rows
    // fails at its second row.
    EXPECT_TRUE(seen.insert(r.path).second) << "listed twice";
    EXPECT_GT(r.width, 0);
    EXPECT_GT(r.height, 0);
    for (int scale : {1, 2}) {
      // Both trees use the same relative path and file name. Only the root folder tells the scales
      // apart, unlike embedded resources, whose names carry the @2x.
      auto root = std::filesystem::path(NIMBO_BIN_DIR) / (scale == 1 ? "default" : "default@2x");
      auto file = root / r.path;
      ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
      auto ext = extension(r.path);
      // Cursors go through decode because it picks the cursor reader by extension and takes bytes;
      // every other format is loaded straight from its file.
      auto picture = ext == ".cur" ? decode(read_file(file), ext) : ui::image::from_file(file.string());
      ASSERT_TRUE(picture && !picture->empty()) << file << " does not decode";
      // The table gives 1x sizes, so a row of 16 by 20 must decode as 16 by 20 under default and
      // as 32 by 40 under default@2x.
      EXPECT_EQ(picture->width(), r.width * scale) << file;
      EXPECT_EQ(picture->height(), r.height * scale) << file;
      if (extension(r.path) == ".gif") {
        // The expected count comes from the row's role text: "GIF 8 frames" gives 8, and a role
        // without that phrase gives 0. It is not multiplied by the scale, so both trees need the
        // same number of frames.
        EXPECT_EQ(picture->frame_count(), gif_frames(r.role)) << file;
      }
    }
  }
}

// Every picture the windows load, spelt as they spell it (folders, letter
// case and separators as written).
const char* const kNamedPictures[] = {
  "MainFrame/HeadLogo.png", "MainFrame/MainPanel/ListView/item_bg_hover.png",
  "MainFrame/MainPanel/ListView/item_bg_selected.png", "MainFrame/MainPanel/Navigator_bkg.png",
  "MainFrame/MainPanel/Refresh2.png", "MainFrame/MainPanel/ThumbView/ThumbItemDown.png",
  "MainFrame/MainPanel/ThumbView/ThumbItemHover.png", "MainFrame/MainPanel/ThumbView/ThumbShadow.png",
  "MainFrame/MainPanel/ThumbView/delete_hover.png", "MainFrame/MainPanel/ThumbView/delete_normal.png",
  "MainFrame/MainPanel/ThumbView/download_bs.png", "MainFrame/MainPanel/ThumbView/file_progress.png",
  "MainFrame/MainPanel/ThumbView/file_progress_frame.png", "MainFrame/MainPanel/ThumbView/n_error_icon.png",
  "MainFrame/MainPanel/ThumbView/pause.png", "MainFrame/MainPanel/ThumbView/share.png",
  "MainFrame/MainPanel/ThumbView/upload_bs.png", "MainFrame/MainPanel/Toolbar/button_down.png",
  "MainFrame/MainPanel/Toolbar/button_highlight.png", "MainFrame/MainPanel/Toolbar/main_operating.png",
  "MainFrame/MainPanel/back_disabled.png", "MainFrame/MainPanel/back_hover.png",
  "MainFrame/MainPanel/back_normal.png", "MainFrame/MainPanel/back_pressed.png", "MainFrame\\MainPanel\\ball.png",
  "MainFrame/MainPanel/button_refresh_hover.png", "MainFrame/MainPanel/button_refresh_normal.png",
  "MainFrame/MainPanel/button_refresh_pressed.png", "MainFrame/MainPanel/download_btn.png",
  "MainFrame/MainPanel/downloading_btn.png", "MainFrame/MainPanel/folder_nav_arrow_right.png",
  "MainFrame/MainPanel/folder_nav_item_bg_hover.png", "MainFrame/MainPanel/forward_disabled.png",
  "MainFrame/MainPanel/forward_hover.png", "MainFrame/MainPanel/forward_normal.png",
  "MainFrame/MainPanel/forward_pressed.png", "MainFrame/MainPanel/indicator_arrows.gif",
  "MainFrame/MainPanel/n_netcheck.png", "MainFrame/MainPanel/n_netcheck_hover.png",
  "MainFrame/MainPanel/n_netcheck_pressed.png", "MainFrame/MainPanel/n_oru.png", "MainFrame/MainPanel/nb_bg.png",
  "MainFrame/MainPanel/progress_back.png", "MainFrame/MainPanel/progress_fore.png",
  "MainFrame/MainPanel/progress_warning.png", "MainFrame/MainPanel/return_btn.png",
  "MainFrame/MainPanel/return_btn.png", "MainFrame/MainPanel/search_btn.png",
  "MainFrame/MainPanel/traction_icon.png", "MainFrame\\MainPanel\\tran_bg.png", "MainFrame/MainPanel/upload_btn.png",
  "MainFrame/MainPanel/yf_bar.png", "MainFrame/MainPanel/yf_s.png", "MainFrame/PreView/v_arrow_l.png",
  "MainFrame/PreView/v_arrow_l_hover.png", "MainFrame/PreView/v_arrow_r.png",
  "MainFrame/PreView/v_arrow_r_hover.png", "MainFrame/PreView/v_close.png", "MainFrame/PreView/v_close_hover.png",
  "MainFrame/PreView/v_close_pressed.png", "MainFrame/PreView/v_delete.png", "MainFrame/PreView/v_delete_hover.png",
  "MainFrame/PreView/v_delete_pressed.png", "MainFrame/PreView/v_download.png",
  "MainFrame/PreView/v_download_hover.png", "MainFrame/PreView/v_download_pressed.png",
  "MainFrame/Share/forbidden.png", "MainFrame/Share/private.png", "MainFrame/Share/public.png",
  "MainFrame/SysButton/system_btn.png", "MainFrame/TaskList/btn_bg.png", "MainFrame/TaskList/close_hover.png",
  "MainFrame/TaskList/close_normal.png", "MainFrame/TaskList/download.ico", "MainFrame/TaskList/empty.png",
  "MainFrame/TaskList/error.ico", "MainFrame/TaskList/f_Light.png", "MainFrame/TaskList/f_N.png",
  "MainFrame/TaskList/f_no_task_drag.png", "MainFrame/TaskList/f_normal.png", "MainFrame/TaskList/f_normal_task.png",
  "MainFrame/TaskList/f_over.png", "MainFrame/TaskList/f_task_drag.png", "MainFrame\\TaskList\\f_tip_bg.png",
  "MainFrame/TaskList/newly_hover.png", "MainFrame/TaskList/newly_normal.png", "MainFrame/TaskList/pause.ico",
  "MainFrame/TaskList/pause_hover.png", "MainFrame/TaskList/pause_normal.png", "MainFrame/TaskList/start_hover.png",
  "MainFrame/TaskList/start_normal.png", "MainFrame/TaskList/upload.ico", "MainFrame/TaskList/wait.ico",
  "MainFrame/Tishi/bg_ts.png", "MainFrame/Tishi/n_ask_icon.png", "MainFrame/Tishi/n_btnCancel.png",
  "MainFrame/Tishi/n_btnCancel_hover.png", "MainFrame/Tishi/n_btnCancel_pressed.png", "MainFrame/Tishi/n_btnOK.png",
  "MainFrame/Tishi/n_btnOK_hover.png", "MainFrame/Tishi/n_btnOK_pressed.png", "MainFrame/Tishi/n_close.png",
  "MainFrame/Tishi/n_close1.png", "MainFrame/Tishi/n_close1_click.png", "MainFrame/Tishi/n_close1_hover.png",
  "MainFrame/Tishi/n_close_click.png", "MainFrame/Tishi/n_close_hover.png", "MainFrame/Tishi/n_close_pressed.png",
  "MainFrame/Tishi/n_er_icon.png", "MainFrame/Tishi/n_green_btn.png", "MainFrame/Tishi/n_green_btn_click.png",
  "MainFrame/Tishi/n_ok_icon.png", "MainFrame/Tishi/n_space_btn.png", "MainFrame/Tishi/n_space_tips.png",
  "MainFrame/Tishi/n_warning_icon.png", "MainFrame/loading2.gif", "MainFrame/logo.png", "MainFrame/n_error.png",
  "MainFrame/n_file_null.png", "MainFrame/n_loading.png", "MainFrame/n_superman.png", "MainFrame/n_txt_error.png",
  "MainFrame/share/sj_l.png", "MainFrame/share/sj_r.png", "MainFrame/share/v_copy_btn.png",
  "MainFrame/share/v_copy_btn_hover.png", "MainFrame/share/v_copy_btn_pressed.png", "MainFrame/share/v_inp.png",
  "MainFrame/share/v_link.png", "MainFrame/share/v_link_hover.png", "MainFrame/share/v_link_pressed.png",
  "MainFrame/share/v_share.png", "MainFrame/share/v_share_hover.png", "MainFrame/share/v_share_pressed.png"};

// Checks each name in two ways: against the table, with case and separators evened out, and
// through the skin lookup, with the name exactly as written.
TEST(Skin, EveryNamedPictureIsInTheTableAndFoundAsWritten) {
  std::set<std::string> table;
  // Both sides are lowered because the names mix cases for one folder, such as MainFrame/Share and
  // MainFrame/share, and a std::set compares exactly.
  for (auto& r : read_table()) table.insert(lower(r.path));
  for (const char* name : kNamedPictures) {
    std::string path = name;
    // Only the copy used for the table lookup has its backslashes turned. The lookup below still
    // gets the original name, so it has to cope with "MainFrame\\MainPanel\\ball.png" itself.
    std::replace(path.begin(), path.end(), '\\', '/');
    EXPECT_TRUE(table.count(lower(path))) << name << " is not in the table";
    for (const char* root : {"default", "default@2x"}) {
      auto found = ui::find_skin_file(std::filesystem::path(NIMBO_BIN_DIR) / root, platform::utf8_to_utf16(name));
      // An empty result means the lookup found no file. The loop goes on after a failure, so one
      // run reports every missing name under both roots.
      EXPECT_FALSE(found.empty()) << name << " is not found under " << root;
    }
  }
}

// Groups the rows by button and compares each row with the first of its group, so a failure names
// the odd picture and the one it was measured against.
TEST(Skin, ButtonStatesShareOneSize) {
  std::map<std::string, std::vector<skin_row>> buttons;
  // A role containing "state close hover" puts its row in the group "close". The second word must
  // be present for a match but is not used further.
  std::regex state("state ([^ ]+) ([^ ]+)");
  for (auto& r : read_table()) {
    std::smatch m;
    if (std::regex_search(r.role, m, state)) buttons[m[1]].push_back(r);
  }
  // If no role matched the pattern, the loop below would have nothing to compare, so an empty map
  // counts as a failure.
  EXPECT_FALSE(buttons.empty());
  for (auto& [name, rows] : buttons) {
    // A group of one would only be compared with itself and would always agree, so at least two
    // rows are required.
    EXPECT_GE(rows.size(), 2u) << name << " has one state only";
    for (auto& r : rows) {
      EXPECT_EQ(r.width, rows[0].width) << r.path << " against " << rows[0].path;
      EXPECT_EQ(r.height, rows[0].height) << r.path << " against " << rows[0].path;
    }
  }
}

// The kit's manifest: its rows embedded with their 2x twins at the table's
// sizes. The client program's own rows are checked by its tests.
TEST(Skin, KitResourcesAreEmbeddedWithTheir2xTwins) {
  auto rows = read_table();
  // The helper reports each mismatch itself and returns how many rows it checked. Zero must fail
  // here, because a manifest that cannot be read names no rows and would otherwise raise no
  // complaint.
  EXPECT_GT(skin_check::expect_manifest_embedded(rows, NIMBO_KIT_MANIFEST), 0);
  for (auto& r : rows) {
    // The helper checks picture sizes but not hot spots, so these are checked here, for every
    // cursor row of the table whether or not the kit's manifest names it.
    if (!is_resource(r) || !r.path.starts_with("CURSOR:")) continue;
    SCOPED_TRACE(r.path);
    std::smatch m;
    // A cursor row has to state its hot spot in its role: "hot spot 5 7" means x = 5 and y = 7. A
    // row without it ends the test.
    ASSERT_TRUE(std::regex_search(r.role, m, std::regex("hot spot ([0-9]+) ([0-9]+)")));
    // The part after the colon is the resource name. It is asked for without @2x, and the table's
    // numbers are compared unscaled.
    auto cursor = ui::load_cursor_resource(r.path.substr(r.path.find(':') + 1));
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->hot_spot.x, std::stoi(m[1]));
    EXPECT_EQ(cursor->hot_spot.y, std::stoi(m[2]));
  }
}

}  // namespace
