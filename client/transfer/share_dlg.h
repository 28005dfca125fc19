// The share dialog: creates, copies and cancels the public link of one cloud
// file or folder. Sharing a folder makes every file in it public; the dialog
// then copies the links of all its files at once, by name or by time.
//
// The main window opens it modally for the selected item, keeps a pointer
// to it while it runs and forwards the logic's share results to it
// (OnShareResult). It ends with 40403 when its last result said the item
// no longer exists, so that the main window lists the folder afresh.
//
// Links go to the clipboard as UTF-8 text. What it needs of the main window
// comes through share_services. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/base/client_records.h"
#include "client/kit/gdi_obj.h"
#include "client/kit/kelto_buttons.h"
#include "client/views/url_edit.h"
#include "platform/ui/dc.h"
#include "platform/ui/window.h"

namespace client {

struct ShareResultMsg;

constexpr UINT IDD_SHARE = 147;
constexpr int32_t SHARE_ITEM_GONE = 40403;

// Commands of the dialog.
constexpr UINT ID_SHARE_COPY = 1006;
constexpr UINT ID_SHARE_CLOSE = 1007;
constexpr UINT ID_SHARE_CREATE = 1008;
constexpr UINT ID_SHARE_CANCEL = 1009;
constexpr UINT ID_SHARE_COPY_ALL = 1012;
constexpr UINT ID_SHARE_SORT = 1013;
constexpr UINT ID_SHARE_WHY = 1014;
constexpr UINT ID_SHARE_LINK_EDIT = 1017;
constexpr UINT ID_SHARE_DETAIL_SHORT = 1019;
constexpr UINT ID_SHARE_DETAIL_LONG = 1020;
constexpr UINT ID_SHARE_DETAIL = 1021;
constexpr UINT ID_SHARE_SORT_NAME = 32827;
constexpr UINT ID_SHARE_SORT_TIME = 32828;

constexpr int SHARE_SORT_NAME = 0;
constexpr int SHARE_SORT_TIME = 1;

struct share_services {
  // A new id of the main window's request counter.
  std::function<uint64_t()> next_request_id;
  // The main window's synchronous cached listing of a folder.
  std::function<bool(const std::u16string& folder, std::vector<FileEntry>& out)> list_folder;
};

// The text of all links of a shared folder: the header (string 1045 with
// the folder's path), the folder's own line, then one line per file (not
// folders) in the order; in time order a "---<date>---" line precedes each
// new date. Lines end with CRLF, except the last. No files: empty.
std::u16string ShareLinksText(const std::u16string& folder_path, const std::u16string& folder_link,
                              const std::vector<FileEntry>& entries, int sort_mode);

// A text button: its caption, one line centred vertically, in the colour of
// its state, underlined when asked.
class CButtonText : public CKeltoButton {
 public:
  CButtonText(const std::u16string& caption, const ui::RECT& rect, UINT command_id = 1009, bool underline = true);
  void Draw(ui::dc* dc, int state) override;

  bool underline = true;
  ui::COLORREF normal_color = ui::RGB(0, 102, 204);
  ui::COLORREF hover_color = ui::RGB(0, 136, 255);
  ui::COLORREF pressed_color = ui::RGB(0, 82, 163);

 private:
  ui::font_ptr m_underlineBase;
  ui::font_ptr m_underlineFont;
};

class CShareDlg : public ui::window_base, public IKeltoButtonMsg {
 public:
  // `in_public_folder`: the item lies in a public folder and is shared;
  // `public_folder`: the shown folder is public (its items' links cannot
  // be cancelled one by one).
  CShareDlg(const std::u16string& link, bool folder, const std::u16string& path, bool in_public_folder,
            bool may_share, bool public_folder, ui::HWND parent, share_services services);
  ~CShareDlg() override;

  // Runs modally; IDOK or IDCANCEL, or SHARE_ITEM_GONE.
  int DoModal();
  // Creates the window without the modal loop (tests drive it).
  bool Create();

  void OnShareResult(const ShareResultMsg& msg);
  void OnCommand(UINT id);

  // IKeltoButtonMsg
  void InvalidateRect(const ui::RECT* rect) override;

  int page() const { return m_page; }
  bool busy() const { return m_busy; }
  int32_t last_error() const { return m_lastError; }
  const std::u16string& status() const { return m_status; }
  const std::u16string& link() const { return m_link; }
  int sort_mode() const { return m_sortMode; }
  void set_sort_mode(int mode) { m_sortMode = mode; }
  const std::vector<FileEntry>& file_links() const { return m_files; }
  // The link page's edit; null on the other page.
  CUrlEdit* link_edit() const { return m_edit.get(); }
  // The set of the shown page, and the one every page has.
  CKeltoButtons& page_buttons() { return m_page == 0 ? m_page0 : m_page1; }
  CKeltoButtons& common_buttons() { return m_common; }
  // A visible button of that command on the shown page.
  CKeltoButton* VisibleButton(UINT id);
  void Paint(ui::dc* dc);

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  bool PreTranslate(ui::MSG& m);
  void OnInitDialog();
  void ShowPage(int page);
  void SetStatus(uint32_t string_id);
  void ShowCopyStatus(bool ok);
  void OnCreate();
  void OnCancelShare();
  void OnCopyLink();
  void OnCopyAll();
  void OnSortMenu();
  void OnWhy();
  void ToggleDetail();
  void Repaint();
  std::unique_ptr<CGdiObj>& Image(const char16_t* path);

  std::u16string m_path;
  bool m_folder;
  std::u16string m_link;
  int m_page = 0;
  bool m_mayShare;
  bool m_inPublicFolder;
  bool m_publicFolder;
  bool m_busy = false;
  int64_t m_requestId = -1;
  int32_t m_lastError = 0;
  std::u16string m_status;
  std::vector<FileEntry> m_files;
  int m_sortMode = SHARE_SORT_NAME;
  bool m_detail = false;
  ui::HWND m_parent;
  share_services m_services;
  CKeltoButtons m_common;
  CKeltoButtons m_page0;
  CKeltoButtons m_page1;
  std::unique_ptr<CUrlEdit> m_edit;
  std::vector<std::pair<std::u16string, std::unique_ptr<CGdiObj>>> m_images;
  ui::font_ptr m_bold;
  int m_hook = 0;
  bool m_modal = false;
};

}  // namespace client
