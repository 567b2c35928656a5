// The sharing dialog's choices as plain data: what it shows when it opens and
// what OK stores.
#pragma once

#include <string>

#include "sharing_utility/utility_settings.h"

namespace talvik::orvella {

struct SharingForm {
  bool shared = false;             // "Shared:" (else "Not Shared")
  bool password_required = false;  // "Password required." (else "No password required.")
  std::string password;            // the two masked edits
  std::string confirm;
};

// Shared with the stored password in both edits, or not shared and empty.
SharingForm initial_sharing_form(const ShareSettings& share);

struct SharingDecision {
  bool mismatch = false;  // the edits differ: message 128, the dialog stays open
  ShareSettings share;
};

// OK: the password counts only when shared and required.
SharingDecision decide_sharing(const SharingForm& form);

}  // namespace talvik::orvella
