// What the uninstaller removes, in the order the uninstall thread runs it,
// and the removal of the install folder's rest when the uninstaller ends.
//
// The install folder is the uninstaller's own folder. The per-user value
// "InstallPath" of the suite's key counts only when it names that folder;
// otherwise no file of any folder is touched. Of the install folder only the
// suite's entries go; the folder itself only when nothing else is in it. Of the cache folder
// ("CachePath") only its "FileCacho" and "ThumnCacho" folders go. Nothing
// follows a link: a link inside a folder being removed is removed itself,
// and a cache folder that is a link is left alone.
//
// The thread shares one value with the dialog, the real progress (an atomic
// float), and posts WM_UNINSTALL_FINISHED to the dialog when it is done.
// Every step ignores its own failure; the thread always reaches the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/ui/types.h"

namespace uninstaller {

// Posted by the uninstall thread to the dialog when it has finished.
constexpr UINT WM_UNINSTALL_FINISHED = 2025;

// The client program and the uninstaller, by their names in the original
// system (the platform's names are made from them).
inline constexpr char CLIENT_PROGRAM[] = "Nimbo_Oru.exe";
inline constexpr char UNINSTALLER_PROGRAM[] = "unsetup.exe";

inline constexpr char SUITE_KEY[] = "Software\\NimboOru";
inline constexpr char INSTALL_PATH_VALUE[] = "InstallPath";
inline constexpr char CACHE_PATH_VALUE[] = "CachePath";
inline constexpr char APP_PATHS_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Nimbo_Oru.exe";
inline constexpr char UNINSTALL_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\云帆Oru";
inline constexpr char PROGRAMS_FOLDER[] = "云帆Oru";
inline constexpr char ACCOUNT_FILE[] = "AutoAccountFlax.Ini";
inline constexpr char FILE_CACHE_FOLDER[] = "FileCacho";
inline constexpr char THUMB_CACHE_FOLDER[] = "ThumnCacho";

// The progress after each step.
inline constexpr float PROGRESS_SUITE_KEY = 0.04f;
inline constexpr float PROGRESS_APP_PATHS = 0.08f;
inline constexpr float PROGRESS_UNINSTALL_KEY = 0.12f;
inline constexpr float PROGRESS_RUN_VALUE = 0.15f;
inline constexpr float PROGRESS_PROGRAMS = 0.33f;
inline constexpr float PROGRESS_START_MENU = 0.36f;
inline constexpr float PROGRESS_INSTALL_FOLDER = 0.8f;
inline constexpr float PROGRESS_DONE = 1.0f;

// The real progress, written by the uninstall thread only.
extern std::atomic<float> g_realProgress;

// The two folders the uninstallation works on, as read from the store when
// it starts: the install path ("" when "InstallPath" is missing or names
// another folder than `own_folder`) and the cache path as stored.
struct uninstall_paths {
  std::u16string install_path;
  std::u16string cache_path;
};
uninstall_paths ReadUninstallPaths(const std::string& own_folder);

// The running client: a process of this user whose program file is named
// exactly as the client's (case counts).
bool IsClientProgramName(std::string_view name);
bool IsClientRunning();

// Deletes the suite's entries of the folder (updater::SuiteEntries: the
// installation, what updates installed, what the suite made there) except
// the one named `keep` (without regard to case), folders with everything in
// them; a failure is passed over. Everything else stays: the user's files
// are no part of the suite. What stays (besides `keep`) is written to the
// standard error and to UNINSTALL_LOG in the folder. Then the folder is
// removed when empty, which fails while `keep` is still in it. True when the
// folder is gone.
bool DeleteInstallFolderContent(const std::string& folder, const std::string& keep);

// Removes the uninstaller's own file (a running program's file may be
// removed here), then the install folder when nothing else is in it.
// Nothing when the install path is empty. True when the folder is gone.
bool RemoveInstallFolderRest(const std::u16string& install_path);

// The ".desktop" file that stands for a shortcut of the original system:
// the suite's own entry for its main shortcut "云帆Oru.lnk" (named as the
// updater names it), else the shortcut's name with ".desktop".
std::string DesktopEntryFileName(std::string_view lnk_name);

struct uninstall_options {
  // The pause before the end is announced, so the bar can catch up.
  uint32_t finish_delay_ms = 3000;
  // Told of every change of the real progress (tests watch the order).
  std::function<void(float)> on_progress;
  // The window told WM_UNINSTALL_FINISHED at the end (the dialog's); none
  // is told without one.
  ui::HWND notify_window = nullptr;
};

// The whole uninstallation, on the thread that calls it: the steps, the
// progress, then WM_UNINSTALL_FINISHED posted to the options' window.
void UninstallThread(uninstall_paths paths, uninstall_options options = {});

}  // namespace uninstaller
