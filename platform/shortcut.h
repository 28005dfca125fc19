// Shortcuts as desktop entries (".desktop" files of the freedesktop.org
// format): a link on the desktop or in the applications menu, and an
// autostart entry that starts a program when the user signs in.
#pragma once

#include <string>

namespace platform {

// Writes the entry `file` (its folder must exist; an existing entry is
// replaced, a link at that name is replaced rather than followed) that runs
// `target` with no arguments, in the target's folder, shown as `name`.
// False with last_error() set.
bool create_desktop_entry(const std::string& file, const std::string& target, const std::string& name);

// "<autostart folder>/<name>.desktop", made with the folder when missing.
bool create_autostart_entry(const std::string& name, const std::string& target);
// Removes it; a missing entry counts as removed.
bool remove_autostart_entry(const std::string& name);
bool autostart_entry_exists(const std::string& name);

}  // namespace platform
