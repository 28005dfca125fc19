#include "stat/report_log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/clock.h"
#include "stat/report_file.h"

namespace nimbo_stat {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view k_unarchived = "_UnArchived";
constexpr std::string_view k_unarchived_suffix = "_UnArchived.txt";

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool ends_with_txt(std::string_view s) {
  if (s.size() < 4) return false;
  std::string ext(s.substr(s.size() - 4));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".txt";
}

std::vector<std::string> file_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::error_code ec2;
    if (e.is_regular_file(ec2)) names.push_back(e.path().filename().string());
  }
  // Directory order is arbitrary here; name order makes "the first" stable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string log_name(const platform::civil_time& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Log_%d%02d%02d%02d%02d%02d_UnArchived.txt", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}
}  // namespace

report_log::report_log(std::string folder, opener open) : folder_(std::move(folder)), open_(std::move(open)) {
  if (!open_) open_ = open_report_file;
  std::error_code ec;
  fs::create_directory(folder_, ec);
}

std::string report_log::replace_all(std::string text, std::string_view remove) {
  if (remove.empty()) return text;
  for (size_t pos = text.find(remove); pos != std::string::npos; pos = text.find(remove, pos)) text.erase(pos, remove.size());
  return text;
}

std::string report_log::find_unarchived() const {
  for (const auto& name : file_names(folder_))
    if (ends_with(name, k_unarchived_suffix)) return name;
  return {};
}

std::string report_log::new_log_name() const {
  platform::civil_time now = platform::read_clock().local;
  int64_t base = platform::seconds_of(now);
  // Two files started in one second would share a name, and the later
  // rotation could never archive its file; the name moves on to a free second.
  for (int64_t k = 0; k < 86400; ++k) {
    std::string name = log_name(platform::civil_from_seconds(base + k));
    std::error_code ec;
    if (!fs::exists(fs::path(folder_) / name, ec) &&
        !fs::exists(fs::path(folder_) / replace_all(name, k_unarchived), ec))
      return name;
  }
  return log_name(now);
}

void report_log::purge_archives() const {
  std::vector<std::string> archived;
  for (auto& name : file_names(folder_))
    if (ends_with_txt(name) && name.find(k_unarchived) == std::string::npos) archived.push_back(std::move(name));
  if (archived.size() <= archives_kept) return;
  for (size_t i = 0; i < archived.size() - archives_kept; ++i) {
    std::error_code ec;
    fs::remove(fs::path(folder_) / archived[i], ec);  // a failure leaves the file; nothing else to do
  }
}

bool report_log::open_current() {
  std::string name = find_unarchived();
  if (!name.empty()) {
    file_ = open_(folder_ + "/" + name, platform::open_disposition::open_existing);
    std::optional<uint64_t> size = file_ ? file_->size() : std::nullopt;
    if (!size) {
      file_.reset();
      return false;
    }
    offset_ = *size;
  } else {
    name = new_log_name();
    file_ = open_(folder_ + "/" + name, platform::open_disposition::create_always);
    if (!file_) return false;
    offset_ = 0;
  }
  current_name_ = name;
  block_handed_ = false;
  return true;
}

bool report_log::rotate() {
  file_.reset();
  block_handed_ = false;
  // The target must not be replaced: an archive of that name would be lost.
  if (platform::rename_no_replace(folder_ + "/" + current_name_,
                                  folder_ + "/" + replace_all(current_name_, k_unarchived)) != 0)
    return false;
  purge_archives();
  std::string name = new_log_name();
  file_ = open_(folder_ + "/" + name, platform::open_disposition::create_always);
  if (!file_) return false;
  current_name_ = name;
  offset_ = 0;
  archive_ = false;
  return true;
}

void report_log::write(const std::string& line) {
  folder_lock lock(folder_);
  // Another process archived the file this object opened: its lines go on in
  // the current file.
  std::error_code ec;
  if (file_ && !fs::exists(fs::path(folder_) / current_name_, ec)) {
    file_.reset();
    block_handed_ = false;
  }
  if (!file_ && !open_current()) return;
  if (block_handed_) {
    switch (file_->result()) {
      case platform::write_state::failed:
        file_.reset();
        block_handed_ = false;
        return;
      case platform::write_state::incomplete:
        pending_ += line;
        return;
      case platform::write_state::complete:
        break;
    }
    std::string next = std::move(pending_) + line;
    pending_.clear();
    std::optional<uint64_t> size = file_->size();
    if (size && (*size > size_limit || archive_)) {
      if (!rotate()) return;  // the block is dropped; the next line reopens the current file
    } else {
      // An unreadable size skips the size test; the block still goes out.
      offset_ = size ? *size : offset_ + block_.size();
    }
    block_ = std::move(next);
  } else {
    // Pending lines came first; they stay ahead of this one.
    block_ = std::move(pending_) + line;
    pending_.clear();
    // Other processes may have appended since the file was opened.
    if (std::optional<uint64_t> size = file_->size()) offset_ = *size;
  }
  file_->write_at(offset_, block_);
  block_handed_ = true;
}

}  // namespace nimbo_stat
