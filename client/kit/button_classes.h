// The drawn kit buttons that windows put into their containers: image
// buttons (one picture per state, a split button with an arrow part, icon and
// caption over three-slice backgrounds), strip and map buttons (frames cut
// from one picture), text links, check boxes, and the main window's
// transfer-list toggle and space bar.
//
// UI thread only. Pictures a button does not own (documented per class) must
// outlive it; the container's image sets are the usual owner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/kit/gdi_obj.h"
#include "client/kit/kelto_buttons.h"
#include "platform/ui/dc.h"

namespace client {

// Images one per state (not owned) and a centred caption.
class CImageButton : public CKeltoButton {
 public:
  // Fires on release whatever `flags` says; a normal image fixes the size.
  CImageButton(const ui::RECT& rect, const std::u16string& text, UINT command_id, UINT flags, CGdiObj* normal,
               CGdiObj* hover, CGdiObj* pressed, CGdiObj* disabled);
  void Draw(ui::dc* dc, int state) override;
  void SetImages(CGdiObj* normal, CGdiObj* hover, CGdiObj* pressed, CGdiObj* disabled);

  CGdiObj* normal_image = nullptr;
  CGdiObj* pressed_image = nullptr;
  CGdiObj* hover_image = nullptr;
  CGdiObj* disabled_image = nullptr;

 protected:
  void DrawStateImage(ui::dc* dc, int state);
  void DrawCaption(ui::dc* dc, const ui::RECT& caption);
};

// An image button whose arrow part reports a second command on release.
class C2CmdImageButton : public CImageButton {
 public:
  static constexpr int ARROW_RIGHT = 0;
  static constexpr int ARROW_DOWN = 1;
  C2CmdImageButton(const std::u16string& text, UINT command_id, UINT second_command_id, UINT flags,
                   ui::COLORREF arrow_color, int arrow_style, CGdiObj* normal, CGdiObj* hover, CGdiObj* pressed,
                   CGdiObj* disabled, const ui::RECT& rect, const ui::RECT& arrow_part);
  void Draw(ui::dc* dc, int state) override;
  // The command a release at `pt` reports.
  UINT CommandAt(ui::POINT pt) const;

  UINT second_command_id = 0;
  ui::RECT arrow_part{};
  ui::COLORREF arrow_color = 0;
  int arrow_style = ARROW_RIGHT;
};

// A left icon and a caption over three-slice hover and pressed backgrounds.
class CImageButton2 : public CKeltoButton {
 public:
  // Icons are skin paths (empty: none); the backgrounds are not owned.
  CImageButton2(UINT flags, const std::u16string& text, const ui::RECT& rect, UINT command_id,
                const std::u16string& normal_icon, const std::u16string& hover_icon,
                const std::u16string& pressed_icon, const std::u16string& disabled_icon, bool owner,
                CGdiObj* hover_background, CGdiObj* pressed_background);
  void Draw(ui::dc* dc, int state) override;

  CGdiObj* normal_icon() const { return normal_icon_.get(); }
  CGdiObj* pressed_icon() const { return pressed_icon_.get(); }
  CGdiObj* hover_icon() const { return hover_icon_.get(); }
  CGdiObj* disabled_icon() const { return disabled_icon_.get(); }
  CGdiObj* hover_background = nullptr;
  CGdiObj* pressed_background = nullptr;
  bool owner = false;

 private:
  // The button loads its icons itself, so it always frees them.
  std::unique_ptr<CGdiObj> normal_icon_, pressed_icon_, hover_icon_, disabled_icon_;
};

// One picture cut into equal frames, one frame per state. Owns the picture.
class CKeltoButton1ImageHaveIndex : public CKeltoButton {
 public:
  // A stacked strip from a file (null: no picture); normal and disabled frame 0.
  CKeltoButton1ImageHaveIndex(const ui::RECT& rect, UINT flags, const char16_t* path, int pressed_frame,
                              int hover_frame, int frame_count, const std::u16string& text, UINT command_id);
  // A strip decoded from bytes; flags 5, disabled frame 0.
  CKeltoButton1ImageHaveIndex(const ui::RECT& rect, const uint8_t* bytes, size_t length, int normal_frame,
                              int pressed_frame, int hover_frame, int frame_count, bool horizontal,
                              const std::u16string& text, UINT command_id);
  // A stacked strip already loaded (a skin picture), as the file form.
  CKeltoButton1ImageHaveIndex(const ui::RECT& rect, UINT flags, std::unique_ptr<CGdiObj> strip, int pressed_frame,
                              int hover_frame, int frame_count, const std::u16string& text, UINT command_id);
  void Draw(ui::dc* dc, int state) override;
  // The strip rule into any rectangle (also used by buttons that embed strips).
  void DrawFrame(ui::dc* dc, int state, const ui::RECT& dst);
  CGdiObj* strip() const { return strip_.get(); }
  // The source part of frame `index`.
  ui::RECT FrameRect(int index) const;

  int frame_count = 1;
  bool horizontal = false;
  int frame_width = 0;
  int frame_height = 0;
  int normal_frame = 0;
  int hover_frame = 0;
  int pressed_frame = 0;
  int disabled_frame = 0;

