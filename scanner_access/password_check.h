// A share's password, checked the way the library logs in before a scan: a
// login with it, released at once. For a server that keeps its password out
// of the usage answer (the sharing utility's "Set as Default").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace talvik::client {

struct PasswordCheckTarget {
  std::string address;                  // the server's dotted address
  uint16_t port = 0;                    // its TCP port
  uint16_t slot = 0;                    // the scanner's slot
  std::filesystem::path settings_file;  // Orvella.ini: [TimeOut] TCP bounds the wait
};

enum class PasswordCheck {
  accepted,     // the server logged us in (and was released at once)
  refused,      // the server refused the password
  in_use,       // the password was right, but another PC holds the scanner
  unreachable,  // no connection, no answer, or another refusal: nothing known
};

// Runs a nested loop of the thread's main context while it waits.
PasswordCheck check_password(const PasswordCheckTarget& target, const std::string& password);

}  // namespace talvik::client
