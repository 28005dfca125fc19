// The picture viewer: a maximised modal window over a dimmed copy of the
// screen that shows one picture of the shown folder, steps to the previous
// and next pictures (arrows, keys, wheel, clicks) and offers download,
// delete and close. It first shows the list's small image and replaces it
// with the large thumbnail when that arrives (WM_PREVIEW_IMAGE), and asks
// for the large thumbnails of the next pictures ahead of time.
//
// Everything it needs of the main window comes through preview_services.
// UI thread only; images arrive by messages.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/kit/gdi_obj.h"
#include "client/kit/kelto_buttons.h"
#include "platform/ui/controls.h"
#include "platform/ui/dc.h"
#include "platform/ui/window.h"

namespace client {

// Sent by the main window when a ".xl" thumbnail arrived: a heap
// std::u16string* (the cloud path) / a heap CGdiObj* or 0; the viewer frees
// both.
constexpr UINT WM_PREVIEW_IMAGE = 11041;

struct large_thumbnail {
  CGdiObj* list_image = nullptr;  // the list's image of the picture; not owned
  std::u16string file;            // the large thumbnail's file (named by content); empty: none
  std::u16string hash;            // the content hash
};

struct preview_services {
  // The main window's GetLargeThumbnail: the list's image and the large
  // file of the picture; with `request` it also asks for the large one.
  std::function<large_thumbnail(const std::u16string& path, bool request)> get_large_thumbnail;
  // The picture after / before the given one in the shown folder; empty: none.
  std::function<std::u16string(const std::u16string& path)> next_image;
  std::function<std::u16string(const std::u16string& path)> prev_image;
  std::function<void(const std::u16string& path)> download;
  // The question box (string 110 and the file name); true on OK.
  std::function<bool(const std::u16string& name)> confirm_delete;
  std::function<bool(const std::u16string& path)> delete_file;
};

// The picture box of a client area of w x h.
ui::RECT PreviewPictureBox(int width, int height);
// Where an image of img_w x img_h goes: a small image 100 wide (and less
// high) or 100 high (and less wide) is first scaled up to the box's width or
// height; then anything too large is scaled down to fit the box keeping its
// proportions; centred in the client area.
ui::RECT PreviewImageRect(const ui::RECT& box, const ui::RECT& client, int img_w, int img_h, bool small);

class CPreViewDlg : public ui::window_base, public IKeltoButtonMsg {
 public:
  static constexpr UINT ID_DOWNLOAD = 1011;
  static constexpr UINT ID_DELETE = 1006;
  static constexpr UINT ID_CLOSE = 1000;
  static constexpr ui::UINT_PTR TIMER_GIF = 1;
  static constexpr ui::UINT_PTR TIMER_TIP = 10;
  static constexpr ui::UINT_PTR TIMER_LOAD = 30;
  static constexpr ui::UINT_PTR TIMER_PENDING = 100;

  CPreViewDlg(const std::u16string& path, CGdiObj* current, ui::HWND parent, preview_services services);
  ~CPreViewDlg() override;

  // Modal: runs until closed; answers the dialog's result.
  int DoModal();
  // Creates the window without the modal loop (tests drive it themselves).
  bool Create();

  void OnPreviewImage(const std::u16string& path, std::unique_ptr<CGdiObj> image);
  void OnFileDeleted(const std::u16string& path);
  bool ShowPrevImage();
  bool ShowNextImage();
  void PreloadNeighbours(bool next, int count);
  void OnCommand(UINT id);

  // IKeltoButtonMsg
  void InvalidateRect(const ui::RECT* rect) override;

  // State for the main window and tests.
  const std::u16string& shown_path() const { return m_shownPath; }
  const std::u16string& pending_path() const { return m_pendingPath; }
  const std::u16string& tip() const { return m_tip; }
  bool no_more_pictures() const { return m_noMore; }
  CGdiObj* large_image() const { return m_large.get(); }
  CGdiObj* small_image() const { return m_small; }
  const ui::RECT& picture_box() const { return m_box; }
  bool left_hover() const { return m_leftHover; }
  CKeltoButtons& buttons() { return m_buttons; }
  const std::map<std::u16string, std::pair<std::u16string, std::u16string>>& large_table() const { return m_table; }
  // The picture as it is drawn now (where the image goes; empty with none).
  ui::RECT ImageRect() const;
  void Paint(ui::dc* dc);

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  bool PreTranslate(ui::MSG& m);
  void OnInitDialog();
  void OnTimer(ui::UINT_PTR id);
  void OnPendingTick();
  void ShowTip(const std::u16string& text);
  void EndTip();
  void StartAnimation();
  void StopAnimation();
  void RepaintBox();
  void UpdateArrow(ui::POINT pt);
  void RequestLarge(const std::u16string& path);
  std::u16string HashOf(const std::u16string& path) const;
  void Close();

  preview_services m_services;
  ui::HWND m_parent;
  std::u16string m_pendingPath;
  std::u16string m_shownPath;
  std::u16string m_lastDeleted;
  std::vector<std::u16string> m_next;
  std::vector<std::u16string> m_prev;
  // path -> (large file, content hash)
  std::map<std::u16string, std::pair<std::u16string, std::u16string>> m_table;
  CGdiObj* m_small = nullptr;
  std::unique_ptr<CGdiObj> m_large;
  CGifAnimation m_gif;
  bool m_animating = false;
  std::unique_ptr<CGdiObj> m_arrows[4];  // left, left hover, right, right hover
  ui::RECT m_leftArrow{};
  ui::RECT m_rightArrow{};
  bool m_leftHover = false;
  std::unique_ptr<ui::bitmap> m_capture;
  ui::RECT m_box{};
  std::u16string m_tip;
  ui::RECT m_tipRect{};
  bool m_noMore = false;
  CKeltoButtons m_buttons;
  ui::tooltip m_toolTip;
  std::vector<std::unique_ptr<CGdiObj>> m_buttonImages;
  int m_hook = 0;
  ui::font_ptr m_font;
};

}  // namespace client
