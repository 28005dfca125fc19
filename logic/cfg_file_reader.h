// The resume file (".cfg") of a download: the download's id, its size and the
// byte ranges already received, as one line of ASCII fields, each preceded by
// one space, nothing after the last:
//
//   " 8 FilePath 1 <n> <id text> <total size> <count> <pos> <length> ..."
//
// A text is its length in characters, then the characters; numbers are
// unsigned decimal (an unknown size is 18446744073709551615). Every byte of
// this format is written and read here and nowhere else.
//
// The file is the suite's own data: it is read only when it is a regular file
// of at most CFG_MAX_BYTES, and replaced whole (a temporary file in the same
// folder renamed over it), so a failed write leaves the previous file intact.
// Frame thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/range.h"

namespace logic {

// Result codes of cfg_write and cfg_read.
enum : int32_t {
  CFG_OK = 0,
  CFG_BAD_VERSION = 10005,    // read: the version is not 1
  CFG_CANNOT_OPEN = 10007,    // read: missing, not a regular file, or too large
  CFG_READ_FAILED = 10009,    // read: cut short or malformed before any other code was set
  CFG_SIZE_MISMATCH = 10021,  // read: the stored size is not the expected one
  CFG_WRITE_FAILED = 10023,   // write: the bytes could not be written or put in place
  CFG_CANNOT_CREATE = 10024,  // write: no file could be created beside the target
};

// Received ranges are merged, so a real file holds a handful of them; this
// leaves room for well over a thousand at their widest.
constexpr uint64_t CFG_MAX_BYTES = 64 * 1024;

// The temporary file a write goes through, beside the resume file.
inline std::string cfg_temporary_path(const std::string& cfg_path) { return cfg_path + ".tmp"; }

// Writes the file at `cfg_path`, replacing any there. `path_text` holds
// characters below U+0100 only (the id text); another fails the write.
int32_t cfg_write(std::u16string_view cfg_path, std::u16string_view path_text, uint64_t total_size,
                  const netrelay::range_queue& ranges);

// Reads the file at `cfg_path` into `recv_ranges` (cleared first) and checks
// its version and its size against `expected_size`. Reading goes on after a
// wrong version or size, and the last code set wins; ranges read stay in the
// set whatever the code, so a caller uses them only on CFG_OK.
int32_t cfg_read(std::u16string_view cfg_path, netrelay::range_queue& recv_ranges, uint64_t expected_size);

}  // namespace logic
