// A file written by blocks at explicit offsets, whose last write is checked
// afterwards without waiting (as an overlapped write and its result query),
// and a rename that never replaces an existing target.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class write_state {
  complete,    // every byte of the last block is in the file
  incomplete,  // the last block is still being written (ERROR_IO_INCOMPLETE)
  failed,      // the last write failed; the block is not (wholly) in the file
};

class positional_writer {
 public:
  virtual ~positional_writer() = default;
  // Hands `block` to the file at `offset`; the outcome is read with result().
  virtual void write_at(uint64_t offset, std::string block) = 0;
  // The outcome of the last write_at, without waiting.
  virtual write_state result() = 0;
  virtual std::optional<uint64_t> size() = 0;
};

enum class open_disposition {
  open_existing,  // fails when the file is missing
  create_always,  // creates, or truncates the file of that name
};

// Opens `path` for reading and writing; null on failure with last_error() set.
std::unique_ptr<positional_writer> open_positional_writer(const std::string& path, open_disposition disposition);

// Renames `from` to `to` unless `to` exists: 0, or the Win32 error number
// (ERROR_ALREADY_EXISTS when the target is there).
uint32_t rename_no_replace(const std::string& from, const std::string& to);

}  // namespace platform
