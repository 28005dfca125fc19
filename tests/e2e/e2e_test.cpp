// The client's whole path against the fake service: one session through the
// driver, then a short kill/restart soak (scripts/soak.sh runs a long one).
#include <gtest/gtest.h>

#include "tests/e2e/e2e_harness.h"

namespace {

TEST(E2E, SessionAndShortSoak) {
  e2e::harness h(NIMBO_BIN_DIR);
  for (const auto& d : h.run_session()) ADD_FAILURE() << d;

  e2e::soak_summary s = h.run_soak(3, 20240611);
  for (const auto& n : s.notes) ADD_FAILURE() << n;
  EXPECT_TRUE(s.clean()) << s.line();
  EXPECT_EQ(s.kills, 3) << s.line();
  std::cout << s.line() << std::endl;
}

}  // namespace
