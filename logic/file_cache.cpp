/*
 * Turns a download's target path into a record with two side-file names, and keeps the received
 * byte ranges that let the download resume. load reads stored ranges back into a new file_cache
 * and save writes them out. next_missing_range works out from the size and the ranges what to
 * fetch next, and update_size relies on it to tell whether the download is still untouched. The
 * name checks run before a side file is opened, written or deleted.
 */
#include "logic/file_cache.h"

#include <utility>

#include "framework/path_util.h"
#include "framework/string_util.h"
#include "logic/cfg_file_reader.h"
#include "logic/store/file_record.h"
#include "logic/store/sync_database.h"
#include "platform/file.h"

namespace logic {

namespace {

constexpr std::u16string_view TEMP_SUFFIX = u".nimbo_tmp";
constexpr std::u16string_view CFG_SUFFIX = u".cfg";

// `name` is a safe leaf followed by `suffix`.
bool side_file_name_ok(std::u16string_view name, std::u16string_view suffix) {
  // The name must be longer than the suffix, so a bare ".cfg" is refused; "a.zip.cfg" passes
  // because "a.zip" is a good leaf.
  return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix &&
         download_leaf_ok(name.substr(0, name.size() - suffix.size()));
}

}  // namespace

bool download_leaf_ok(std::u16string_view leaf) {
  if (leaf.empty() || leaf == u"." || leaf == u"..") return false;
  // The explicit length 3 keeps the NUL in the set; without it the view would end before it.
  return leaf.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}

bool make_download_record(int64_t task_id, std::u16string_view cloud_path, std::u16string_view local_path,
                          int64_t size, download_record& out) {
  // The text after the last "/", taken whole: a backslash in it is refused
  // rather than read as a separator, so the folder and the leaf always
  // rebuild the caller's path.
  const std::u16string leaf(local_path.substr(local_path.find_last_of(u'/') + 1));
  // Without a "/" the npos + 1 above wraps to 0 and the whole path is the leaf; after a final "/"
  // the leaf is empty and is refused here.
  if (!download_leaf_ok(leaf)) return false;
  download_record r;
  r.cloud_path = cloud_path;
  r.local_folder = framework::parent_path(local_path);
  r.temp_file_name = leaf + std::u16string(TEMP_SUFFIX);
  r.cfg_file_name = leaf + std::u16string(CFG_SUFFIX);
  r.id_text = framework::int64_to_string(task_id);
  r.total_size = size;
  out = std::move(r);
  return true;
}

file_cache::file_cache(const download_record& record) : m_record(record) {}

file_cache::file_cache(const download_record& record, const netrelay::range_queue& ranges)
    : m_record(record), m_recv_ranges(ranges) {}

file_cache::~file_cache() = default;

bool file_cache::temp_name_ok() const { return side_file_name_ok(m_record.temp_file_name, TEMP_SUFFIX); }

bool file_cache::cfg_name_ok() const { return side_file_name_ok(m_record.cfg_file_name, CFG_SUFFIX); }

std::unique_ptr<file_cache> file_cache::load(const download_record& record, int32_t& code) {
  if (!side_file_name_ok(record.cfg_file_name, CFG_SUFFIX)) {
    code = CFG_CANNOT_OPEN;
    return nullptr;
  }
  netrelay::range_queue ranges;
  // An unknown size of -1 becomes the largest uint64_t both here and in save, so the stored and
  // the expected size still agree.
  code = cfg_read(record.cfg_path(), ranges, static_cast<uint64_t>(record.total_size));
  if (code != CFG_OK) return nullptr;
  return std::make_unique<file_cache>(record, ranges);
}

int32_t file_cache::save() const {
  if (m_record.cfg_file_name.empty()) return CFG_OK;
  if (!cfg_name_ok()) return CFG_CANNOT_CREATE;
  return cfg_write(cfg_path(), framework::ansi_to_wide(m_record.id_text), static_cast<uint64_t>(m_record.total_size),
                   m_recv_ranges);
}

netrelay::range file_cache::next_missing_range() const {
  // Any negative size is an unknown one.
  const uint64_t size =
      m_record.total_size < 0 ? netrelay::range::unbounded : static_cast<uint64_t>(m_record.total_size);
  netrelay::range_queue missing(netrelay::range(0, size));
  missing.subtract(m_recv_ranges);
  // Size 100 with bytes 0 to 39 received gives {40, 60}. A complete or zero-size target has no
  // length left, and returning here keeps front() away from an empty list.
  if (missing.total_length() == 0) return netrelay::range(0, 0);
  return missing.ranges().front();
}

void file_cache::update_size(int64_t size) {
  // Only an unknown size with nothing received gives exactly this range: had bytes 50 to 59
  // arrived, the first gap would be {0, 50}. Once a real size is taken, later calls stop here.
  if (next_missing_range() != netrelay::range(0, netrelay::range::unbounded)) return;
  m_record.total_size = size;
  if (SyncDatabase* db = SyncDatabase::instance())
    db->use_task_store([&](file_record& store) { return store.save_update_task(m_record); });
}

bool file_cache::delete_temp_file() const { return temp_name_ok() && framework::delete_path(temp_path()); }

bool file_cache::delete_cfg_file() const {
  if (!cfg_name_ok()) return false;
  // A write killed half-way may have left its temporary file.
  platform::delete_file(cfg_temporary_path(framework::wide_to_utf8(cfg_path())));
  return framework::delete_path(cfg_path());
}

bool file_cache::prepare_files() const {
  if (!temp_name_ok()) return false;
  // The folder is only made: hidden and system marks have no counterpart here.
  if (!framework::is_directory(m_record.local_folder)) framework::create_directories(m_record.local_folder);
  // Open-always creates a missing file without truncating an existing one, so the bytes to resume
  // from survive. If the folder could not be made, this open fails and the method returns false.
  platform::file_handle h = framework::open_file(framework::OPEN_FLAG_OPEN_ALWAYS | framework::OPEN_FLAG_WRITE,
                                                 temp_path(), nullptr, nullptr);
  if (h == platform::INVALID_FILE_HANDLE || h == 0) return false;
  platform::close_file(h);
  return true;
}

}  // namespace logic
