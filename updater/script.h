// The install script "info.xml" of an update package: a root element "info"
// (destdir, updateself, deloldpath) whose child elements are actions run in
// document order: file (copy, delete, deletedir, rename), registry, service,
// shortcut, comregist, run and killporcess; each may say onfail="break".
//
// Attribute values may name folder variables between dollar signs: destdir,
// sourcedir (the script's "data/" folder), olddir (the updater's folder) and
// the shell folder names CSIDL_*, each expanding to its folder with a
// trailing "/" (an unknown or empty name expands to "/"). Expansion is one
// pass from left to right: an inserted value is not scanned again.
//
// Confinement: the script acts inside the install folder. destdir must lie
// in it; files are written, renamed and deleted only below it (never the
// folder itself), and read from it or the package's source folder; programs
// run or registered, shortcut targets and service binaries lie in it. A
// delete or run elsewhere is refused and logged on the standard error. A
// shortcut writes the suite's own entry (SUITE_ENTRY_NAME) in its folder,
// whatever name the script gives, which is only shown. Paths go to the file
// system and to started programs as single arguments, never through a
// shell; ".exe"/".dll" names map to this platform's files; every wait has a
// time limit. The old-folder ending is refused (and logged so) when the old
// folder holds destdir, which the confinement makes always the case; the run
// still counts as done.
//
// Threads: runs on the install worker; the folder variables are process-wide
// and keep their values after a run, as the next run's destdir may use them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace updater {

// The file name (without ".desktop") of the suite's desktop, menu and
// autostart entry.
inline constexpr char SUITE_ENTRY_NAME[] = "NimboOru";

struct script_services {
  // Starts a program and signals the update event (LaunchProgram).
  std::function<void(const std::string& program)> launch_program;
  // Starts the batch runner in the folder and ends the process; false when it
  // cannot start. Defaults to RunHiddenAndExit.
  std::function<bool(const std::string& batch_file, const std::string& working_folder)> run_batch_and_exit;
  // Called right before the process is handed to the batch runner and ends
  // (the caller's last word: its clean-up and records).
  std::function<void()> before_exit;
  // Set: the script stops before its next action and a waited program is ended.
  const std::atomic<bool>* cancel = nullptr;
  uint32_t run_wait_limit_ms = 10 * 60 * 1000;
};

// 1 when the script ran to its end, 0 when it cannot be read, has no "info"
// root, names a destdir outside the allowed folders, was cancelled, or an
// action failed under onfail="break". With updateself or deloldpath on it
// ends the process through the batch runner instead of returning (1 when the
// runner cannot start).
int RunInstallScript(const std::string& script_path, const script_services& services);

// The paths the script's file actions would write, rename or delete, expanded
// as a run would expand them (the folder variables are left as they were);
// none when the script cannot be read or its destdir is refused.
std::vector<std::string> ScriptFileTargets(const std::string& script_path);

// Replaces every "$name$" in the text (one pass).
void ExpandScriptVariables(std::string& text);
// The folder a variable names, always ending in "/".
std::string GetScriptVariable(const std::string& name);
// Sets destdir, sourcedir or olddir (exact names); 0 for any other name.
int SetScriptVariable(const std::string& name, const std::string& value);
// Sets destdir and sourcedir, and olddir to the updater's folder.
void SetScriptFolders(const std::string& destdir, const std::string& sourcedir);
// The shell folder number of a CSIDL_* name (upper-cased, trimmed); -1 for
// any other name.
int CsidlFromName(const std::string& name);

}  // namespace updater
