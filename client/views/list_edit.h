// The file list's in-place rename editor: a single-line edit control over
// the item being renamed, a child of the list's owner window. Every way the
// user closes it commits: losing the focus offers the trimmed text to the
// list's owner; Enter closes it; there is no cancel key. Only the list
// cancels an edit, when the item being renamed leaves it.
//
// UI thread only. The window is the layer's edit control; this object takes
// its messages first and passes them on.
#pragma once

#include <string>

#include "platform/ui/types.h"
#include "platform/ui/window.h"

namespace client {

class CListViewDUI;

// Control id of the editor.
constexpr UINT ID_LIST_EDITOR = 10000;

class CUIListEdit : private ui::message_handler {
 public:
  explicit CUIListEdit(CListViewDUI* list) : m_list(list) {}
  CUIListEdit(const CUIListEdit&) = delete;
  CUIListEdit& operator=(const CUIListEdit&) = delete;
  ~CUIListEdit() override;

  ui::HWND hwnd() const { return m_hwnd; }
  // A hidden child edit with an empty rectangle; centred text for the
  // thumbnail grid.
  bool CreateEditor(bool centred, ui::HWND parent);
  // Moves the editor over `rect` (host coordinates), fills it with item
  // `index`'s name, shows and focuses it with the name before its last "."
  // selected.
  void ShowAt(const ui::RECT* rect, int index);
  // Destroys the editor window when it exists (its text is offered to the
  // owner first); edited index -1.
  void Close();
  // Closes the editor without offering its text to anyone.
  void Cancel();
  // Moves a shown editor over `rect` (host coordinates), keeping its text.
  void MoveTo(const ui::RECT* rect);

  int m_index = -1;
  CListViewDUI* m_list;

 private:
  ui::LRESULT handle_message(ui::HWND hwnd, UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;
  ui::LRESULT Default(ui::HWND hwnd, UINT msg, ui::WPARAM wp, ui::LPARAM lp);
  void OnKillFocus();
  void OnPaint();

  ui::HWND m_hwnd = nullptr;
  ui::message_handler* m_control = nullptr;  // the edit control's own handler
};

}  // namespace client
