// Per-user data protection for the secrets the suite stores (the access
// token and the like): AES-256-GCM under a random key of the user's own.
//
// The key: 32 random bytes in "<config>/Nimbo Network/Nimbo/user.key", where
// <config> is $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
// The first protect_data makes it (folders made 0700, the file 0600 from the
// start, put in place only when no other process made one first); later calls
// read it again. A key file that is there but unusable (not a regular file,
// another size, open to other users, owned by someone else, unreadable) makes
// both calls fail with an error naming the file: it is never replaced, since
// a new key would lose every secret sealed with the old one.
//
// Protected bytes, a stored format:
//   offset 0   1 byte    version, 1
//   offset 1   12 bytes  random nonce
//   offset 13  n bytes   ciphertext of the n clear bytes
//   offset 13+n 16 bytes GCM tag (the version byte is authenticated with it)
//
// Thread-safe. Neither the key nor clear data is ever written to a log or an
// error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The key file of the current user (from the environment at the call).
std::string user_key_file();

// The protected form of `clear`; none (the reason in `error`) when the key
// cannot be had or the cipher fails.
std::optional<std::string> protect_data(std::string_view clear, std::string* error = nullptr);

// The clear bytes; none for data that is damaged, not in this format, or
// sealed under another key, and when the key cannot be had.
std::optional<std::string> unprotect_data(std::string_view protected_bytes, std::string* error = nullptr);

}  // namespace platform
