// The file list's in-place rename editor: a single-line edit control over
// the item being renamed, a child of the list's owner window.
//
// UI thread only.
#pragma once

#include "platform/ui/types.h"

namespace client {

class CListViewDUI;

class CUIListEdit {
 public:
  explicit CUIListEdit(CListViewDUI* list) : m_list(list) {}
  CUIListEdit(const CUIListEdit&) = delete;
  CUIListEdit& operator=(const CUIListEdit&) = delete;
  ~CUIListEdit();

  ui::HWND hwnd() const { return m_hwnd; }
  // Destroys the editor window when it exists (its text is offered to the
  // owner first); edited index -1.
  void Close();

  int m_index = -1;
  CListViewDUI* m_list;

 private:
  ui::HWND m_hwnd = nullptr;
};

}  // namespace client
