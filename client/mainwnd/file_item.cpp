/*
 * Orders the rows of the file list and answers small questions about names. A comparison first
 * separates folders from the rest, then reduces the key chosen by column to -1, 0 or 1, and
 * applies the direction last. The image test takes the text from the last dot on and matches it
 * through the comparison that folds ASCII letters.
 */
#include "client/mainwnd/file_item.h"

#include <algorithm>

namespace client {

namespace {

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string extension(const std::u16string& name) {
  const size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? std::u16string() : name.substr(dot);
}

// -1, 0, 1 as a compares with b.
template <class T>
int order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

bool SortItemsLess(const CListItem* a, const CListItem* b, int column, bool ascending) {
  const FileItemData* da = item_data(a);
  const FileItemData* db = item_data(b);
  static const FileItemData empty;
  // An item without a record sorts as a file with an empty date and size 0.
  if (!da) da = &empty;
  if (!db) db = &empty;
  const bool fa = da->kind == KIND_FOLDER, fb = db->kind == KIND_FOLDER;
  if (fa != fb) return fa;
  int c = 0;
  switch (column) {
    case SORT_DATE: c = order(da->mtime, db->mtime); break;
    case SORT_TYPE: c = order(extension(a->m_name), extension(b->m_name)); break;
    case SORT_SIZE: c = order(da->size, db->size); break;
    default:
      c = order(a->m_name, b->m_name);
      if (c == 0) c = order(da->mtime, db->mtime);
      break;
  }
  // Equal keys give false in both directions, as a strict ordering must.
  return ascending ? c < 0 : c > 0;
}

bool IsImageFile(const std::u16string& name) {
  const std::u16string ext = extension(name);
  for (const char16_t* e : {u".png", u".jpg", u".gif", u".bmp", u".jpeg"})
    if (EqualNoCase(ext, e)) return true;
  return false;
}

bool IsNotSingleChar(const std::u16string& text, char16_t c) { return !(text.size() == 1 && text[0] == c); }

}  // namespace client
