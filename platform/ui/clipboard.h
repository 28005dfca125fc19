// The clipboard, shared with every program of the desktop: named formats of
// byte blocks (the data objects of drop_target.h), set at once or rendered
// when a program asks, and an owner window that is told when it loses it.
//
// Format names are the names other programs see (X11 targets under GTK):
// "text/uri-list", "FileGroupDescriptorW" or the program's own name. Blocks
// go byte for byte, whatever the format. Text is one format, kFormatText
// (UTF-8, no terminator); under GTK it is offered and read as every text
// target of the desktop (UTF8_STRING, text/plain;charset=utf-8, ...).
//
// The headless back end keeps an in-memory clipboard with the same
// behaviour; headless::put_foreign_clipboard plays another program that
// takes it. All calls on the UI thread. Under GTK a read of another
// program's clipboard waits for its answer (a few seconds at most) while
// the thread's events keep being served.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/drop_target.h"
#include "platform/ui/types.h"

namespace ui {

// Posted to the owner when it loses the clipboard (another program or a new
// set_clipboard took it, or it was emptied).
constexpr UINT WM_DESTROYCLIPBOARD = 0x0307;

// UTF-8 text.
inline constexpr char16_t kFormatText[] = u"text/plain;charset=utf-8";
// A file manager's copied or cut files: "copy" or "cut", then a line per
// "file://" URI, lines ended by LF.
inline constexpr char16_t kFormatCopiedFiles[] = u"x-special/gnome-copied-files";

// Registered formats: the same name gives the same id (0xC000 and above),
// for the life of the process; 0 for an empty name.
UINT register_clipboard_format(const std::u16string& name);
// The name of a registered id; empty for an unknown one.
std::u16string get_clipboard_format_name(UINT id);

// Puts the object on the clipboard; `owner` (nullptr: none) becomes its
// owner. Delayed blocks of the object (data_object::set_delayed) are
// rendered when a program first asks for them. False when the clipboard
// could not be taken.
bool set_clipboard(HWND owner, data_object_ptr data);
bool set_clipboard_text(HWND owner, const std::u16string& text);
// Nobody owns it afterwards and it holds nothing (another program's content
// stays: only what the program put there is taken away).
void empty_clipboard();
// The owner window while the program's own content is on the clipboard.
HWND get_clipboard_owner();
// The program's own object while it is on the clipboard, else nullptr.
data_object_ptr get_own_clipboard();

// Reading, whoever put it there.
std::vector<std::u16string> clipboard_formats();
bool is_clipboard_format_available(const std::u16string& format);
std::optional<std::vector<uint8_t>> get_clipboard_data(const std::u16string& format);
std::optional<std::u16string> get_clipboard_text();
// The clipboard as a data object whose blocks are read when first asked for
// (for get_hdrop_files and the drop code that takes data objects).
data_object_ptr get_clipboard();

// The local files on the clipboard and whether they were cut: from a file
// manager's copied-files list ("cut" or "copy"), else from a URI list (a
// copy). Entries that are not local files are skipped. nullopt when the
// clipboard holds neither format.
struct clipboard_files {
  std::vector<std::u16string> paths;
  bool cut = false;
};
std::optional<clipboard_files> get_clipboard_files();
// The two blocks a file manager puts there for local files.
std::vector<uint8_t> make_copied_files(const std::vector<std::u16string>& paths, bool cut);

namespace headless {
// Another program takes the clipboard with `data` (nullptr: an empty one);
// the owner is told.
void put_foreign_clipboard(data_object_ptr data);
}  // namespace headless

}  // namespace ui
