/*
 * Carries out one updater run, from reading the installation's configuration to starting the
 * client. RunUpdate creates the shared update event first, then loads the environment, and only a
 * successful load leads on to CheckAndUpdate. That function uses the same download dialog twice,
 * first for the manifest and then for the package the manifest names. LaunchProgram is both the
 * last step of the run and the callback given to the workers, so the event it signals sits behind
 * a mutex.
 */
#include "updater/update_run.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "client/app/crash_dump.h"
#include "platform/install_config.h"
#include "platform/module.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "updater/helpers.h"
#include "updater/install.h"
#include "updater/manifest.h"

namespace updater {

namespace {

std::mutex g_event_mutex;
std::unique_ptr<platform::named_event> g_update_event;

}  // namespace

bool LoadUpdateEnvironment(update_environment& env, std::string* error) {
  // Set before anything can fail: RunUpdate builds the client's path from it even after a false
  // return.
  env.install_folder = GetModuleDir();
  const platform::install_config config = platform::install_config::load(env.install_folder);
  try {
    env.manifest_url = config.required(platform::INSTALL_SECTION, platform::INSTALL_UPDATE_URL);
  } catch (const platform::install_config_error& e) {
    if (error) *error = e.what();
    return false;
  }
  if (LowerAscii(env.manifest_url.substr(0, 8)) != "https://") {
    if (error) *error = "installation configuration " + config.path() + ": update_url must be an https address";
    return false;
  }
  std::string ca = config.value(platform::INSTALL_SECTION, platform::INSTALL_CA_FILE).value_or("");
  // With the folder "/opt/app/", "ca.pem" becomes "/opt/app/ca.pem", while "/etc/ca.pem" stays as
  // it is and an empty value stays empty.
  if (!ca.empty() && ca[0] != '/') ca = env.install_folder + ca;
  env.download.ca_file = ca;
  return true;
}

void LaunchProgram(const std::string& command) {
  if (!command.empty()) {
    // Started as the user running the updater, with no rights added.
    if (auto child = platform::child_process::spawn({command})) child->detach();
  }
  std::lock_guard<std::mutex> g(g_event_mutex);
  if (g_update_event) g_update_event->set();
}

int CheckAndUpdate(const update_environment& env) {
  auto workers = make_thread_workers(env.download, LaunchProgram, env.run_wait_limit_ms);
  const std::string manifest = GetUpdaterTempDir() + MANIFEST_COPY;
  UpdateJob fetch;
  // The manifest is fetched as a job with no update mode and no view, so this download stays
  // hidden.
  fetch.mode = UPDATE_NONE;
  fetch.package_url = env.manifest_url;
  if (!RunDownloadDialog(fetch, manifest, false, *workers, nullptr, env.install_folder)) return 0;

  std::string current = GetFileVersionText(env.install_folder + platform::native_module_name(CLIENT_PROGRAM));
  if (current.empty()) current = "0.0.0.0";
  UpdateJob job;
  ParseUpdateManifest(manifest, current, job);
  RemoveFile(manifest);
  if (job.mode == UPDATE_NONE) return 1;
  if (job.mode == UPDATE_MANUAL) job.mode = UPDATE_BEFORE_RUN;

  const std::string package = env.install_folder + PACKAGE_FILE;
  const bool valid = CheckPackageHash(package, job.package_hash);
  if (!valid) RemoveFile(package);
  bool installed = false;
  if (job.mode == UPDATE_BEFORE_RUN) {
    KillInstalledPrograms(env.install_folder, InstallationPrograms());
    RunDownloadDialog(job, package, true, *workers, env.view, env.install_folder, &installed);
  } else if (job.mode == UPDATE_FORCED) {
    // A forced update stops the running programs only if the package already on disk matches the
    // hash; the before-run mode stops them either way.
    if (valid) KillInstalledPrograms(env.install_folder, InstallationPrograms());
    RunDownloadDialog(job, package, false, *workers, nullptr, env.install_folder, &installed);
  }
  // Only an installation changes the installed version; a package merely
  // downloaded for a later run does not.
  if (installed) WriteVersionRegistry(job.version);
  return 1;
}

int RunUpdate(download_view* view) {
  // The client's filter: a dump in "Crash" beside the program; there is no
  // statistics client here to report to.
  crash_dump::install();
  {
    // The event has to exist before CheckAndUpdate, since LaunchProgram skips the signal while the
    // pointer is null.
    std::lock_guard<std::mutex> g(g_event_mutex);
    g_update_event = platform::named_event::open_or_create(UPDATE_EVENT_NAME);
  }
  update_environment env;
  env.view = view;
  std::string error;
  if (LoadUpdateEnvironment(env, &error))
    CheckAndUpdate(env);
  else
    std::fprintf(stderr, "Updater: no update this run: %s\n", error.c_str());
  LaunchProgram(env.install_folder + platform::native_module_name(CLIENT_PROGRAM));
  std::this_thread::sleep_for(std::chrono::milliseconds(env.launch_pause_ms));
  return 0;
}

}  // namespace updater
