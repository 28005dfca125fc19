// Small stand-alone routines of the client that several parts share: folder
// creation, the data root, the program's folder and version, a dotted
// version comparison, a token splitter, URL encoding, file hashing, file size
// and time, a process look-up. None keeps state.
//
// Local paths are POSIX paths; "\" is accepted as a separator too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace client {

// Creates every missing level of the folder; true when it exists already.
// False for an empty path and as soon as one level cannot be made (a level
// that is a file, no permission).
bool create_directory_tree(std::u16string_view path);
// Creates one folder private to the user (0700); true also when a folder is
// there already, false when it cannot be made or something else is there.
bool create_private_folder(const std::string& path);
// The user's application-data folder (created when missing) joined with
// "NimboSyn", created private (0700) when missing; false when either cannot
// be had or "NimboSyn" is not a folder.
bool get_data_root(std::u16string& out);
// The install folder, without a trailing separator.
std::u16string get_program_folder();
// Removes the update check's downloaded description from the install folder.
void delete_update_ini();
// "%d.%d.%d.%d" of the file's product version; empty when it has none.
std::u16string get_own_file_version(std::u16string_view path);
// True when the candidate's dotted parts, read as numbers, are greater at the
// first part where the two differ; equal versions and a candidate that only
// adds parts are not newer.
bool is_newer_version(std::u16string_view current, std::u16string_view candidate);
// Trims the separators from both ends of `text`, cuts off the part before the
// first separator and returns it trimmed; `text` keeps the rest.
std::u16string split_first_token(std::u16string& text, std::u16string_view separators);
// ASCII letters and digits stay, white space becomes "+", any other byte
// "%XX" (upper-case hexadecimal).
std::string url_encode(std::string_view bytes);
// SHA-1 of the file's bytes as 40 lower-case hexadecimal digits.
bool get_file_sha1(std::u16string_view path, std::u16string& out);
std::u16string file_sha1_text(std::u16string_view path);
// Size and last-write time (100 ns units since 1601-01-01 UTC) of the file or
// folder at the path.
bool get_file_size_and_time(std::u16string_view path, int64_t& size, uint64_t& last_write_time);
// A running process whose program file name equals `name` ("x.exe" is the
// program "x" here), ignoring case.
bool is_process_running(std::u16string_view name);
bool ListContainsNoCase(std::u16string_view text, const std::vector<std::u16string>& list);

}  // namespace client
