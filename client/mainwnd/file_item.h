// The record each item of the cloud file list carries, the sort orders of
// the list and the small path rules the main window's commands share.
#pragma once

#include <cstdint>
#include <string>

#include "client/base/cloud_path.h"
#include "client/views/list_item.h"

namespace client {

// Item states.
constexpr uint8_t ITEM_IDLE = 0;
constexpr uint8_t ITEM_FAILED = 1;
constexpr uint8_t ITEM_CREATING = 3;
constexpr uint8_t ITEM_UPLOADING = 4;
constexpr uint8_t ITEM_DOWNLOADING = 5;
constexpr uint8_t ITEM_OPENING = 6;
constexpr uint8_t ITEM_RENAMING = 8;
constexpr uint8_t ITEM_DELETING = 9;
constexpr uint8_t ITEM_NEW = 10;
constexpr uint8_t ITEM_NAMING = 11;
constexpr uint8_t ITEM_PAUSED = 12;

// Item kinds.
constexpr uint8_t KIND_FILE = 0;
constexpr uint8_t KIND_PICTURE = 1;
constexpr uint8_t KIND_FOLDER = 2;

struct FileItemData {
  uint8_t state = ITEM_NEW;
  uint8_t percent = 0;
  uint8_t kind = KIND_FILE;
  uint8_t share = 0;  // 0 private, 1 public, 2 blocked
  uint8_t existed = 0;
  int64_t size = 0;
  std::u16string mtime;
  std::u16string share_link;
  std::u16string cloud_path;  // search results and transfer placeholders only
};

inline FileItemData* item_data(const CListItem* item) {
  return item ? static_cast<FileItemData*>(item->m_data) : nullptr;
}

// Sort columns.
constexpr int SORT_NAME = 0;
constexpr int SORT_DATE = 1;
constexpr int SORT_TYPE = 2;
constexpr int SORT_SIZE = 3;

// Whether `a` sorts before `b`: folders first in both directions, then the
// column's key (texts code unit by code unit).
bool SortItemsLess(const CListItem* a, const CListItem* b, int column, bool ascending);

// ".png", ".jpg", ".gif", ".bmp" or ".jpeg" at the end, any case.
bool IsImageFile(const std::u16string& name);
// False when the text is exactly that one character.
bool IsNotSingleChar(const std::u16string& text, char16_t c);
// Equal ignoring the case of ASCII letters.
bool EqualNoCase(const std::u16string& a, const std::u16string& b);

}  // namespace client
