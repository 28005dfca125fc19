// The transfer pane in a window of its own: the host the main window will
// be for it (painting, commands, mouse routing), used by the pane gallery
// program and the pane's tests. The gallery fills it with sample records of
// every state and sample finished rows.
//
// UI thread only; pictures come from the skin folder beside the program.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/transfer/right_part_wnd.h"
#include "platform/ui/window.h"

namespace pane_gallery {

struct gallery_layout {
  ui::POINT origin{40, 40};  // screen position of the window
  ui::SIZE window{560, 520};
};
inline constexpr gallery_layout kLayout{};

// Hosts the pane over its whole client area: paints it, hands it the
// window's messages first and its commands.
class pane_window : public ui::window_base {
 public:
  // `parts.owner` is this window.
  pane_window(const ui::RECT& screen_rect, client::right_part_parts parts, bool quit_on_close);
  ~pane_window() override;

  client::CRightPartWnd& pane() { return *pane_; }
  // Every pending message handled, then the window painted now.
  void Settle();

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  std::unique_ptr<client::CRightPartWnd> pane_;
  bool quit_on_close_ = false;
  int hook_ = 0;
};

// The gallery's owner side: keeps the sample records (the hub's part) and
// applies the pane's requests to them as the main window would.
class sample_owner : public client::IMainFrameMsg {
 public:
  sample_owner();
  void CancelTaskByPath(const std::u16string& path, int kind) override;
  void OnTaskRequeued(client::TaskRecord* record) override;
  void OnTaskPaused(client::TaskRecord* record) override;
  void OnTaskResumed(client::TaskRecord* record) override;
  void StopFolderDownloads() override {}
  void LocateInCloudFolder(const std::u16string&) override {}

  // Rows of every state in the running list, finished rows in the other;
  // speeds fed on a fixed clock, so a screenshot compares.
  void Fill(client::CRightPartWnd& pane);
  client::CSpeedTracker& speeds() { return speeds_; }

 private:
  uint32_t tick_ = 1000;
  client::CSpeedTracker speeds_;
  client::CRightPartWnd* pane_ = nullptr;
  std::vector<std::unique_ptr<client::TaskRecord>> records_;
};

// Puts the headless pointer over running row `index`, then on its state
// button.
void hover_row_button(pane_window& window, int index);

// What the window shows, drawn headless, as a PNG.
bool write_headless_screenshot(pane_window& window, const std::filesystem::path& png);

}  // namespace pane_gallery
