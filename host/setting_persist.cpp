#include "host/setting_persist.h"

#include "host/record_file.h"

namespace host {

void load_persisted_layer(const std::string& path, std::string_view key, persisted_layer& layer) {
  std::optional<std::string> bytes = read_whole_file(path);
  if (!bytes) return;
  record_read_result read = parse_record_file(*bytes, key);
  // A damaged file is ignored as a whole; one cut short keeps what was read.
  if (read.status == record_read_status::damaged) return;
  for (record_entry& e : read.entries)
    layer.insert_or_assign({std::move(e.section), std::move(e.key)}, std::move(e.value));
}

bool save_persisted_layer(const std::string& path, std::string_view key, const persisted_layer& layer) {
  record_sections sections;
  for (const auto& [name, value] : layer) sections[name.first][name.second] = value;
  return write_record_file(path, sections, key);
}

}  // namespace host
