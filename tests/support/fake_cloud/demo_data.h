// The demo service's content and account for scripts/run.sh: made once in a
// service folder (folders, text files, pictures and a file of several MiB)
// and left as the user changes it afterwards.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/fake_cloud/fake_cloud.h"

namespace nimbo_test {

inline constexpr char DEMO_ACCOUNT[] = "demo";
inline constexpr char DEMO_PASSWORD[] = "demo-password";

// Puts the demo files on the service's disk unless "<folder>/demo_ready"
// says they were made before; true when it made them now.
bool make_demo_data(fake_cloud& cloud, const std::filesystem::path& folder);

// A PNG picture (8-bit RGB, stored without compression) of a diagonal
// gradient between two colours, for demo pictures.
std::string gradient_png(int width, int height, uint32_t from_rgb, uint32_t to_rgb);

}  // namespace nimbo_test
