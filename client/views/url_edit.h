// A text box whose text can be selected and copied but never typed into:
// the about popups' reports (multi-line, scrolling) and the links and folders
// of the share and settings dialogs (one line). The creator chooses which.
//
// It is the layer's edit control with its messages passed through this
// object first (a subclass): a double click selects everything, Ctrl+C and
// the one-item context menu copy, every other key and typed character is
// dropped. UI thread only; the object must outlive its window or destroy it.
#pragma once

#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/window.h"

namespace client {

class CUrlEdit : public ui::message_handler {
 public:
  // The two looks: a scrolling report, or one line for a link or a folder.
  static constexpr DWORD kMultiLine = ui::ES_MULTILINE | ui::ES_READONLY | ui::WS_VSCROLL;
  static constexpr DWORD kSingleLine = ui::ES_AUTOHSCROLL | ui::ES_READONLY;

  CUrlEdit() = default;
  CUrlEdit(const CUrlEdit&) = delete;
  CUrlEdit& operator=(const CUrlEdit&) = delete;
  ~CUrlEdit() override;

  // A visible child edit of `parent` with `style` (one of the looks above,
  // plus any further ES_* or WS_* bits); nullptr on failure.
  ui::HWND Create(DWORD style, const ui::RECT& rect, ui::HWND parent, UINT id);
  ui::HWND hwnd() const { return hwnd_; }

  ui::LRESULT handle_message(ui::HWND hwnd, UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  void OnContextMenu(ui::POINT screen);
  ui::LRESULT Pass(UINT msg, ui::WPARAM wp, ui::LPARAM lp);

  ui::HWND hwnd_ = nullptr;
  ui::message_handler* edit_ = nullptr;  // the control's own handler
};

}  // namespace client
