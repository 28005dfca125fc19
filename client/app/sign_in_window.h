// The sign-in dialog the program asks through when no stored account signs
// in by itself.
#pragma once

#include <memory>

#include "client/app/sign_in.h"

namespace client {

std::unique_ptr<sign_in_dialog> make_program_sign_in_dialog();

}  // namespace client
