// The cloud items of the last drag or clipboard copy: the input of the
// download routine and of the paste of the program's own entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace client {

struct ClipEntries {
  std::vector<std::u16string> vstrPath;  // cloud paths
  std::vector<uint8_t> vFolderFlag;      // 1 folder, 0 file
  std::vector<int64_t> vSize;            // 0 for folders
  // Search results: each entry is named relative to its own parent, else
  // every entry relative to the first entry's parent.
  int bFromSearch = 0;

  void clear() {
    vstrPath.clear();
    vFolderFlag.clear();
    vSize.clear();
    bFromSearch = 0;
  }
};

// Filled by the drag and clipboard data objects; UI thread only.
extern ClipEntries g_vClipData;

}  // namespace client
