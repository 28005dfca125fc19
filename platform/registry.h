// The registry: one file-backed store per hive in the user's config folder
// ($XDG_CONFIG_HOME, default ~/.config, sub-folder "nimbo_registry"). Key
// paths are relative to the hive, with "\" between names, and match without
// regard to ASCII letter case; names keep the case they were created with.
// Every change rewrites the hive's file atomically under a lock shared with
// other processes: through a temporary file made with mkostemp in the hive's
// folder and renamed over the hive, so no link at either name is followed.
// A hive file that is not wholly readable (a line that does not parse, a
// link, a pipe, ...) is never written: changes answer ERROR_BADDB, and reads
// answer nothing with last_error() ERROR_BADDB. Results are Win32 error
// numbers (0 for success).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class registry_hive { current_user, local_machine };

constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_DWORD = 4;

struct registry_value {
  std::string name;  // "" is the key's default value
  uint32_t type = REG_SZ;
  std::string text;  // REG_SZ, UTF-8
  uint32_t dword = 0;
};

// The folder holding the hives' files, and the file of one hive.
std::string registry_folder();
std::string registry_hive_file(registry_hive hive);
// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
const char* registry_hive_name(registry_hive hive);

// Creates the key and any missing parents.
uint32_t reg_create_key(registry_hive hive, std::string_view path);
bool reg_key_exists(registry_hive hive, std::string_view path);
// Set a value, creating the key when it is missing.
uint32_t reg_set_string(registry_hive hive, std::string_view path, std::string_view name, std::string_view text);
uint32_t reg_set_dword(registry_hive hive, std::string_view path, std::string_view name, uint32_t value);
// nullopt when the key or value is missing or has another type.
std::optional<std::string> reg_get_string(registry_hive hive, std::string_view path, std::string_view name);
std::optional<uint32_t> reg_get_dword(registry_hive hive, std::string_view path, std::string_view name);
uint32_t reg_delete_value(registry_hive hive, std::string_view path, std::string_view name);
// Removes the key with everything below it; ERROR_FILE_NOT_FOUND when missing.
uint32_t reg_delete_tree(registry_hive hive, std::string_view path);
// Sub-key names and values of a key, ordered by name without regard to case.
std::vector<std::string> reg_enum_keys(registry_hive hive, std::string_view path);
std::vector<registry_value> reg_enum_values(registry_hive hive, std::string_view path);

}  // namespace platform
