// The batch file "~update.bat" that finishes an installation after the
// updater has ended: it replaces the updater's own program file, or removes
// the updater's old folder. Its text keeps the original bytes; it is run by
// the updater's own small runner for exactly these lines (the updater's
// program started again with RUN_BATCH_SWITCH), never by a shell:
//
//   ping 127.0.0.1 -n <n> > nul   waits n - 1 seconds (the updater ends meanwhile)
//   del <name>                    removes a file of the working folder
//   ren <name> <new name>         renames a file of the working folder, not over another
//   rd /s /q <folder>             removes the runner's own folder with everything in it
//
// Names are plain file names of the working folder, matched without regard
// to case after the ".exe"/".dll" mapping; a name that an earlier "del"
// removed keeps that file's spelling when a "ren" gives it again. Any other
// line, or a name with a separator, is refused and skipped.
#pragma once

#include <string>

namespace updater {

inline constexpr char BATCH_FILE[] = "~update.bat";
inline constexpr char RUN_BATCH_SWITCH[] = "--run-update-batch";

// The batch that puts "update.exe_" in the updater's place.
std::string SelfUpdateBatchText();
// The batch that removes `old_folder` (no trailing separator).
std::string OldFolderBatchText(const std::string& old_folder);

// Runs the batch file's lines in the current folder; `own_folder` is the only
// folder "rd" may remove. 0 when every line ran, 1 otherwise.
int RunUpdateBatch(const std::string& batch_file, const std::string& own_folder);

// Starts the runner on the batch file in `working_folder` and, once it runs,
// ends this process with exit code 0. False (and no exit) when it cannot start.
bool RunHiddenAndExit(const std::string& batch_file, const std::string& working_folder);

}  // namespace updater
