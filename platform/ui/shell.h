// Handing files and addresses to the user's other programs, through GIO (no
// shell is run): the desktop's default program for an address or a file,
// the "open with" chooser, and a file shown selected in its folder.
//
// On the headless back end a test's handler answers instead (false without
// one); nothing is started.
//
// UI thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/types.h"

namespace ui {

enum class shell_action { open, open_with, show_in_folder };

// Opens an address ("https://...", "file://...", "mailto:...") or a local
// file or folder (an absolute path) with the program the desktop chose for
// its kind. False when there is none or it could not be started.
bool shell_open(const std::u16string& address_or_path);
// The desktop's chooser of programs for the file, modal over `owner`; the
// chosen program opens it. False when cancelled or nothing could start.
bool shell_open_with(HWND owner, const std::u16string& path, const std::u16string& title);
// The file manager shows the file selected in its folder (its D-Bus
// ShowItems); without one the folder itself is opened.
bool shell_show_in_folder(const std::u16string& path);

using headless_shell = std::function<bool(shell_action action, const std::u16string& target)>;
void set_headless_shell(headless_shell handler);

}  // namespace ui