 private:
  void SetStacked(int count);
  std::unique_ptr<CGdiObj> strip_;
};

// A cell of a 5 x 3 map shared by several buttons: column = kind, row = state.
class CKeltoButton1ImageMap : public CKeltoButton {
 public:
  // The map is deleted by the button whose owner flag is set.
  CKeltoButton1ImageMap(const ui::RECT& rect, UINT flags, CGdiObj* image_map, int column,
                        const std::u16string& text, UINT command_id, bool owner);
  ~CKeltoButton1ImageMap() override;
  void Draw(ui::dc* dc, int state) override;

  int column = 0;
  int cell_width = 0;
  int cell_height = 0;
  int normal_row = 0;
  int hover_row = 1;
  int pressed_row = 2;
  int disabled_row = 0;
  bool owner = false;
  CGdiObj* image_map = nullptr;
};

// A text link with a colour per state.
class CKeltoText : public CKeltoButton {
 public:
  static constexpr int ALIGN_LEFT = 0;
  static constexpr int ALIGN_RIGHT = 1;
  static constexpr int ALIGN_CENTER = 2;
  CKeltoText(const ui::RECT& rect, const std::u16string& text, UINT command_id, UINT flags, bool underline,
             ui::COLORREF normal, ui::COLORREF hover, ui::COLORREF pressed, ui::COLORREF disabled);
  void Draw(ui::dc* dc, int state) override;

  bool underline = false;
  ui::COLORREF normal_color = 0;
  ui::COLORREF hover_color = 0;
  ui::COLORREF pressed_color = 0;
  ui::COLORREF disabled_color = 0;
  int alignment = ALIGN_LEFT;
};

// A text link in its own font (not owned); without one it draws nothing.
class CSelfFontTextBtn : public CKeltoText {
 public:
  CSelfFontTextBtn(const ui::RECT& rect, const std::u16string& text, UINT command_id, UINT flags,
                   bool underline, ui::COLORREF normal, ui::COLORREF hover, ui::COLORREF pressed,
                   ui::COLORREF disabled, ui::font_ptr own_font);
  void Draw(ui::dc* dc, int state) override;

  ui::font_ptr own_font;
};

// A check box drawn from a strip resource of the program; the container
// toggles it at a reported release.
class CCheckBoxButton : public CKeltoButton {
 public:
  // `resource`: the strip's name ("143"), a "BITMAP" or else "PNG" resource.
  // Frames in the order normal, hover, pressed, disabled.
  CCheckBoxButton(const std::u16string& text, const ui::RECT& rect, UINT command_id, bool ticked,
                  const std::string& resource, bool horizontal, int frame_count, const std::array<int, 4>& ticked_frames,
                  const std::array<int, 4>& unticked_frames);
  ~CCheckBoxButton() override;
  void Draw(ui::dc* dc, int state) override;

  bool ticked = false;
  std::array<int, 4> ticked_frames{};
  std::array<int, 4> unticked_frames{};
  int frame_width = 0;
  int frame_height = 0;
  bool horizontal = false;

 private:
  std::unique_ptr<ui::memory_dc> strip_dc_;
};

// Draws nothing; the owner marks it active while what it toggles is shown.
class CKeepSelectButton : public CKeltoButton {
 public:
  static constexpr UINT COMMAND = 20010;
  CKeepSelectButton(const ui::RECT& rect, const std::u16string& text);
  void Draw(ui::dc* dc, int state) override;

  bool active = false;
};

// The main window's transfer-list toggle, with a progress bar while
// transfers run.
class CTransBtn : public CKeepSelectButton {
 public:
  // The strips are skin paths of three stacked frames (normal, pressed, hover).
  CTransBtn(const ui::RECT& rect, const std::u16string& text, const std::u16string& idle_strip,
            const std::u16string& active_strip);
  void Draw(ui::dc* dc, int state) override;

  CKeltoButton1ImageHaveIndex idle_strip;
  CKeltoButton1ImageHaveIndex active_strip;
  int progress = -1;  // percent; -1: no bar
  std::unique_ptr<CGdiObj> background;
  ui::COLORREF fill_color = ui::RGB(73, 169, 234);
  ui::pen frame_pen{ui::PS_SOLID, 1, ui::RGB(73, 169, 234)};
};

// The account's quota and used bytes. The kit does not know where they are
// kept: the application installs the provider (nothing installed: 0 and 0).
struct account_space {
  uint64_t total = 0;
  uint64_t used = 0;
};
using account_space_provider = std::function<account_space()>;
void set_account_space_provider(account_space_provider provider);
account_space current_account_space();

// The main window's used / total space bar.
class CProgressSizeBtn : public CKeltoButton {
 public:
  static constexpr UINT COMMAND = 20014;
  explicit CProgressSizeBtn(const ui::RECT& rect);
  void Draw(ui::dc* dc, int state) override;

  // The main window's pictures and small UI font, handed over by it (not
  // owned): the bar ("progress_fore.png"), its back ("progress_back.png")
  // and the warning bar ("progress_warning.png").
  void SetSkin(CGdiObj* fore, CGdiObj* back, CGdiObj* warning, ui::font_ptr small_font);
  CGdiObj* fore = nullptr;
  CGdiObj* back = nullptr;
  CGdiObj* warning = nullptr;
  ui::font_ptr small_font;
};

}  // namespace client
