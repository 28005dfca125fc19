// The start-up's update check: the updater program is refreshed first when
// the update server offers a newer one, then the client's manifest decides
// whether the updater runs before use. The client never waits for it.
//
// Update base: the installation's update_url up to its last "/"; the files
// below are fetched from there. Without update_url nothing is checked.
//   "UpdateExeVer_flax.ini"  [UpDateEXE] VER (the newest updater's version)
//                            and MD5 (its SHA-1, 40 upper-case hex digits)
//   "Updater_flax.exe"       the updater program itself
//   "nimboupdate_flax.xml"   the client's manifest, read by the updater's
//                            own reader; the start-up starts the updater
//                            for an update due before use or forced, never
//                            for a manual one (the update popup offers it)
//
// Everything goes over HTTPS with the certificate and the host name checked
// (against the installation's ca_file when it names one); other addresses
// are refused. A new updater replaces the installed one only when its SHA-1
// matches the descriptor; it is downloaded into a private folder and moved
// into place. Every failure ends its step quietly with "no update".
//
// Runs on the user-interface thread before the main window exists (and on
// the update popup's worker); nothing is kept between calls.
#pragma once

#include <cstdint>
#include <string>

namespace client {

inline constexpr char UPDATER_DESCRIPTOR_FILE[] = "UpdateExeVer_flax.ini";
inline constexpr char UPDATER_OFFER_FILE[] = "Updater_flax.exe";
inline constexpr char CLIENT_MANIFEST_FILE[] = "nimboupdate_flax.xml";

// Where the check fetches from and what it trusts.
struct update_source {
  std::string base;     // ends with "/"; "" checks nothing
  std::string ca_file;  // "" trusts the system's CAs
};

// The installation's source: update_url up to its last "/", ca_file made
// absolute against the install folder.
update_source installed_update_source();
// The installation's ca_file made absolute against the install folder; ""
// when it names none.
std::string installed_ca_file();

// The whole step of the start-up.
void UpdateProc();
void UpdateProc(const update_source& source);

// 1 when a verified newer updater waits in "<program folder>/Temp/Updater".
int check_updater_update(const update_source& source);
// Moves the waiting updater over "<program folder>/Updater"; 1 on success.
int replace_updater();
// The manifest's decision (0 before use, 1 forced, 2 nothing, 3 manual) with
// its release notes and latest version for the update popup.
int check_client_update(const update_source& source, std::u16string& description, std::u16string& latest);
// The HTTP status of the answer (200 when the file was written), or 99 when
// the transfer did not complete. Only https addresses are fetched.
int http_download_file(const std::string& url, const std::string& path, const std::string& ca_file);
// Starts "<program folder>/Updater" with the argument "NULL", without waiting.
bool launch_updater();

// The dotted version folded to a number: four parts, n = n * 100 + part.
uint32_t version_to_number(const std::u16string& text);

}  // namespace client
