/*
 * Picks a folder the check can write to and produces upload files with differing content. The
 * folder is chosen by trying to create a file there, with the user's data folder as the fallback.
 * Test files begin with a new GUID, and a failed or short write is reported as false.
 */
#include "logic/debug/diagnosis_files.h"

#include <cstdio>
#include <cstring>

#include "framework/path_util.h"
#include "platform/file.h"
#include "platform/guid.h"
#include "platform/install_config.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace logic {

namespace {

// Creating a real file answers the question directly, where reading permissions could mislead.
bool can_make_files(const std::u16string& folder) {
  std::u16string probe = framework::join_path(folder, u".nimbo_write_check");
  platform::file_handle h = platform::create_file(platform::utf16_to_utf8(probe), platform::GENERIC_WRITE, 0,
                                                  platform::CREATE_ALWAYS, platform::FILE_FLAG_DELETE_ON_CLOSE);
  if (h == 0 || h == platform::INVALID_FILE_HANDLE) return false;
  platform::close_file(h);
  // Also removes the probe by name, in case closing the handle left it behind.
  framework::delete_path(probe);
  return true;
}

std::u16string user_data_folder() {
  std::string data = platform::special_folder_path(platform::special_folder::data, true);
  // Falls back to the temp folder when no data folder is known, so the path does not begin at the
  // root.
  if (data.empty()) data = platform::special_folder_path(platform::special_folder::temp, true);
  std::u16string folder = platform::utf8_to_utf16(data + "/Nimbo Network/Nimbo");
  framework::create_directories(folder);
  return folder;
}

}  // namespace

std::u16string diagnosis_folder() {
  std::u16string folder = platform::utf8_to_utf16(platform::install_folder());
  framework::strip_trailing_separators(folder);
  // An empty install folder is ruled out first, since the probe would otherwise have no folder to
  // test.
  if (!folder.empty() && can_make_files(folder)) return folder;
  return user_data_folder();
}

std::string make_guid_text() {
  GUID g = platform::new_guid();
  // The text takes 38 characters and a terminator, 39 bytes in all, so it is not cut off.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

bool write_test_file(const std::u16string& path) {
  platform::file_handle h = platform::create_file(platform::utf16_to_utf8(path),
                                                  platform::GENERIC_READ | platform::GENERIC_WRITE,
                                                  platform::FILE_SHARE_READ, platform::CREATE_ALWAYS, 0);
  if (h == 0 || h == platform::INVALID_FILE_HANDLE) return false;
  std::string buffer(TEST_FILE_SIZE, '\0');
  std::string guid = make_guid_text();
  // Overwrites the first 38 bytes; the remaining 2047962 stay zero.
  std::memcpy(buffer.data(), guid.data(), guid.size());
  int64_t written = platform::file_write_at(h, 0, buffer.data(), static_cast<uint32_t>(buffer.size()));
  platform::close_file(h);
  // A short write and a negative error result both fail this comparison; the partial file is left
  // on disk.
  return written == static_cast<int64_t>(buffer.size());
}

}  // namespace logic
