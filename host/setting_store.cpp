/*
 * Keeps the settings in two layers of text: a runtime one, seeded from the program's version and
 * the text file, and a persisted one, loaded from the record file. Reads try the runtime layer
 * first, while writes go to both. The record file is written only on destruction, and only if a
 * persisted value changed. A file found unusable at loading is first moved aside.
 */
#include "host/setting_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/assert.h"
#include "host/host_log.h"
#include "host/host_text.h"
#include "host/record_file.h"
#include "platform/install_config.h"
#include "host/setting_persist.h"
#include "platform/program_info.h"
#include "platform/ini.h"

namespace host {
namespace {

// An empty key is the mark for memory only: the record file is then neither loaded nor saved.
std::string settings_file_key() {
  try {
    return platform::current_install_config().settings_key();
  } catch (const platform::install_config_error& e) {
    log_host_error(std::string(e.what()) + "; settings are kept in memory only");
    return {};
  }
}

}  // namespace

setting_store::setting_store() : m_file_key(settings_file_key()) {
  // Nothing is read or written when the program's own file is unknown.
  if (platform::program_path().empty()) return;
  build(framework::module_directory());
}

setting_store::setting_store(const std::string& folder, std::string file_key) : m_file_key(std::move(file_key)) {
  build(folder);
}

void setting_store::build(const std::string& folder) {
  // The names are appended as they are, so the folder must end with a separator.
  m_text_path = folder + SETTINGS_TEXT_FILE;
  m_record_path = folder + SETTINGS_RECORD_FILE;

  platform::product_version v;
  platform::file_version(platform::program_path(), v);
  // Widened to 64 bits before the multiplication; major 3 and revision 42 give 3 * 65536 + 42 =
  // 196650.
  m_runtime[{"env", "product_release_id"}] = int64_to_string(int64_t{v.major} * 65536 + v.revision);
  m_runtime[{"env", "brisken_version"}] = uint_to_string(v.major) + "." + uint_to_string(v.minor) + "." +
                                          uint_to_string(v.build) + "." + uint_to_string(v.revision);
  // Loaded after the version seeds, which the file therefore cannot override; the file name below
  // is assigned afterwards and replaces any entry from the file.
  load_text_file();
  if (!m_file_key.empty()) load_record_file();
  m_runtime[{"env", "setting_file_name"}] = SETTINGS_TEXT_FILE;
}

void setting_store::load_text_file() {
  std::optional<platform::ini_file> ini = platform::ini_file::load(m_text_path);
  if (!ini) return;
  // A line without an equals sign gets its key as its value, so "fast" alone reads back as "fast".
  for (const std::string& section : ini->section_names()) {
    const auto* lines = ini->section_lines(section);
    if (!lines) continue;
    // Entries already present (the seeds, an earlier section of the same
    // name) win over the file.
    for (const auto& line : *lines)
      m_runtime.emplace(key_type{section, line.key}, line.has_equals ? line.value : line.key);
  }
}

// The reason is logged when the file is unusable.
void setting_store::load_record_file() {
  std::string problem = load_persisted_layer(m_record_path, m_file_key, m_persisted);
  if (!problem.empty()) found_unreadable(problem);
}

void setting_store::found_unreadable(const std::string& reason) {
  log_host_error(reason + "; the file is kept as " + m_record_path + ".bad before it is saved over");
  struct stat st {};
  // The link itself is examined, not its target, because the later rename moves the link too.
  // Device and inode let the destructor recognise this very file.
  if (::lstat(m_record_path.c_str(), &st) != 0) return;
  m_unreadable = true;
  m_unreadable_device = st.st_dev;
  m_unreadable_inode = st.st_ino;
}

// Moves the file found unreadable to "<file>.bad". False when it is still
// there and could not be moved: it is then not to be replaced.
bool setting_store::keep_unreadable_aside() {
  struct stat st {};
  // With no file left there is nothing to preserve and the save may go on; any other failure
  // prevents it.
  if (::lstat(m_record_path.c_str(), &st) != 0) return errno == ENOENT;
  if (st.st_dev != m_unreadable_device || st.st_ino != m_unreadable_inode) return true;  // saved over since
  const std::string bad = m_record_path + ".bad";
  if (std::rename(m_record_path.c_str(), bad.c_str()) != 0) {
    log_host_error("cannot keep the unreadable settings file " + m_record_path + " as " + bad + ": " +
                   std::strerror(errno) + "; it is not replaced, and the settings of this run are not saved");
    return false;
  }
  return true;
}

setting_store::~setting_store() {
  if (!m_dirty || m_file_key.empty() || m_record_path.empty()) return;
  // Must come before the save, which renames a new file over the old one.
  if (m_unreadable && !keep_unreadable_aside()) return;
  save_persisted_layer(m_record_path, m_file_key, m_persisted);
}

std::optional<std::string> setting_store::get(const key_type& key) {
  framework::mutex_guard g(m_lock);
  // A text file entry thus hides a saved value of the same key until set replaces both.
  if (auto it = m_runtime.find(key); it != m_runtime.end()) return it->second;
  if (auto it = m_persisted.find(key); it != m_persisted.end()) return it->second;
  return std::nullopt;
}

std::string setting_store::set(const key_type& key, const std::string& text) {
  framework::mutex_guard g(m_lock);
  // An absent key counts as the empty text, so writing "" adds it clean.
  auto [stored, added] = m_persisted.try_emplace(key);
  if (stored->second != text) {
    stored->second = text;
    m_dirty = true;
  }
  // For a key new to the runtime layer the answer is the new text, even if the persisted layer
  // held another. Writing "5" and then "6" to such a key answers "5" both times.
  std::string previous = text;
  auto [runtime, fresh] = m_runtime.try_emplace(key);
  if (!fresh) previous = std::move(runtime->second);
  runtime->second = text;
  return previous;
}

bool setting_store::dirty() {
  framework::mutex_guard g(m_lock);
  return m_dirty;
}

}  // namespace host
