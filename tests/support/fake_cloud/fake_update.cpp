/*
 * Serves an updater's downloads from a fake cloud: a manifest, a package, a version descriptor and
 * an updater program, held in memory. The constructor adds one GET route for each; the setters
 * replace what later requests receive, and the counters tell a test how often each route ran.
 * Handlers and methods share one state block and take its mutex, since requests may arrive while a
 * test changes or reads it.
 */
#include "tests/support/fake_cloud/fake_update.h"

namespace nimbo_test {

fake_update_service::fake_update_service(fake_cloud& cloud) : cloud_(cloud), state_(std::make_shared<state>()) {
  // The handlers hold their own reference to the state, not `this`, so routes left in the cloud
  // stay usable after this object is gone.
  auto s = state_;
  cloud_.add_route(
      "GET", "/update/nimboupdate_flax\\.xml",
      [s](const api_request&) {
        std::lock_guard<std::mutex> g(s->mutex);
        ++s->manifest_requests;
        api_reply r = api_reply::file(s->manifest);
        r.content_type = "text/xml";
        return r;
      },
      false);
  cloud_.add_route(
      "GET", "/update/package\\.zip",
      [s](const api_request&) {
        std::lock_guard<std::mutex> g(s->mutex);
        ++s->package_requests;
        api_reply r = api_reply::file(s->package);
        r.content_type = "application/zip";
        return r;
      },
      false);
  // The caller must hold the mutex, as `count` and `bytes` refer into the shared state. The count
  // rises before the check, so a request answered 404 counts too.
  auto optional_file = [s](const std::optional<std::string>& bytes, int& count) {
    ++count;
    if (!bytes) return api_reply::error(404, 404, 40401, "no such file");
    api_reply r = api_reply::file(*bytes);
    r.content_type = "application/octet-stream";
    return r;
  };
  cloud_.add_route(
      "GET", "/update/UpdateExeVer_flax\\.ini",
      [s, optional_file](const api_request&) {
        std::lock_guard<std::mutex> g(s->mutex);
        return optional_file(s->descriptor, s->descriptor_requests);
      },
      false);
  cloud_.add_route(
      "GET", "/update/Updater_flax\\.exe",
      [s, optional_file](const api_request&) {
        std::lock_guard<std::mutex> g(s->mutex);
        return optional_file(s->updater, s->updater_requests);
      },
      false);
}

void fake_update_service::set_updater_descriptor(std::string ini) {
  std::lock_guard<std::mutex> g(state_->mutex);
  // An empty text still counts as set: the route then answers 200 with no bytes instead of 404.
  state_->descriptor = std::move(ini);
}

void fake_update_service::set_updater(std::string bytes) {
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->updater = std::move(bytes);
}

// Ends in "/", so appending "Updater_flax.exe" gives the address of that route.
std::string fake_update_service::base_url() const { return "https://" + cloud_.https_host() + "/update/"; }

std::string fake_update_service::plain_base_url() const { return "http://" + cloud_.http_host() + "/update/"; }

int fake_update_service::descriptor_requests() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->descriptor_requests;
}

int fake_update_service::updater_requests() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->updater_requests;
}

void fake_update_service::set_manifest(std::string xml) {
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->manifest = std::move(xml);
}

void fake_update_service::set_package(std::string bytes) {
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->package = std::move(bytes);
}

std::string fake_update_service::manifest_url() const {
  return "https://" + cloud_.https_host() + "/update/nimboupdate_flax.xml";
}

std::string fake_update_service::package_url() const { return "https://" + cloud_.https_host() + "/update/package.zip"; }

std::string fake_update_service::plain_package_url() const {
  return "http://" + cloud_.http_host() + "/update/package.zip";
}

int fake_update_service::manifest_requests() const {
  // Answers forced with fail_next reach no route and are not counted here.
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->manifest_requests;
}

int fake_update_service::package_requests() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->package_requests;
}

}  // namespace nimbo_test
