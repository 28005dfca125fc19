// The upload command's file dialog: the layer's chooser in its files-and-
// folders mode, so that files and folders can be chosen together, titled
// "请选择文件/文件夹" with the accept button "保存到云帆".
//
// The holder keeps what was chosen three ways: the full paths the chooser
// answered (what the upload routine uses), and, when they all lie in one
// folder, that folder and their names in the chooser's order.
//
// UI thread only; the chooser is modal to its owner.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/types.h"

namespace client {

class CNewFileDialog {
 public:
  // Runs the chooser; true when something was chosen. Every earlier choice
  // is forgotten first.
  bool DoModal(ui::HWND owner);

  std::u16string folder;
  std::vector<std::u16string> names;
  std::vector<std::u16string> paths;
};

}  // namespace client
