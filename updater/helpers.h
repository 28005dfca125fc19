// The updater's shared helpers: its folders, path texts, folder trees, the
// package hash, version numbers and ending the installation's programs.
// Paths are UTF-8 POSIX paths; the install folder is the updater's own folder.
// Nothing here keeps state; every failure is reported through the result.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// Names of the suite (mapped to files with platform::native_module_name).
inline constexpr char CLIENT_PROGRAM[] = "Nimbo_Oru.exe";
inline constexpr char UPDATER_PROGRAM[] = "updater.exe";
// Work entries of an installation in the install folder.
inline constexpr char PACKAGE_FILE[] = "~nimboflaxupdatdepackage.zip";
inline constexpr char UNPACK_FOLDER[] = "~nimboupdatedir";
inline constexpr char BACKUP_FOLDER[] = "~backup";
inline constexpr char MANIFEST_COPY[] = "~nimboupdate_flax.xml";

// The install folder, ending in "/".
std::string GetModuleDir();
// The updater's temporary folder ("nimbo/" in the user's private temporary
// folder), made when missing; ends in "/".
std::string GetUpdaterTempDir();
// The text up to and including the last separator ("/" or "\") once
// trailing separators are removed; a text without one is returned whole.
std::string GetDirOfPath(std::string_view path);
// The text after the last separator, trimmed; a text without one whole.
std::string GetNameOfPath(std::string_view path);
// True for existing files and folders (a link counts as itself).
bool FileExists(const std::string& path);
bool RemoveFile(const std::string& path);
bool IsDotOrDotDot(std::string_view name);
// Makes the folder with its missing parents; failures show in the folder's absence.
void CreateDirectoryTree(const std::string& path);
// Removes the folder with everything in it, links removed rather than
// followed; false when anything stays or there was no folder.
bool DeleteDirectoryTree(const std::string& folder);

// Copies one file over `to` through a temporary file beside it, so that a
// link at `to` is replaced rather than written through and a running program
// file can be replaced; keeps the permission bits and modification time. A
// link as `from` is refused.
bool CopyFileReplacing(const std::string& from, const std::string& to);
// Copies every file below `source` to the same relative path below `target`,
// replacing what is there, except the updater's own program file (in any
// folder), files below a "log" folder (exact case), and the installation's
// work entries at the top. Links are copied as links. Failures of single
// files are passed over.
void CopyFolderTree(const std::string& source, const std::string& target);
// The same for the listed paths only (relative to `source`; a folder stands
// for every file below it, a missing path for nothing).
void CopyListedFiles(const std::string& source, const std::string& target, const std::vector<std::string>& files);

// "%d.%d.%d.%d" of the version a program file states; "" when it states none.
std::string GetFileVersionText(const std::string& path);
// MD5 of the file as 32 lower-case hex digits; "" when it cannot be read.
std::string FileMd5(const std::string& path);
// The file's MD5 equals `expected` without regard to case; an empty
// expectation never matches.
bool CheckPackageHash(const std::string& path, const std::string& expected);

// ASCII letters folded to lower (upper) case; other bytes are kept, so UTF-8
// text passes unchanged.
std::string LowerAscii(std::string text);
std::string UpperAscii(std::string text);
// The runtime's white space, which the XML texts are trimmed of, and the
// narrower set that header lines and path names are trimmed of.
inline constexpr char SPACE_BLANKS[] = " \t\r\n\v\f";
inline constexpr char LINE_BLANKS[] = " \t\r\n";
// The text without leading and trailing `blanks`.
std::string TrimText(std::string_view text, std::string_view blanks = SPACE_BLANKS);

// Splits at every `separator`; an empty piece is kept unless skipped, except
// that the piece after the last separator is added only when not empty.
std::vector<std::string> SplitText(std::string_view text, std::string_view separator, bool skip_empty);
// Dotted text folded to ((a*100+b)*100+c)*100+d in unsigned 32-bit arithmetic:
// padded with "0" pieces to four, pieces beyond four dropped, each read as a
// decimal number (0 when not one). "" folds to 0.
uint32_t FoldVersion(std::string_view text);
// The runtime's decimal reading: leading blanks, a sign, digits; 0 when there
// are none; clamped to 32 bits.
int32_t LeadingInt(std::string_view text);

// Writes the bytes as they are: appended to an existing file when asked,
// else a new file replacing any old one. A link at `path` is not followed.
bool WriteTextFile(const std::string& path, std::string_view text, bool append);

// True when `path` lies in `folder` or is the folder itself (both made
// absolute and their links resolved first).
bool PathWithin(const std::string& path, const std::string& folder);
// How long a program asked to close (SIGTERM) has before it is killed
// (SIGKILL).
inline constexpr std::chrono::milliseconds CLOSE_GRACE{10000};
// Ends the first running process whose program file is named `name` (mapped
// to its file name, compared without regard to case) and lies in the install
// folder outside its work folders: asked to close, killed after `grace`;
// false when there is none.
bool KillProcessByName(const std::string& name, const std::string& install_folder,
                       std::chrono::milliseconds grace = CLOSE_GRACE);
// The programs the installation names (paths relative to the install folder).
std::vector<std::string> InstallationPrograms();
// Everything the installation brings into the install folder (relative
// paths; a folder stands for all below it): its programs first, then its
// modules, its configuration and its skin folders.
std::vector<std::string> InstallationFiles();

// The record, in the install folder, of what updates installed there: one
// relative path a line.
inline constexpr char UPDATE_FILES_RECORD[] = "nimbo_update_files.txt";
// The uninstaller's note of what it left in the install folder.
inline constexpr char UNINSTALL_LOG[] = "unsetup.log";
// Adds the paths (relative to the install folder) to the record, each once.
void RecordUpdateFiles(const std::string& install_folder, const std::vector<std::string>& files);
// The suite's entries in the install folder (relative paths; a folder
// stands for all below it): InstallationFiles, what updates installed (the
// record), and what the suite's programs make there (logs, crash dumps, the
// waiting updater, the settings record, the default cache, the network
// check's files, the updater's work entries, the record itself). Nothing
// else in the folder is the suite's.
std::vector<std::string> SuiteEntries(const std::string& install_folder);
// Ends every process whose program file is one of `programs` (paths relative
// to the install folder; a folder stands for every program below it), other
// than the updater: asks them to close, kills those still running after
// `grace`, then waits up to a second for them to go. Other programs that
// share the folder are left alone.
void KillInstalledPrograms(const std::string& install_folder, const std::vector<std::string>& programs,
                           std::chrono::milliseconds grace = CLOSE_GRACE);

}  // namespace updater
