// The network check's endpoints: the test downloads on the diagnosis
// listener (the CDN one by a redirect to the storage listener) and the upload
// of a report; the sign-in page the check probes is in signin_routes.cpp.
#include <string>

#include "tests/support/fake_cloud/fake_cloud.h"

namespace nimbo_test {

namespace {

// The test download's body: the same bytes every time.
std::string check_body() {
  std::string body(65536, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

}  // namespace

void add_diagnosis_routes(fake_cloud& cloud) {
  fake_cloud* c = &cloud;

  cloud.add_route(
      "GET", "/perf/check_download\\.php",
      [c](const api_request& r) {
        if (r.listener != "diagnosis") return api_reply::error(404, 404, 40400, "no such API");
        std::string method = r.param("method");
        if (method == "direct") return api_reply::file(check_body());
        if (method != "cdn") return api_reply::error(400, 400, 40001, "unknown method");
        api_reply hop;
        hop.status = 302;
        hop.content_type = "text/plain";
        hop.headers.emplace_back("location", "http://" + c->storage_host() + "/perf/cdn/check_download.bin");
        return hop;
      },
      false);
  cloud.add_route(
      "GET", "/perf/cdn/check_download\\.bin",
      [](const api_request& r) {
        if (r.listener != "storage") return api_reply::error(404, 404, 40400, "no such API");
        return api_reply::file(check_body());
      },
      false);

  cloud.add_route("PUT", "/2/report/detect", [](const api_request&) { return api_reply::json(Json::Value(Json::objectValue)); });
}

}  // namespace nimbo_test
