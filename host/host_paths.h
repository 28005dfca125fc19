// Folders of the host's machine-wide and per-user files.
#pragma once

#include <string>

namespace host {

// The application-data folder followed by "Nimbo Network/Nimbo/": the common
// one ($XDG_DATA_HOME, default ~/.local/share) when `common`, else the
// user's ($XDG_CONFIG_HOME, default ~/.config); the temp folder when neither
// can be found. With `create`, missing folders are made. Ends with "/".
std::string common_app_data_folder(bool create, bool common);

}  // namespace host
