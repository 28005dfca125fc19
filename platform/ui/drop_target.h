// Drop targets: a window registers a target and, while something is dragged
// over it, gets enter, over, leave and drop with the dragged data, answering
// each time the effect a drop would have there.
//
// The dragged data is a data object: named byte blocks, one per format. The
// formats the client meets are a list of local files (kFormatFileList, the
// form desktop drags carry), the program's own formats (any name it picks)
// and the drop description (kFormatDropDescription), a fixed-size block the
// target writes onto the object while it hovers. Blocks are kept exactly as
// given: no conversion, no padding, no size rule.
//
// A drag is routed as the pointer moves: the target is the one registered
// for the window under the pointer or its nearest ancestor with one. Moving
// off a target gives it leave; a release over a target that answered an
// effect gives it drop, a release where the last answer was "none" gives it
// leave instead. Effects answered are cut to the ones the source allows.
// Points reach the target in the client coordinates of the window it was
// registered for.
//
// Drags come from the X11 drag protocol (GTK back end: other programs' drags
// and the program's own, see drag_source.h) or from the headless back end's
// injection below; both feed the same routing. Targets are called on the
// thread of the target windows. The data of another program's drag is
// fetched from it when a format is first asked for (get_data), not before:
// has_format and formats answer from the offered list alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui/types.h"

namespace ui {

constexpr DWORD DROPEFFECT_NONE = 0;
constexpr DWORD DROPEFFECT_COPY = 1;
constexpr DWORD DROPEFFECT_MOVE = 2;
constexpr DWORD DROPEFFECT_LINK = 4;
constexpr DWORD DROPEFFECT_SCROLL = 0x80000000;

// Local files: "file://" URIs of absolute paths, percent-encoded UTF-8, each
// line ended by CR LF (the desktop's URI list).
inline constexpr char16_t kFormatFileList[] = u"text/uri-list";
// The label a target asks the drag image to show; its block has the fixed
// layout of the shell's drop description (see the client's drop target).
inline constexpr char16_t kFormatDropDescription[] = u"DropDescription";

// UI thread only.
class data_object {
 public:
  data_object() = default;
  data_object(const data_object&) = delete;
  data_object& operator=(const data_object&) = delete;
  virtual ~data_object() = default;

  // Keeps the block under the format, replacing an older one. False when the
  // object refuses the format; nothing is kept then.
  virtual bool set_data(const std::u16string& format, std::vector<uint8_t> block);
  // Announces the format now and makes its block when it is first asked for
  // (delayed rendering); the block made is kept. A renderer that answers
  // nullopt leaves the object without the format from then on.
  using renderer = std::function<std::optional<std::vector<uint8_t>>()>;
  void set_delayed(const std::u16string& format, renderer render);
  // The block of a format, rendered when it was delayed; nullptr when the
  // object has none.
  virtual const std::vector<uint8_t>* get_data(const std::u16string& format) const;
  // Whether the format is offered; renders nothing.
  virtual bool has_format(const std::u16string& format) const;
  // In the order they were first set.
  virtual std::vector<std::u16string> formats() const;

 private:
  struct entry {
    std::u16string name;
    std::vector<uint8_t> bytes;
    renderer render;  // set while the block is still to be made
  };
  mutable std::vector<entry> blocks_;
};
using data_object_ptr = std::shared_ptr<data_object>;

// The file-list block of local paths, and the local paths of an object's
// file list (other URIs skipped; empty without the format).
std::vector<uint8_t> make_file_list(const std::vector<std::u16string>& paths);
std::vector<std::u16string> read_file_list(const data_object& data);
// The local paths of a list of URIs (the desktop's URI list, one a line):
// "file://" URIs of this host ("file:///", "file://localhost/" or this
// host's name), percent-decoded; comments, other URIs and names with a NUL
// are skipped.
std::vector<std::u16string> local_paths_of_uri_list(std::string_view text);

// The dropped or pasted files as local paths, in order, from the file list
// or, without one, a file manager's copied-files list (kFormatCopiedFiles
// in clipboard.h); entries that are not local files are skipped. nullopt
// when the object has neither format.
std::optional<std::vector<std::u16string>> get_hdrop_files(const data_object& data);

class drop_target {
 public:
  // `key_state` holds MK_* bits; answers DROPEFFECT_*.
  virtual DWORD drag_enter(HWND window, data_object* data, DWORD key_state, POINT point) = 0;
  virtual DWORD drag_over(HWND window, data_object* data, DWORD key_state, POINT point) = 0;
  virtual void drag_leave(HWND window) = 0;
  // `default_effect`: the last effect answered, cut to `allowed_effects`.
  // Answers the effect performed.
  virtual DWORD drop(HWND window, data_object* data, DWORD default_effect, DWORD allowed_effects, POINT point) = 0;

 protected:
  ~drop_target() = default;
};

// False when the window does not exist or already has a target. The target
// is not owned and must be revoked before it goes; a destroyed window's
// registration ends with it.
bool register_drop_target(HWND window, drop_target* target);
bool revoke_drop_target(HWND window);
drop_target* get_drop_target(HWND window);

namespace headless {
// A drag of `data` that came from another program, over this program's
// windows. Starting one ends a drag still running (with leave).
void drag_begin(data_object_ptr data, DWORD allowed_effects);
// The pointer moves there with the keys and buttons of `key_state`: enter,
// over or leave as targets are crossed. Answers the effect of the target
// under the pointer (none where there is no target or no drag).
DWORD drag_move(POINT screen, DWORD key_state = MK_LBUTTON);
// Moves there when the pointer is elsewhere, then releases: drop or leave.
// Answers the effect performed and ends the drag.
DWORD drag_drop(POINT screen, DWORD key_state = 0);
// Esc: leave, and the drag ends.
void drag_cancel();
bool dragging();
// The data of the drag in progress; nullptr when none.
data_object_ptr drag_data();
}  // namespace headless

}  // namespace ui
