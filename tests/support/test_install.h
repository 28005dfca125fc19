// An installation and a user for one test: the installation values a staged
// install folder carries, and HOME and the XDG folders pointed into a temp
// folder so nothing touches the real user's files.
#pragma once

#include <filesystem>
#include <string>

namespace nimbo_test {

// The 16-character values the test installation supplies.
inline constexpr char TEST_SETTINGS_KEY[] = "k3y-0f-the-f1le!";
inline constexpr char TEST_STAT_SALT[] = "s4lt-for-values#";

// The application a staged client and the fake service agree on (the key
// fills its 10-character field).
inline constexpr char TEST_APP_KEY[] = "nimbo_key1";
inline constexpr char TEST_APP_SECRET[] = "0123456789abcdef0123456789abcdef";
inline constexpr char TEST_REDIRECT_URI[] = "http://127.0.0.1/nimbo_callback";
// The account a staged client's feedback goes to.
inline constexpr char TEST_FEEDBACK_UID[] = "90001";

// Writes "nimbo_install.ini" with the values above into `folder`.
void write_install_ini(const std::filesystem::path& folder);

// The service addresses a staged client is given; an empty storage host
// leaves its line out.
struct client_hosts {
  std::string api;
  std::string upload;
  std::string storage;
};

// The values the client program needs besides; an empty one leaves its line
// out (the program refuses to start without oauth and task).
struct program_hosts {
  std::string oauth;       // the sign-in page's host
  std::string diagnosis;   // the network check's downloads
  std::string task;        // the service's task page
  std::string update_url;  // the update manifest's https address
  std::string ca_file;     // the CA bundle the client trusts
};

// The installation file of a staged client: the values above, the hosts and
// the test application (feedback goes to the API host over HTTPS). The one
// writer of the file's keys.
std::string client_install_ini(const client_hosts& hosts, const program_hosts& more = program_hosts());

// Stages the client as it is installed: kdm.so, kframe.so and NimboLogic.so
// copied from `bin_dir` into `install` (replacing older copies), beside a
// "nimbo_install.ini" of client_install_ini.
void stage_client_install(const std::filesystem::path& bin_dir, const std::filesystem::path& install,
                          const client_hosts& hosts, const program_hosts& more = program_hosts());
// The same with the client program: also Nimbo_Oru, the platform runtime,
// the statistics component, the updater, the uninstaller and the skin pictures when
// `bin_dir` has them.
void stage_client_program(const std::filesystem::path& bin_dir, const std::filesystem::path& install,
                          const client_hosts& hosts, const program_hosts& more);

// Makes root/home, root/config, root/data and root/cache and points HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME at them.
void use_private_user_folders(const std::filesystem::path& root);

}  // namespace nimbo_test
