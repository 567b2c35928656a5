// The idle monitor's state machine, driven by a controllable clock.
#include "sharing_server/idle_monitor.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace talvik::hallbeck {
namespace {

using State = IdleMonitor::State;

// A one-shot timer on a fake clock (minutes): request() restarts it.
class FakeTimer : public IdleTimer {
 public:
  // Every request is recorded; 0 disarms the timer, any other value replaces the deadline with one
  // that many minutes from now.
  void request(uint16_t minutes) override {
    requests.push_back(minutes);
    deadline = minutes == 0 ? std::nullopt : std::optional<int>(now + minutes);
  }
  // Advances the clock; true when the timer expired on the way (the owner
  // stops it and ticks, as the window does).
  bool advance(int minutes) {
    // Fires once the deadline is reached and clears it, so it fires only once per request.
    now += minutes;
    if (!deadline || *deadline > now) return false;
    deadline.reset();
    return true;
  }
  int now = 0;
  std::optional<int> deadline;
  std::vector<uint16_t> requests;
};

class FakeHost : public IdleHost {
 public:
  IdleSettings idle_settings() const override { return settings; }
  bool sharing() const override { return shared; }
  bool scan_running() const override { return busy; }
  bool scanner_in_use() const override { return in_use; }
  // Clearing in_use lets later ticks see the scanner as free.
  void release_scanner() override {
    ++releases;
    in_use = false;
  }
  // Idle time 25 minutes and confirm time 5, the pair the warning carries.
  IdleSettings settings{25, 5};
  bool shared = true;
  bool busy = false;
  bool in_use = true;
  int releases = 0;
};

class FakeClient : public IdleClient {
 public:
  bool send_idle_warning(uint16_t idle, uint16_t confirm) override {
    warnings.push_back({idle, confirm});
    // send_works lets a test make the warning fail.
    return send_works;
  }
  std::vector<std::pair<uint16_t, uint16_t>> warnings;
  bool send_works = true;
};

class IdleMonitorTest : public testing::Test {
 protected:
  // Runs the clock minute by minute, ticking the monitor when the timer expires.
  void run_minutes(int minutes) {
    // One-minute steps make the tick land on the exact minute of the deadline.
    for (int i = 0; i < minutes; ++i) {
      if (timer.advance(1)) monitor.tick();
    }
  }
  FakeTimer timer;
  FakeHost host;
  FakeClient client;
  IdleMonitor monitor{host, timer};
};

TEST_F(IdleMonitorTest, WarnsAfterIdleTimeAndReleasesAfterConfirmTime) {
  monitor.restart(&client);
  EXPECT_EQ(monitor.state(), State::IdleRunning);
  EXPECT_EQ(monitor.holder(), &client);
  // With a 25-minute idle time, minute 24 passes silently and minute 25 warns; the 5-minute
  // confirm time then releases at minute 30, after which nothing is armed.
  run_minutes(24);
  EXPECT_TRUE(client.warnings.empty());
  run_minutes(1);
  ASSERT_EQ(client.warnings.size(), 1u);
  EXPECT_EQ(client.warnings[0], (std::pair<uint16_t, uint16_t>{25, 5}));
  EXPECT_EQ(monitor.state(), State::ConfirmRunning);
  run_minutes(4);
  EXPECT_EQ(host.releases, 0);
  run_minutes(1);
  EXPECT_EQ(host.releases, 1);
  EXPECT_EQ(monitor.state(), State::NotMonitoring);
  EXPECT_EQ(monitor.holder(), &client) << "the holder stays recorded after the expiry";
  run_minutes(60);
  EXPECT_EQ(client.warnings.size(), 1u);
  EXPECT_EQ(host.releases, 1);
}

TEST_F(IdleMonitorTest, KeepAnswerRestartsTheIdleTime) {
  monitor.restart(&client);
  run_minutes(25);
  ASSERT_EQ(monitor.state(), State::ConfirmRunning);
  run_minutes(3);
  // Keep at minute 28 rearms the idle time from there, so the next warning comes at minute 53:
  // none after 24 more minutes, one at the 25th.
  monitor.answer(&client, true);
  EXPECT_EQ(monitor.state(), State::IdleRunning);
  run_minutes(24);
  EXPECT_EQ(client.warnings.size(), 1u);
  EXPECT_EQ(host.releases, 0);
  run_minutes(1);
  EXPECT_EQ(client.warnings.size(), 2u);
}

TEST_F(IdleMonitorTest, ReleaseAnswerStopsAndReleases) {
  monitor.restart(&client);
  run_minutes(25);
  monitor.answer(&client, false);
  EXPECT_EQ(monitor.state(), State::NotMonitoring);
  EXPECT_EQ(host.releases, 1);
  EXPECT_EQ(timer.requests.back(), 0) << "the timer is stopped";
}

TEST_F(IdleMonitorTest, AnswersFromOthersAreIgnored) {
  FakeClient other;
  monitor.restart(&client);
  run_minutes(25);
  // Only the recorded holder's answer counts; another client's and a null one change nothing.
  monitor.answer(&other, false);
  monitor.answer(nullptr, true);
  EXPECT_EQ(monitor.state(), State::ConfirmRunning);
  EXPECT_EQ(host.releases, 0);
}

TEST_F(IdleMonitorTest, NoWarningWhileAScanRuns) {
  monitor.restart(&client);
  // A tick while busy rearms the idle time instead of warning, moving the warning from minute 25
  // to minute 50.
  host.busy = true;
  run_minutes(25);
  EXPECT_TRUE(client.warnings.empty());
  EXPECT_EQ(monitor.state(), State::IdleRunning);
  host.busy = false;
  run_minutes(24);
  EXPECT_TRUE(client.warnings.empty()) << "the idle time restarted at the busy tick";
  run_minutes(1);
  EXPECT_EQ(client.warnings.size(), 1u);
}

TEST_F(IdleMonitorTest, FailedWarningReleasesAtOnce) {
  client.send_works = false;
  monitor.restart(&client);
  // A failed send releases at once and clears the holder, yet the monitor still enters the confirm
  // phase, which releases again after its 5 minutes.
  run_minutes(25);
  EXPECT_EQ(host.releases, 1);
  EXPECT_EQ(monitor.state(), State::ConfirmRunning);
  EXPECT_EQ(monitor.holder(), nullptr);
  run_minutes(5);
  EXPECT_EQ(host.releases, 2) << "the confirmation phase ends by releasing the free scanner again";
  EXPECT_EQ(monitor.state(), State::NotMonitoring);
}

TEST_F(IdleMonitorTest, NoWarningWhenTheScannerIsNotInUse) {
  monitor.restart(&client);
  // A free scanner gets no warning, but the monitor still moves to the confirm phase.
  host.in_use = false;
  run_minutes(25);
  EXPECT_TRUE(client.warnings.empty());
  EXPECT_EQ(monitor.state(), State::ConfirmRunning);
}

TEST_F(IdleMonitorTest, IdleTimeZeroNeverWarns) {
  host.settings.idle_minutes = 0;
  monitor.restart(&client);
  // An idle time of 0 is requested as 0, which disarms the timer.
  EXPECT_EQ(timer.requests.back(), 0);
  run_minutes(1000);
  EXPECT_TRUE(client.warnings.empty());
}

TEST_F(IdleMonitorTest, ConfirmTimeZeroKeepsTheScannerHeld) {
  host.settings.confirm_minutes = 0;
  monitor.restart(&client);
  // With a confirm time of 0 the confirm phase never ends on its own: 1000 minutes pass without a
  // release.
  run_minutes(25);
  ASSERT_EQ(client.warnings.size(), 1u);
  run_minutes(1000);
  EXPECT_EQ(host.releases, 0);
  EXPECT_EQ(monitor.state(), State::ConfirmRunning);
}

TEST_F(IdleMonitorTest, SharingOffStartsNoTimerAndLeavesARunningOneAlone) {
  host.shared = false;
  // With sharing off, restart sets the state but arms nothing, and stop leaves alone the 25-minute
  // deadline armed while sharing was on.
  monitor.restart(&client);
  EXPECT_TRUE(timer.requests.empty());
  EXPECT_EQ(monitor.state(), State::IdleRunning);
  host.shared = true;
  monitor.restart(&client);
  host.shared = false;
  monitor.stop();
  EXPECT_EQ(timer.requests, (std::vector<uint16_t>{25})) << "stop with sharing off posts nothing";
  EXPECT_TRUE(timer.deadline.has_value());
}

TEST_F(IdleMonitorTest, SettingsAreReadAtEveryArm) {
  monitor.restart(&client);
  // The first arm read 25 at restart; the new settings reach the warning and the 2-minute confirm
  // arm, so the requests are 25 then 2.
  host.settings = {1, 2};
  run_minutes(25);
  ASSERT_EQ(client.warnings.size(), 1u);
  EXPECT_EQ(client.warnings[0], (std::pair<uint16_t, uint16_t>{1, 2}));
  EXPECT_EQ(timer.requests, (std::vector<uint16_t>{25, 2}));
}

TEST_F(IdleMonitorTest, ForgottenHolderIsNeverWarned) {
  monitor.restart(&client);
  // forget drops the holder, so the expiry has nobody to warn.
  monitor.forget(&client);
  run_minutes(25);
  EXPECT_TRUE(client.warnings.empty());
}

}  // namespace
}  // namespace talvik::hallbeck
