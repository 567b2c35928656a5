/*
 * Converts stored share settings into the sharing dialog's opening state, and converts the
 * dialog's fields back into settings when OK is pressed.
 */
#include "sharing_utility/sharing_rules.h"

namespace talvik::orvella {

SharingForm initial_sharing_form(const ShareSettings& share) {
  SharingForm form;
  if (share.flag != 1) return form;
  form.shared = true;
  form.password = form.confirm = share.password;
  form.password_required = !share.password.empty();
  return form;
}

SharingDecision decide_sharing(const SharingForm& form) {
  const bool with_password = form.shared && form.password_required;
  // Confirmation is checked only when the share is shared and needs a password. In every other
  // case an empty password is stored.
  if (with_password && form.password != form.confirm) return {true, {}};
  return {false, {form.shared ? 1 : 0, with_password ? form.password : std::string()}};
}

}  // namespace talvik::orvella
