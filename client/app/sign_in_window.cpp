#include "client/app/sign_in_window.h"

#include "platform/ui/message_box.h"

namespace client {

namespace {

// Stands in until the embedded sign-in page is part of the program: it says
// that a stored account is needed and cancels, so the program ends.
class stored_account_only : public sign_in_dialog {
 public:
  sign_in_outcome run(sign_in_answer&) override {
    ui::message_box(nullptr, u"No stored account signs in, and this build cannot show the sign-in page.", u"Nimbo",
                    ui::MB_OK | ui::MB_ICONWARNING);
    return sign_in_outcome::cancelled;
  }
};

}  // namespace

std::unique_ptr<sign_in_dialog> make_program_sign_in_dialog() { return std::make_unique<stored_account_only>(); }

}  // namespace client
