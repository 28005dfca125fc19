// The upload file dialog over the headless chooser's script: what the
// chooser is asked for, and the folder, names and full paths kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/views/tests/widget_test_env.h"
#include "client/views/upload_dialog.h"
#include "platform/ui/controls.h"

using namespace client;

namespace {

TEST(upload_dialog, KeepsTheChoosersPathsAndTheirFolderAndNames) {
  widget_test::set_up_ui();
  widget_test::logging_window owner(ui::make_rect(0, 0, 600, 400));
  struct row {
    std::vector<std::u16string> chosen;
    std::u16string folder;
    std::vector<std::u16string> names;
  };
  const row rows[] = {
      // Two folders and a file of one folder.
      {{u"/home/u/docs/2013", u"/home/u/docs/photos", u"/home/u/docs/a b.txt"},
       u"/home/u/docs",
       {u"2013", u"photos", u"a b.txt"}},
      {{u"/etc"}, u"/", {u"etc"}},
      // From more than one folder (a recent-files view): the paths alone.
      {{u"/home/u/a.txt", u"/tmp/b.txt"}, u"", {}},
      // Cancelled.
      {{}, u"", {}},
  };
  std::vector<ui::chooser_options> asked;
  CNewFileDialog dialog;
  for (const row& r : rows) {
    ui::set_headless_chooser([&](const ui::chooser_options& o) {
      asked.push_back(o);
      return r.chosen;
    });
    EXPECT_EQ(dialog.DoModal(owner.hwnd()), !r.chosen.empty());
    EXPECT_EQ(dialog.paths, r.chosen);
    EXPECT_EQ(dialog.folder, r.folder);
    EXPECT_EQ(dialog.names, r.names);
  }
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].title, u"请选择文件/文件夹");
  EXPECT_EQ(asked[0].accept_label, u"保存到云帆");
  EXPECT_EQ(asked[0].mode, ui::chooser_mode::files_and_folders);
  ui::set_headless_chooser(nullptr);
  widget_test::tear_down_ui();
}

}  // namespace
