// The client's entry among the user's places: a folder entry in the registry
// store under the class id below (the rows the uninstaller and
// HasExplorerEntry read), with a launcher in the desktop's applications
// folder made and removed with it, which is what the desktop shows. The file
// dialogs' places bar is reset in the store only.
//
// A small library of its own: the uninstaller links it without the client.
// Any thread; the store locks its own file.
#pragma once

#include <string>

namespace client {

inline constexpr char EXPLORER_ENTRY_CLSID[] = "{A1ADE6F7-2CBC-4A3C-8C3B-4B219A4B06A9}";
inline constexpr char16_t EXPLORER_ENTRY_TITLE[] = u"云帆Oru";
// The launcher's file in the applications folder; not the suite's own menu
// entry, which an update writes under another name.
inline constexpr char EXPLORER_ENTRY_LAUNCHER[] = "NimboOru-Computer.desktop";
inline constexpr char EXPLORER_CLASS_KEY[] = "Software\\Classes\\CLSID\\{A1ADE6F7-2CBC-4A3C-8C3B-4B219A4B06A9}";
inline constexpr char EXPLORER_NAMESPACE_KEY[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\"
    "{A1ADE6F7-2CBC-4A3C-8C3B-4B219A4B06A9}";
inline constexpr char PLACES_BAR_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Comdlg32\\PlacesBar";

// Writes the entry's rows in order, stopping at the first that fails, then
// the name-space key with the title, the launcher (running `command`, shown
// as `title`) and the change notice. True when every step succeeded.
bool AddExplorerEntry(const std::u16string& icon, const std::u16string& command, const std::u16string& title,
                      const std::u16string& target);
// The name-space key is there.
bool HasExplorerEntry();
// Removes the name-space key; when that worked, the class key, the launcher
// and a change notice. In every case the places bar is reset, and that is
// the answer.
bool RemoveExplorerEntry();
// Tells the desktop that the applications folder changed.
void NotifyShellChanged();
// Sets "place4" to 18 in the places bar's key when the key is there; false
// when it is not or the write fails.
bool ResetPlacesBar();

}  // namespace client
