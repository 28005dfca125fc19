#include "tests/support/fake_cloud/fake_cloud.h"

namespace nimbo_test {

void add_share_routes(fake_cloud&) {}

}  // namespace nimbo_test
