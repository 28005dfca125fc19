#include "client/views/upload_dialog.h"

#include "platform/ui/controls.h"
#include "platform/ui/resources.h"

namespace client {

namespace {

constexpr uint32_t kTitleString = 1013;
constexpr uint32_t kAcceptString = 1012;

// The folder part of a full path ("/" for an entry of the root).
std::u16string parent_of(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'/');
  if (slash == std::u16string::npos) return {};
  return slash == 0 ? std::u16string(u"/") : path.substr(0, slash);
}

}  // namespace

bool CNewFileDialog::DoModal(ui::HWND owner) {
  folder.clear();
  names.clear();
  paths.clear();
  ui::chooser_options options;
  options.title = ui::load_string(kTitleString);
  options.mode = ui::chooser_mode::files_and_folders;
  options.accept_label = ui::load_string(kAcceptString);
  paths = ui::choose_paths(owner, options);
  if (paths.empty()) return false;

  // Folder and names only describe a choice made in one folder.
  const std::u16string shared = parent_of(paths.front());
  for (const auto& p : paths)
    if (parent_of(p) != shared) return true;
  if (shared.empty()) return true;
  folder = shared;
  const size_t skip = shared == u"/" ? 1 : shared.size() + 1;
  for (const auto& p : paths) names.push_back(p.substr(skip));
  return true;
}

}  // namespace client
