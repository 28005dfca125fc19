// The settings dialog: four tabs (general: start at sign-in and the places
// entry; network: upload and download limits on sliders; download folder;
// cache folder with its statistics and cleaning). The main window hands in
// the current values and reads them back after OK; the dialog applies the
// two shell switches itself.
//
// UI thread; counting and cleaning run on a worker (setting_cache.h) that
// posts WM_CACHE_STATS to the dialog.
#pragma once

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/kit/button_classes.h"
#include "client/kit/gdi_obj.h"
#include "client/kit/kelto_buttons.h"
#include "client/transfer/setting_cache.h"
#include "client/views/small_widgets.h"
#include "client/views/url_edit.h"
#include "platform/ui/window.h"

namespace client {

struct SettingValues {
  std::u16string cache_folder;
  std::u16string download_folder;
  std::u16string upload_limit;    // kb/s as decimal text; empty: no limit
  std::u16string download_limit;
};

// The limit a slider position (1..100) stands for: 100 none (empty), 99
// "2048", else trunc(p * 1998 / 100 + 50).
std::u16string SpeedLimitText(int pos);
// The slider position a stored limit opens at (empty: 100).
int SliderPosFromLimit(const std::u16string& limit);

// What choosing `chosen` as the download (tab 2) or cache (tab 3) folder
// gives: 0 taken, -1 unchanged (nothing to do), else the string id of the
// refusal (1117 too long, 1101 not a readable, writable folder, 1105 the
// other folder).
int CheckFolderChoice(const std::u16string& chosen, const std::u16string& current, const std::u16string& other);

class CSettingDlg : public ui::window_base, public IKeltoButtonMsg {
 public:
  static constexpr UINT IDD = 154;
  static constexpr int kWidth = 519;
  static constexpr int kHeight = 334;
  static constexpr UINT WM_CACHE_STATS = 10005;  // count / bytes
  static constexpr UINT ID_AUTOSTART = 1501;
  static constexpr UINT ID_EXPLORER_ENTRY = 1502;
  static constexpr UINT ID_DOWNLOAD_EDIT = 1507;
  static constexpr UINT ID_CACHE_EDIT = 1508;
  static constexpr UINT ID_CHANGE_FOLDER = 1511;
  static constexpr UINT ID_CACHE_STATUS = 1512;
  static constexpr UINT ID_CLEAN = 1513;
  static constexpr UINT ID_UPLOAD_LABEL = 1514;
  static constexpr UINT ID_DOWNLOAD_LABEL = 1515;
  static constexpr UINT ID_CLOSE = 1000;
  static constexpr UINT ID_FIRST_TAB = 10000;
  static constexpr ui::UINT_PTR TIMER_INDICATOR = 1;
  static constexpr uint64_t kIndicatorAbove = 52428800;  // 50 MiB

  explicit CSettingDlg(const SettingValues& values);
  ~CSettingDlg() override;

  // Modal over `parent`: IDOK or IDCANCEL; after IDOK values() holds the
  // four values.
  int DoModal(ui::HWND parent);
  // The window without the modal loop (tests and the gallery drive it).
  bool Create(ui::HWND parent);

  const SettingValues& values() const { return m_values; }
  // Copies cleaning leaves alone (UTF-8 local paths): opened from the cache
  // and perhaps edited, not uploaded yet.
  void SetSparedCopies(std::set<std::string> paths) { m_spared = std::move(paths); }
  // The folder chooser; tests replace it.
  std::function<std::u16string(const std::u16string& initial)> m_browse;

  void ShowTab(int tab);
  int current_tab() const { return m_tab; }
  void OnChooseFolder();
  void OnClean();
  void OnOK();
  void OnCacheStats(int64_t count, uint64_t bytes);
  // Slider `which` (0 upload, 1 download) at position `pos` (1..100).
  void SetSliderPos(int which, int pos);
  int SliderPos(int which) const;
  CSliderBar* slider(int which) const { return m_sliders[static_cast<size_t>(which)].get(); }

  bool autostart_checked() const;
  bool explorer_checked() const;
  void SetCheck(UINT id, bool ticked);
  const std::u16string& status_text() const { return m_statusText; }
  bool indicator_running() const { return m_indicatorOn; }
  bool cleaning() const { return m_cleaning.Running(); }
  bool counting() const { return m_counting.Running(); }
  CKeltoButtons& buttons() { return m_buttons; }
  CKeltoButtons& tabs() { return m_tabs; }

  // IKeltoButtonMsg
  void InvalidateRect(const ui::RECT* rect) override;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  struct label_record {
    UINT id = 0;
    std::u16string text;
    bool boxed = false;
    ui::RECT rect{};
  };
  bool OnInitDialog();
  void OnPaint();
  void Paint(ui::dc& mem, const ui::RECT& client);
  void OnCommand(UINT id);
  void OnLButtonDown(ui::POINT pt);
  void OnMouseMove(ui::POINT pt);
  void OnLButtonUp();
  void OnTimer(ui::UINT_PTR id);
  void StartCounting();
  void PlaceSlider(int which);
  ui::RECT ValueBox(int which) const;
  void Warn(uint32_t string_id);
  void EndDialog(int result);

  SettingValues m_values;
  std::set<std::string> m_spared;
  int m_tab = 0;
  std::array<std::vector<label_record>, 4> m_labels;
  CKeltoButtons m_tabs;
  CKeltoButtons m_buttons;
  CCheckBoxButton* m_autostart = nullptr;
  CCheckBoxButton* m_explorer = nullptr;
  CKeltoText* m_clean = nullptr;
  std::array<std::unique_ptr<CSliderBar>, 2> m_sliders;
  std::array<int, 2> m_pos{100, 100};
  CUrlEdit m_downloadEdit;
  CUrlEdit m_cacheEdit;
  ui::font_ptr m_editFont;
  ui::font_ptr m_titleFont;
  int64_t m_cacheCount = 0;
  uint64_t m_cacheBytes = 0;
  bool m_countingResult = true;
  std::u16string m_statusText;
  cache_worker m_counting;
  cache_worker m_cleaning;
  CGifAnimation m_indicator;
  ui::RECT m_indicatorRect{};
  bool m_indicatorOn = false;
  std::vector<std::unique_ptr<CGdiObj>> m_images;
  int m_hook = 0;
  bool m_modal = false;
};

}  // namespace client
