// The idle monitor: warns the holder of the shared scanner after "IdleTime"
// minutes without activity and releases the scanner when no answer keeps it
// within "ConfirmTime" minutes.
//
// The monitor is plain logic. Its one timer is an injected IdleTimer (in the
// program: timer 1 of the server window, controlled through posted message
// 1105, so a change takes effect after the current handler returns); the owner
// calls tick() when that timer expires. Everything else it needs from the
// server comes through IdleHost.
#pragma once

#include <cstdint>

namespace talvik::hallbeck {

// The user who may be warned: the holder's connection.
class IdleClient {
 public:
  virtual ~IdleClient() = default;
  // Sends IdleWarning; false when the send failed.
  virtual bool send_idle_warning(uint16_t idle_minutes, uint16_t confirm_minutes) = 0;
};

class IdleTimer {
 public:
  virtual ~IdleTimer() = default;
  // Restarts the one-shot timer for `minutes`; 0 stops it.
  virtual void request(uint16_t minutes) = 0;
};

struct IdleSettings {
  static constexpr int kDefaultIdleMinutes = 25;
  static constexpr int kDefaultConfirmMinutes = 5;
  int idle_minutes = kDefaultIdleMinutes;
  int confirm_minutes = kDefaultConfirmMinutes;
};

class IdleHost {
 public:
  virtual ~IdleHost() = default;
  // Read from the settings file at every use, so changes apply at once.
  virtual IdleSettings idle_settings() const = 0;
  virtual bool sharing() const = 0;
  virtual bool scan_running() const = 0;
  virtual bool scanner_in_use() const = 0;
  virtual void release_scanner() = 0;
};

class IdleMonitor {
 public:
  enum class State : uint8_t { NotMonitoring = 0, IdleRunning = 1, ConfirmRunning = 2 };

  IdleMonitor(IdleHost& host, IdleTimer& timer) : host_(host), timer_(timer) {}

  // Start or restart the idle time for `client`.
  void restart(IdleClient* client) { arm(State::IdleRunning, client); }
  // Stop monitoring (release, disconnection of the holder, failed login reply).
  void stop() { arm(State::NotMonitoring, nullptr); }
  // The holder's IdleAnswer.
  void answer(IdleClient* from, bool keep);
  // The timer expired (the owner has already stopped it).
  void tick();
  // A connection goes away: the monitor must never use it again.
  void forget(IdleClient* client);

  State state() const { return state_; }
  IdleClient* holder() const { return holder_; }

 private:
  void arm(State state, IdleClient* client);

  IdleHost& host_;
  IdleTimer& timer_;
  State state_ = State::NotMonitoring;
  IdleClient* holder_ = nullptr;
};

}  // namespace talvik::hallbeck
