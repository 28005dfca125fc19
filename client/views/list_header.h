// The column header of the file list's details mode: one kit button per
// column side by side, resized by dragging a column's edge, reporting a
// click on a column as WM_COMMAND 50000 + the column's position at creation
// to the list's owner window (the owner sorts by it).
//
// UI thread only. The header owns its buttons; the details mode owns the
// header.
#pragma once

#include <cstdint>
#include <string>

#include "client/kit/kelto_buttons.h"
#include "platform/ui/dc.h"
#include "platform/ui/types.h"
#include "platform/ui/window.h"

namespace client {

class CLVDUIListItems;
class CLVHeader;

// Command of the column created at position c.
constexpr UINT ID_LIST_COLUMN_FIRST = 50000;

// What a header places and paints; one table.
struct header_geometry {
  static constexpr int kHeight = 28;
  static constexpr int kTitleInset = 10;       // each side of a title
  static constexpr int kFirstTitleExtra = 10;  // the first column's title, further right
  static constexpr int kGrip = 3;              // pixels either side of an edge that grab it
  static constexpr int kMinColumn = 30;        // narrower is refused
  static constexpr ui::COLORREF kLine = ui::RGB(242, 242, 242);
  static constexpr ui::COLORREF kSeparator = ui::RGB(222, 222, 222);
  static constexpr ui::COLORREF kTitle = ui::RGB(180, 180, 180);
  // Hover: top half, bottom half, bottom line.
  static constexpr ui::COLORREF kHoverTop = ui::RGB(242, 246, 249);
  static constexpr ui::COLORREF kHoverMid = ui::RGB(252, 252, 252);
  static constexpr ui::COLORREF kHoverLow = ui::RGB(245, 248, 250);
  static constexpr ui::COLORREF kHoverLine = ui::RGB(212, 217, 219);
  // Pressed: gradient, bottom line, the two top lines.
  static constexpr ui::COLORREF kPressedTop = ui::RGB(246, 246, 246);
  static constexpr ui::COLORREF kPressedBottom = ui::RGB(242, 242, 242);
  static constexpr ui::COLORREF kPressedLine = ui::RGB(193, 197, 200);
  static constexpr ui::COLORREF kPressedTopLines = ui::RGB(217, 217, 217);
};

class CLVHeaderButton : public CKeltoButton {
 public:
  CLVHeaderButton(const ui::RECT& rect, const std::u16string& title, CLVHeader* header, UINT id);
  void Draw(ui::dc* dc, int state) override;

 protected:
  virtual int TitleLeftInset() const { return header_geometry::kTitleInset; }

 private:
  CLVHeader* header_;
};

class CLVFirstButton : public CLVHeaderButton {
 public:
  using CLVHeaderButton::CLVHeaderButton;

 protected:
  int TitleLeftInset() const override { return header_geometry::kTitleInset + header_geometry::kFirstTitleExtra; }
};

// A column edge under the mouse.
struct header_divider {
  int column = -1;  // -1: none
  int edge = 1;     // 0: the column's right edge, 1: its left edge
  friend bool operator==(const header_divider&, const header_divider&) = default;
};

class CLVHeader : public IKeltoButtonMsg {
 public:
  explicit CLVHeader(CLVDUIListItems* items);
  CLVHeader(const CLVHeader&) = delete;
  CLVHeader& operator=(const CLVHeader&) = delete;
  virtual ~CLVHeader() = default;

  void InvalidateRect(const ui::RECT* rect) override;

  // Owner window of the buttons (capture and commands).
  void SetOwner(ui::HWND owner);
  // Appends a column `width` wide after the last; answers its index.
  int AddColumn(const std::u16string& title, int width);
  // Removes column c (not 0) and closes the gap; the rest keep their ids.
  bool RemoveColumn(int c);
  int GetColumnCount() const { return buttons_.GetCount(); }
  ui::RECT GetColumnRect(int c) { return *buttons_.GetButtonRect(c); }
  // Right edge of the last column minus left edge of the first.
  int GetTotalWidth() const;
  void SetFirstColumnWidth(int width);
  void SetRect(const ui::RECT* rect, bool force);
  const ui::RECT& GetRect() const { return rect_; }
  // Every column moves left by dx.
  void ScrollColumns(int dx);

  header_divider DividerFromPoint(ui::POINT pt) const;
  bool OnLButtonDown(ui::POINT pt);
  bool OnMouseMove(ui::POINT pt);
  bool OnLButtonUp(ui::POINT pt);
  void Draw(ui::dc* dc, const ui::RECT* clip);
  // Fits the horizontal scroll bar to the columns.
  void UpdateHScroll();

  bool resizing() const { return resizing_; }
  const header_divider& divider() const { return divider_; }
  const ui::cursor& resize_cursor() const { return resize_cursor_; }
  CKeltoButtons& buttons() { return buttons_; }

 private:
  CKeltoButtons buttons_;
  ui::RECT rect_{};
  header_divider divider_;
  int height_ = header_geometry::kHeight;
  ui::POINT last_drag_{};
  bool resizing_ = false;
  ui::cursor resize_cursor_;
  CLVDUIListItems* items_;
};

}  // namespace client
