// Starting the client when the user signs in. Two records say it is on: the
// value "NimboOru" (the program's full path) in the user's Run key of the
// registry store, which the settings and the uninstaller read, and the
// desktop's autostart entry of the same name, which is what the desktop
// honours. Both are written and removed together; autostart counts as on
// only while both are there, so an entry the user removed in the desktop's
// own settings shows as off.
//
// Any thread; the store locks its own file.
#pragma once

namespace client {

inline constexpr char AUTOSTART_RUN_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char AUTOSTART_VALUE[] = "NimboOru";

// On: the Run value and the entry for the running program; off: both removed.
void SetAutoStart(bool on);
bool IsAutoStartEnabled();

}  // namespace client
