// The persisted layer of the settings store: the values kept in
// "nimbo_config.dat" in the host library's folder between runs.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace host {

constexpr char SETTINGS_RECORD_FILE[] = "nimbo_config.dat";

// Keyed by the (section, key) pair itself, so no section and key can be
// mistaken for another pair whatever characters they hold.
using persisted_layer = std::map<std::pair<std::string, std::string>, std::string>;

// Enters the file's entries into `layer` (a later entry of a pair replaces an
// earlier one). A missing, unreadable or damaged file adds nothing; a file
// cut short adds the entries before the cut. Sections whose name contains
// "_once" are not read back. `key` is the 16-character file key. Answers
// what was wrong with a file that exists but is not wholly usable, naming
// it; "" otherwise.
std::string load_persisted_layer(const std::string& path, std::string_view key, persisted_layer& layer);

// Writes the layer as a record file, replacing the old one only once the new
// one is complete on disk. False (and logged) when it could not be written or
// would not fit; the old file is then kept.
bool save_persisted_layer(const std::string& path, std::string_view key, const persisted_layer& layer);

}  // namespace host
