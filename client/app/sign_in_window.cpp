#include "client/app/sign_in_window.h"

#include "client/app/sign_in_flow.h"
#include "client/app/user_login_dlg.h"

namespace client {

namespace {
page_overlay_factory& program_page_close() {
  static page_overlay_factory factory;
  return factory;
}
}  // namespace

void set_program_page_close(page_overlay_factory factory) { program_page_close() = std::move(factory); }

std::unique_ptr<sign_in_dialog> make_program_sign_in_dialog(const client_install& install) {
  sign_in_dialog_config config;
  config.browser_data_folder = default_browser_data_folder();
  config.ca_file = install.ca_file;
  config.page_close = program_page_close();
  return std::make_unique<CUserLoginDlg>(make_sign_in_address(install.oauth_host, install.app_key, install.redirect_uri),
                                         std::move(config));
}

}  // namespace client
