// The update service the updater talks to, on the fake cloud's listeners:
// the manifest and one package under "/update/", and for the client's own
// check the updater's descriptor "UpdateExeVer_flax.ini" and the updater
// program "Updater_flax.exe" there (404 until set), over HTTPS with the test CA
// (plain HTTP answers too, for the tests that check it is refused). The
// package is a file answer, so Range requests get 206 with Content-Range;
// the cloud's fault switches apply (cut_after, ignore_ranges, fail_next with
// the prefix "/update/").
//
//   nimbo_test::fake_cloud cloud({folder});
//   nimbo_test::fake_update_service update(cloud);
//   update.set_manifest(xml);
//   update.set_package(zip_bytes);
//   GET update.manifest_url(), update.package_url()  (verify against cloud.ca_file())
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/fake_cloud/fake_cloud.h"

namespace nimbo_test {

class fake_update_service {
 public:
  explicit fake_update_service(fake_cloud& cloud);

  void set_manifest(std::string xml);
  void set_package(std::string bytes);
  void set_updater_descriptor(std::string ini);
  void set_updater(std::string bytes);

  std::string manifest_url() const;  // https://127.0.0.1:<port>/update/nimboupdate_flax.xml
  std::string package_url() const;   // https://127.0.0.1:<port>/update/package.zip
  std::string plain_package_url() const;  // the same over plain HTTP
  std::string base_url() const;           // https://127.0.0.1:<port>/update/
  std::string plain_base_url() const;     // the same over plain HTTP

  int manifest_requests() const;
  int package_requests() const;
  int descriptor_requests() const;
  int updater_requests() const;

 private:
  struct state {
    mutable std::mutex mutex;
    std::string manifest, package;
    std::optional<std::string> descriptor, updater;
    int manifest_requests = 0, package_requests = 0, descriptor_requests = 0, updater_requests = 0;
  };
  fake_cloud& cloud_;
  std::shared_ptr<state> state_;
};

}  // namespace nimbo_test
