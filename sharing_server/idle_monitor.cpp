/*
 * Runs the idle-warning state machine for the scanner holder. arm records the holder and state and
 * requests the timer for the idle or confirm minutes. tick moves from IdleRunning to
 * ConfirmRunning, sending the warning on the way, and from ConfirmRunning to a release. answer
 * lets the holder restart the idle time or give the scanner up.
 */
#include "sharing_server/idle_monitor.h"

namespace talvik::hallbeck {

void IdleMonitor::arm(State state, IdleClient* client) {
  const IdleSettings settings = host_.idle_settings();
  holder_ = client;
  state_ = state;
  // With sharing off nothing is requested; a timer already running keeps running.
  if (!host_.sharing()) return;
  int minutes = 0;
  if (state == State::IdleRunning) minutes = settings.idle_minutes;
  if (state == State::ConfirmRunning) minutes = settings.confirm_minutes;
  // NotMonitoring requests 0 minutes, which stops the timer.
  timer_.request(static_cast<uint16_t>(minutes));
}

void IdleMonitor::answer(IdleClient* from, bool keep) {
  // Answers from any connection other than the recorded holder are ignored.
  if (from == nullptr || from != holder_) return;
  if (keep) {
    restart(from);
    return;
  }
  stop();
  host_.release_scanner();
}

void IdleMonitor::tick() {
  switch (state_) {
    case State::IdleRunning: {
      // A running scan counts as activity, so the idle time starts over instead of warning.
      if (host_.scan_running()) {
        restart(holder_);
        return;
      }
      IdleClient* warned = holder_;
      if (host_.scanner_in_use() && holder_ != nullptr) {
        const IdleSettings settings = host_.idle_settings();
        if (!holder_->send_idle_warning(static_cast<uint16_t>(settings.idle_minutes),
                                        static_cast<uint16_t>(settings.confirm_minutes))) {
          // A failed warning releases at once. The confirm time is then still armed, with no
          // holder.
          stop();
          host_.release_scanner();
          warned = nullptr;
        }
      }
      arm(State::ConfirmRunning, warned);
      return;
    }
    case State::ConfirmRunning:
      // The holder stays recorded; the connection stays open.
      state_ = State::NotMonitoring;
      host_.release_scanner();
      return;
    case State::NotMonitoring:
      return;
  }
}

void IdleMonitor::forget(IdleClient* client) {
  // Only the holder's own connection clears the record; other connections leave it untouched.
  if (client != nullptr && holder_ == client) holder_ = nullptr;
}

}  // namespace talvik::hallbeck
