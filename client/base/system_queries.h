// System queries and silent file operations of the client: the system's name,
// free disk space, copying and deleting a file or folder without any prompt,
// and the program's paths and version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace client {

// The distribution's name, else the kernel's name and release.
std::string get_os_name();
// Bytes free for this user on the volume of the path; -1 when the query fails.
int64_t get_disk_free_space(std::u16string_view path);
// Copies a file or a folder with its content, replacing what is there; into
// the target when the target is an existing folder. No prompt; each path at
// most 259 characters.
bool shell_copy_path(std::u16string_view source, std::u16string_view target);
// Deletes a file or a folder with its content, for good. False when nothing
// was there or it could not all be removed.
bool shell_delete_path(std::u16string_view path);

// The program file's full path; "" on failure.
std::string module_path();
// The program's folder with a trailing "/"; "" when unknown.
std::string get_module_dir_a();
// The folder of the module holding this code, with a trailing "/".
std::string get_code_module_dir_a();
// "%d.%d.%d.%d" of the file's product version; none without one.
std::optional<std::string> get_file_version_a(const std::string& path);

}  // namespace client
