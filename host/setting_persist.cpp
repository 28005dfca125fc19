/*
 * Carries the persisted settings between a flat map of (section, key) pairs and the record file.
 * Loading reads and parses the file, then turns the parser's status into a message for the caller;
 * saving groups the pairs by section and passes them to the record writer.
 */
#include "host/setting_persist.h"

#include "host/record_file.h"

namespace host {

std::string load_persisted_layer(const std::string& path, std::string_view key, persisted_layer& layer) {
  std::string error;
  std::optional<std::string> bytes = read_whole_file(path, &error);
  // A missing file leaves the error empty, so a first run answers "" and is not reported as a
  // problem.
  if (!bytes) return error.empty() ? error : "cannot read the settings file: " + error + "; no settings are loaded";
  record_read_result read = parse_record_file(*bytes, key);
  const std::string unusable = "the settings file " + path + " is damaged or was written under another installation key";
  std::string problem;
  switch (read.status) {
    case record_read_status::empty:
    case record_read_status::ok:
      break;
    case record_read_status::damaged:
      // Ignored as a whole.
      return unusable + "; no settings are loaded";
    case record_read_status::broken:
      // Cut short: what was read before the cut is kept.
      problem = unusable + "; only the " + std::to_string(read.entries.size()) + " settings before the damage are loaded";
      break;
  }
  for (record_entry& e : read.entries)
    layer.insert_or_assign({std::move(e.section), std::move(e.key)}, std::move(e.value));
  return problem;
}

bool save_persisted_layer(const std::string& path, std::string_view key, const persisted_layer& layer) {
  record_sections sections;
  // The pairs ("a", "x") and ("a", "y") become one section "a" with two keys.
  for (const auto& [name, value] : layer) sections[name.first][name.second] = value;
  return write_record_file(path, sections, key);
}

}  // namespace host
