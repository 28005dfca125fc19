// One run of the updater: check the manifest, download and install what it
// asks for, start the client again and signal the update event. Nothing the
// check, the download or the installation does stops the run: the client is
// started in every case.
//
// The updater runs as the user who started it and starts the client as that
// same user; it never asks for more rights.
#pragma once

#include <cstdint>
#include <string>

#include "updater/download_dialog.h"
#include "updater/downloader.h"

namespace updater {

inline constexpr char INSTANCE_NAME[] = "nimboupdate_flax.exe";
inline constexpr char UPDATE_EVENT_NAME[] = "NimboSyncUpdateEvent_Flax";

struct update_environment {
  std::string install_folder;  // ends in "/"
  std::string manifest_url;    // the installation's update_url
  download_options download;   // its ca_file among them
  uint32_t run_wait_limit_ms = 10 * 60 * 1000;
  uint32_t launch_pause_ms = 4000;  // after starting the client
  download_view* view = nullptr;    // the dialog's window; none runs hidden
};

// The installation's values ([install] update_url and ca_file of
// nimbo_install.ini; a relative ca_file lies in the install folder). False,
// with the reason, when update_url is missing or not an https address.
bool LoadUpdateEnvironment(update_environment& env, std::string* error);

// 0 when the manifest could not be fetched, else 1.
int CheckAndUpdate(const update_environment& env);

// Starts the program (a path, no arguments) and signals the update event,
// whether or not it started.
void LaunchProgram(const std::string& command);

// The whole run, with the crash filter installed first; always 0. `view` is
// the dialog's window of a visible update (none: the run stays hidden).
int RunUpdate(download_view* view = nullptr);

}  // namespace updater
