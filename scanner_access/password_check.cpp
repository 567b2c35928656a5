#include "scanner_access/password_check.h"

#include "common/log.h"
#include "common/main_loop.h"
#include "common/profile.h"
#include "common/system.h"
#include "scanner_access/remote_session.h"
#include "scanner_access/wait_loop.h"

namespace talvik::client {

namespace {
constexpr uint32_t kDefaultTcpTimeoutMs = 10000;
}  // namespace

PasswordCheck check_password(const PasswordCheckTarget& target, const std::string& password) {
  SessionSettings settings;
  settings.computer_name = computer_name();
  settings.settings_file = target.settings_file;
  const int timeout = profile::read_int(target.settings_file, "TimeOut", "TCP", kDefaultTcpTimeoutMs);
  settings.tcp_timeout_ms = timeout > 0 ? static_cast<uint32_t>(timeout) : kDefaultTcpTimeoutMs;
  // The session's response timer is not needed: the TCP time-out bounds each wait.
  FunctionWindow window([](const Message&) -> intptr_t { return 0; });
  WaitLoop wait;
  RemoteSession session(settings, window, wait);
  session.set_quiet_refusals(true);
  if (session.connect(target.address, target.port, false) != kSocketOk) return PasswordCheck::unreachable;
  const bool accepted = session.log_in(target.slot, password);
  const uint16_t refusal = session.login_refusal();
  // Logged in: released at once (disconnect sends the release).
  session.disconnect();
  if (accepted) return PasswordCheck::accepted;
  log::info("password check at %s:%u: login refused (%u)", target.address.c_str(), target.port, refusal);
  // The server checks the password before it looks whether the scanner is held.
  if (refusal == static_cast<uint16_t>(protocol::ServiceErrorCode::WrongPassword))
    return PasswordCheck::refused;
  if (refusal == static_cast<uint16_t>(protocol::ServiceErrorCode::UsedByAnotherUser))
    return PasswordCheck::in_use;
  return PasswordCheck::unreachable;
}

}  // namespace talvik::client
