// The main window's address bar: a windowless pane that shows the listed
// cloud folder as a breadcrumb (folder icon, arrow, the disk's root segment
// and one segment per path component) or, during a search, a caption with the
// keyword. Components that do not fit collapse behind an inert "..." segment.
//
// The main window relays its mouse messages, paints the pane and receives a
// segment click as a posted WM_ADDRESSBAR_CLICK (wParam the segment, lParam
// the container); it turns the segment into a folder with GetButtonPath,
// which compares the pointer only, so a click queued before a rebuild is
// harmless.
//
// Cloud paths here are relative to the root with "\" separators, or "." for
// the root. UI thread of the main window only.
#pragma once

#include <memory>
#include <string>

#include "client/kit/gdi_obj.h"
#include "client/kit/kelto_buttons.h"
#include "client/kit/window_bases.h"
#include "platform/ui/controls.h"
#include "platform/ui/dc.h"
#include "platform/ui/image.h"

namespace client {

// A breadcrumb segment: text, hover background and arrow. Command id 0.
class CAddressBarButton : public CKeltoButton {
 public:
  // The pictures are the bar's; the hover background may be null.
  CAddressBarButton(const ui::RECT& rect, const std::u16string& text, UINT flags, CGdiObj* arrow,
                    CGdiObj* hover_background);
  void Draw(ui::dc* dc, int state) override;

  CGdiObj* arrow = nullptr;
  CGdiObj* hover_background = nullptr;
};

class CAddressWnd : public CPaneWnd {
 public:
  explicit CAddressWnd(ui::HWND main_window);
  ~CAddressWnd() override;

  void Create(const ui::RECT* rect) override;
  void Draw(ui::dc* dc, const ui::RECT* clip) override;
  bool RelayEvent(ui::MSG* msg) override;
  void SetRect(const ui::RECT* rect) override;
  void OnCommand(UINT /*id*/) override {}
  void Update() override {}

  void SetPath(const std::u16string& path);
  std::u16string GetCurrentPath() const;
  // Empty when the segment is not one of the bar's.
  std::u16string GetButtonPath(const CKeltoButton* segment) const;
  void SetCaptionText(const std::u16string& keyword, const std::u16string& search_folder);
  // The whole box; the main window calls it from its painting.
  void Paint(ui::dc* dc, const ui::RECT* clip);

  const std::u16string& stored_path() const { return stored_path_; }
  int segment_count() const { return segment_count_; }
  bool collapsed() const { return buttons.GetCount() > 1 && buttons.GetAt(1) == overflow_; }
  CAddressBarButton* overflow_button() const { return overflow_; }
  const ui::tooltip& tooltip() const { return tooltip_; }

  // Read and cleared by the main window when it leaves the search.
  bool caption_mode = false;
  std::u16string keyword;
  std::u16string search_folder;

 private:
  void CollapseOverflow(ui::dc& measure);
  void RemoveTools(size_t down_to);

  ui::HWND main_;
  std::u16string stored_path_;
  int segment_count_ = 0;
  ui::image_ptr folder_icon_;
  std::unique_ptr<CGdiObj> arrow_;
  std::unique_ptr<CGdiObj> hover_;
  CAddressBarButton* overflow_ = nullptr;  // owned; in the container only while collapsed
  ui::tooltip tooltip_;
  bool tooltip_created_ = false;
};

}  // namespace client
