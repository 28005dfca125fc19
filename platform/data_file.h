// Files the suite reads as its own data (record files, INI files, hive files,
// databases, resume files) must be regular files: a FIFO, a device, a socket
// or a folder, or a link to one, is refused with a clear error instead of a
// read that blocks or never ends. Nothing here blocks on what it inspects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class data_file_state { missing, regular, refused };

// What lies at `path`, following links. `error` (when given) says why a file
// is refused, naming it.
data_file_state check_data_file(const std::string& path, std::string* error = nullptr);

// The whole content of a regular file of at most `max_bytes`; none when the
// file is missing, refused or larger (the reason in `error`, when given).
std::optional<std::string> read_data_file(const std::string& path, uint64_t max_bytes,
                                          std::string* error = nullptr);

}  // namespace platform
