// The account file and the user folders: who signed in last, and where each
// user's data lives.
//
// Data root: get_data_root() of client/base/support.h, "NimboSyn" in the
// user's config folder ($XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config). Users folder: "users/" in it. User
// folder: the user id in the users folder, optionally followed by the account
// type as a folder of its own.
//
// Account file "AutoAccountFlax.Ini" in the data root, section "AutoLogInfo":
//   NIMBOUID       the user id, written after every interactive sign-in
//   NIMBOCODEID    reserved, always written empty
//   AccountType    read only (normally absent)
//   AtuoLoginType  read, not used
// It holds no secret: the access token stays in the logic's per-user store,
// sealed there.
//
// Values that become parts of paths (the user id, the account type, from the
// file or from the service) are accepted only as one plain name: the user id
// digits only, the account type without a separator, "..", ":" or NUL.
//
// Functions here may be called from any thread; the signed-in account id is
// guarded.
#pragma once

#include <string>
#include <string_view>

namespace client {

constexpr char16_t ACCOUNT_SECTION[] = u"AutoLogInfo";
constexpr char16_t ACCOUNT_KEY_USER_ID[] = u"NIMBOUID";
constexpr char16_t ACCOUNT_KEY_CODE_ID[] = u"NIMBOCODEID";
constexpr char16_t ACCOUNT_KEY_TYPE[] = u"AccountType";
constexpr char16_t ACCOUNT_KEY_AUTO_LOGIN[] = u"AtuoLoginType";
constexpr char ACCOUNT_FILE_NAME[] = "AutoAccountFlax.Ini";
// Values are read as into a buffer of 512 characters: longer ones are cut.
constexpr size_t ACCOUNT_VALUE_MAX = 511;

struct account_record {
  std::u16string user_id;
  std::u16string account_type;
  std::u16string auto_login_type;
};

// A user id that may name a folder: one or more ASCII digits.
bool is_plain_user_id(std::u16string_view id);
// An account type that may name a folder: empty (no folder of its own), or a
// name without "/", "\", ":", NUL and other than "." and "..".
bool is_plain_account_type(std::u16string_view type);

// The account file's path in the data root (get_data_root(), made when
// missing); "" when there is none.
std::string account_file_path();

// False when the account file is missing, not a regular file, or unreadable;
// otherwise true with the three values (missing keys read as empty).
bool read_account_ini(account_record& out);
// Writes NIMBOUID and an empty NIMBOCODEID, keeping the file's other lines;
// false for an id that is not plain or a file that cannot be written. The
// file is replaced as a whole, never left half written.
bool write_account_ini(std::u16string_view user_id);
void delete_account_ini();

// The value of `key` in `section` of an INI file; `fallback` when the file is
// missing or not a regular file, or when the section or key is missing.
std::u16string read_ini_value(std::u16string_view section, std::u16string_view key, std::u16string_view fallback,
                              const std::string& file);
// Sets `key` in `section` (both made when missing), keeping every other line.
bool write_ini_value(std::u16string_view section, std::u16string_view key, std::u16string_view value,
                     const std::string& file);

// The users folder, made when missing; ends with "/". False when it cannot be had.
bool get_users_folder(std::string& out);
// The signed-in account's folder in the users folder, made when missing; ends
// with "/". False when there is no plain signed-in id or the folder cannot be made.
bool ensure_user_folder(std::string& out);

// The signed-in account id: set by the sign-in (from the account file or the
// dialog's answer) to the id its databases were opened under, and kept for
// the session. An id that is not plain is refused (false) and the old one kept.
bool set_signed_in_account(std::u16string_view id);
std::u16string signed_in_account();

}  // namespace client
