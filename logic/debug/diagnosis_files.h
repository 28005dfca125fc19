// Where the network check keeps its files, and the test files it uploads.
#pragma once

#include <string>

namespace logic {

// The install folder when files can be made there, else the user's local
// data folder + "Nimbo Network/Nimbo" (made when missing). No trailing
// separator.
std::u16string diagnosis_folder();

// A fresh GUID as "{XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX}" (the third group
// in lower case).
std::string make_guid_text();

// Size of an upload test file.
inline constexpr size_t TEST_FILE_SIZE = 2048000;

// Creates (or truncates) `path` with TEST_FILE_SIZE bytes: a fresh GUID text
// followed by zero bytes, so every check uploads content of its own. True
// when every byte was written.
bool write_test_file(const std::u16string& path);

}  // namespace logic
