// The sign-in dialog the program asks through when no stored account signs
// in by itself: the embedded browser's dialog on the installation's sign-in
// page, trusting the installation's CA file besides the system's.
#pragma once

#include <memory>

#include "client/app/app_startup.h"
#include "client/app/sign_in.h"
#include "client/app/user_login_dlg.h"

namespace client {

std::unique_ptr<sign_in_dialog> make_program_sign_in_dialog(const client_install& install);
// The close button the program puts over the page (the views make it).
void set_program_page_close(page_overlay_factory factory);

}  // namespace client
