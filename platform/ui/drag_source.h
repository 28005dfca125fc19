// Drags started by the program: its data object is offered to every window
// of the desktop under the pointer (the program's own windows included,
// through their drop targets), until the button is released or Esc pressed.
//
// X Direct Save: with a direct-save name the drag also offers
// "XdndDirectSave0" with that name, so that a file manager can name the
// folder the drop went to. The target answers with a "file://" URI of the
// file to save; the folder of that file reaches on_direct_save once, on the
// UI thread, when the URI is of this host, its path absolute and its folder
// an existing folder. Any other answer is refused (the target is told of an
// error) and reaches nobody. Nothing is written into the folder here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hresult.h"
#include "platform/ui/dc.h"
#include "platform/ui/drop_target.h"
#include "platform/ui/types.h"

namespace ui {

constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;

inline constexpr char16_t kFormatDirectSave[] = u"XdndDirectSave0";

struct drag_options {
  DWORD allowed_effects = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  // The file name offered for X Direct Save; empty: not offered.
  std::u16string direct_save_name;
  std::function<void(const std::u16string& folder)> on_direct_save;
  // The effect the target under the pointer answers, whenever it changes.
  std::function<void(DWORD effect)> feedback;
  // The picture under the pointer while dragging (none: the desktop's own),
  // the pointer at `image_hotspot` in it. The headless back end shows none.
  std::shared_ptr<const bitmap> image;
  POINT image_hotspot{};
};

// Runs the drag of `data` and returns when it ends, serving the thread's
// messages meanwhile (a modal loop). Answers DRAGDROP_S_DROP with the
// effect performed (DROPEFFECT_NONE when the target did nothing), or
// DRAGDROP_S_CANCEL (Esc, or a release where no target accepted); E_FAIL
// when no drag could start (another one runs, no data). Start it while the
// left button is down.
HRESULT do_drag_drop(data_object_ptr data, const drag_options& options, DWORD* effect);
bool drag_source_active();

// The folder of a Direct Save answer (a "file://" URI of the file to save):
// the URI's host must be empty, "localhost" or this host's name, its path
// absolute, and the file's folder an existing folder (links to one count).
// nullopt otherwise.
std::optional<std::u16string> direct_save_folder(std::string_view uri);

namespace headless {
// While do_drag_drop runs on the headless back end, its drag is routed as
// drop_target.h's injected drags (drag_move, drag_drop, drag_cancel end it).
// This plays a Direct Save target of another program taking the drop with
// its answer: answers 'S' for an accepted folder (the drag ends with
// DROPEFFECT_COPY) and 'E' for a refused one (the drag ends with none).
char drop_direct_save(std::string_view uri);
}  // namespace headless

}  // namespace ui
