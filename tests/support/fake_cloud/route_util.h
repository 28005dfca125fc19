// What the fake service's route files share: the key form of a cloud path,
// case folding, the common 404 answer, hex text and the random texts it
// hands out.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/fake_cloud/fake_cloud.h"

namespace nimbo_test {

// "/"-joined names of a cloud path, with one leading "/": the form answers
// carry and the key of per-path state.
std::string normal_path(const std::string& cloud_path);

// ASCII lower case: hex digests and queries compare without case.
std::string lower(std::string text);

api_reply not_found(const std::string& path);

// Lower-case hex digits of `n` bytes.
std::string to_hex(const unsigned char* bytes, size_t n);

// `bytes` random bytes as hex digits; 16 make a token or a code.
std::string random_hex(size_t bytes = 16);

}  // namespace nimbo_test
