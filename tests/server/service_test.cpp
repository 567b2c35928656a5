// The connection service and the discovery responder, served in process over
// loopback by the real server objects and the virtual scanner.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "common/system.h"
#include "harness.h"
#include "probe_client.h"

namespace talvik::hallbeck::test {
namespace {

using Answers = std::vector<std::string>;

// The login reply goes out before the server records the user in Control.ini.
std::string settled(const AppFolder& folder, const std::string& key, const std::string& expected) {
  // Polls up to 100 times 20 ms apart and returns the last value read, so a failing check shows
  // what was there instead.
  std::string value;
  for (int attempt = 0; attempt < 100; ++attempt) {
    value = folder.read("Control.ini", "ScannerUser", key);
    if (value == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return value;
}

// The server is made in SetUp, after the folder; being declared after it, the server is destroyed
// first.
class ServiceTest : public testing::Test {
 protected:
  void SetUp() override { server = std::make_unique<ServerThread>(folder); }
  // Runs the commands in order on one script; the answers keep that order.
  Answers run(ProbeScript& script, const Answers& commands) {
    Answers answers;
    for (const auto& command : commands) answers.push_back(script.run(command));
    return answers;
  }
  ProbeScript client() { return ProbeScript("127.0.0.1", server->tcp_port()); }
  // The script's own port is never used: the udp command names the address, the server's UDP port,
  // the computer name and any extra options.
  std::string udp(const std::string& name, const std::string& extra = "") {
    ProbeScript script("127.0.0.1", 0);
    return script.run("udp 127.0.0.1 " + std::to_string(server->udp_port()) + " " + name + " " + extra);
  }

  AppFolder folder;
  std::unique_ptr<ServerThread> server;
};

// Only the text before " model=" is compared for the identity.
TEST_F(ServiceTest, IdentifiesTheVirtualScanner) {
  auto a = client();
  const auto answers = run(a, {"identify", "usage", "props"});
  EXPECT_EQ(
      answers[0].substr(0, answers[0].find(" model=")),
      "identity slot=0 id=421 fw=258 code=" + std::to_string(scanner_manager::device_code(kVirtualDeviceId)));
  EXPECT_EQ(answers[1], "usage slot=0 inuse=0 a=0 b=0 address= name= password=");
  EXPECT_EQ(
      answers[2],
      "props slot=0 res=1200 width=8500 length=11690 width2=8500 length2=14000 width3=8500 length3=11690 "
      "feeder=1 adapter=0 feederprop=1 option=1 modes=3 driver=256");
}

// While the first PC holds the scanner, the second is refused with 2 for both login and begin, and
// the usage shows the holder's address and name.
TEST_F(ServiceTest, SecondPcIsRefusedWhileTheFirstHoldsTheScanner) {
  auto first = client();
  auto second = client();
  EXPECT_EQ(first.run("login 0 - PCA"), "login accepted");
  EXPECT_EQ(settled(folder, "bRemoteUser", "1"), "1");
  EXPECT_EQ(settled(folder, "sRemoteUserName", "PCA"), "PCA");
  EXPECT_EQ(second.run("login 0 - PCB"), "login refused 2");
  EXPECT_EQ(second.run("begin name=PCB"), "scanerror 2");
  EXPECT_EQ(second.run("usage"), "usage slot=0 inuse=1 a=0 b=0 address=127.0.0.1 name=PCA password=");
  // Release of another's scanner and of slot 7 change nothing. A release has
  // no answer, so a usage query on the same connection marks it as served.
  second.run("release 0");
  first.run("release 7");
  first.run("usage");
  EXPECT_EQ(second.run("usage"), "usage slot=0 inuse=1 a=0 b=0 address=127.0.0.1 name=PCA password=");
  first.run("release 0");
  first.run("usage");
  EXPECT_EQ(second.run("usage"), "usage slot=0 inuse=0 a=0 b=0 address= name= password=");
  EXPECT_EQ(settled(folder, "bRemoteUser", "0"), "0");
  // After the holder's release has been served, the second PC can log in.
  EXPECT_EQ(second.run("login 0 - PCB"), "login accepted");
}

// A login with the holder's name on a new connection is accepted and moves the scanner to it, so
// the old connection's release changes nothing.
TEST_F(ServiceTest, SamePcOnANewConnectionTakesTheScannerOver) {
  auto old_connection = client();
  auto new_connection = client();
  EXPECT_EQ(old_connection.run("login 0 - PCA"), "login accepted");
  EXPECT_EQ(new_connection.run("login 0 - PCA"), "login accepted");
  old_connection.run("release 0");  // no longer the holder
  old_connection.run("usage");
  EXPECT_EQ(new_connection.run("usage"), "usage slot=0 inuse=1 a=0 b=0 address=127.0.0.1 name=PCA password=");
  new_connection.run("release 0");
  EXPECT_EQ(new_connection.run("usage"), "usage slot=0 inuse=0 a=0 b=0 address= name= password=");
}

// A wrong password is refused with 6; the server's own computer name is let in even with a wrong
// password and is not recorded as a remote user.
TEST_F(ServiceTest, PasswordRules) {
  folder.write("Orvella.ini", "ShareScanner", "Password", "secret");
  const std::string own = server->call([&] { return server->server().computer_name(); });
  auto a = client();
  EXPECT_EQ(a.run("login 0 wrong PCA"), "login refused 6");
  EXPECT_EQ(a.run("login 0 secret PCA"), "login accepted");
  a.run("release 0");
  EXPECT_EQ(a.run("usage"), "usage slot=0 inuse=2 a=0 b=0 address= name= password=")
      << "the password stays secret: the free scanner is shown as protected";
  // The computer name comes from the server itself, so the test holds on any host.
  EXPECT_EQ(a.run("login 0 wrong " + own), "login accepted");
  EXPECT_EQ(settled(folder, "bRemoteUser", "0"), "0") << "the server's own PC is no remote user";
  a.run("release 0");
  folder.write("Orvella.ini", "ShareScanner", "Password", "");
  folder.write("Orvella.ini", "ShareScanner", "Share", "0");
  EXPECT_EQ(a.run("login 0 anything PCB"), "login accepted") << "empty password, sharing off: still accepted";
  EXPECT_EQ(a.run("usage"), "usage slot=0 inuse=1 a=0 b=0 address=127.0.0.1 name=PCB password=");
}

// Who asks for the usage (logged in or not, holder or not) gets the password
// only where KeepPasswordSecret=0 keeps the old answer.
TEST_F(ServiceTest, UsageAnswerKeepsThePasswordSecretUnlessSetOff) {
  folder.write("Orvella.ini", "ShareScanner", "Password", "secret");
  struct Case {
    const char* setting;  // KeepPasswordSecret; nullptr: the key is missing
    const char* free;     // the answer while nobody holds the scanner
    const char* held;     // while PCA holds it
  };
  const Case cases[] = {
      {nullptr,
       "inuse=2 a=0 b=0 address= name= password=", "inuse=1 a=0 b=0 address=127.0.0.1 name=PCA password="},
      {"1",
       "inuse=2 a=0 b=0 address= name= password=", "inuse=1 a=0 b=0 address=127.0.0.1 name=PCA password="},
      {"0", "inuse=0 a=0 b=0 address= name= password=secret",
       "inuse=1 a=0 b=0 address=127.0.0.1 name=PCA password=secret"},
  };
  // Each case uses two new connections; the holder's release is followed by a usage query so it
  // has been served before the next case starts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "missing");
    // The missing-key case comes first because a key once written stays for the later cases.
    if (c.setting) folder.write("Orvella.ini", "ShareScanner", "KeepPasswordSecret", c.setting);
    auto holder = client();
    auto other = client();
    EXPECT_EQ(other.run("usage"), std::string("usage slot=0 ") + c.free);
    ASSERT_EQ(holder.run("login 0 secret PCA"), "login accepted");
    EXPECT_EQ(other.run("usage"), std::string("usage slot=0 ") + c.held);
    EXPECT_EQ(holder.run("usage"), std::string("usage slot=0 ") + c.held);
    holder.run("release 0");
    holder.run("usage");
  }
  // No password: nothing to hide, the scanner is simply free.
  folder.write("Orvella.ini", "ShareScanner", "KeepPasswordSecret", "1");
  folder.write("Orvella.ini", "ShareScanner", "Password", "");
  EXPECT_EQ(client().run("usage"), "usage slot=0 inuse=0 a=0 b=0 address= name= password=");
}

// A begin without login takes the scanner under the begin's name; others see it busy (1) for begin
// and login alike until the image is done.
TEST_F(ServiceTest, ScanWithoutLoginFreesTheScannerAfterwards) {
  auto a = client();
  auto b = client();
  EXPECT_EQ(a.run("begin name=PCA res=100 right=1000 bottom=500"),
            "started bpp=24 colour=1 bpl=300 ppl=100 lines=50");
  EXPECT_EQ(b.run("usage"), "usage slot=0 inuse=1 a=0 b=0 address=127.0.0.1 name=PCA password=");
  EXPECT_EQ(b.run("begin name=PCB"), "scanerror 1") << "busy while a scan runs";
  EXPECT_EQ(b.run("login 0 - PCB"), "login refused 1");
  // 50 lines in blocks of 20: 20, 20 and 10, three blocks of 300 bytes a line, 15000 bytes.
  EXPECT_EQ(a.run("image 20 -"), "image lines=50 bytes=15000 blocks=3");
  EXPECT_EQ(b.run("usage"), "usage slot=0 inuse=0 a=0 b=0 address= name= password=");
  EXPECT_EQ(a.run("read 10"), "packet Reject") << "the scan has ended: state 2";
}

// Each pass reads 60 of 100 lines with more=1, then only the 40 left with more=0; the second pass
// shows a scan read to its end leaves the next begin working.
TEST_F(ServiceTest, ReadLinesBeyondTheEndGetsOnlyWhatRemains) {
  auto a = client();
  EXPECT_EQ(a.run("login 0 - PCA"), "login accepted");
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(a.run("begin res=100 right=1000 bottom=1000 type=0"),
              "started bpp=8 colour=0 bpl=100 ppl=100 lines=100");
    EXPECT_EQ(a.run("read 60"), "block lines=60 bpl=100 more=1 bytes=6000");
    EXPECT_EQ(a.run("read 60"), "block lines=40 bpl=100 more=0 bytes=4000");
  }
  EXPECT_EQ(a.run("usage"), "usage slot=0 inuse=1 a=0 b=0 address=127.0.0.1 name=PCA password=")
      << "the holder keeps the scanner after its scans";
}

// Only whole lines fit in a block: the cap is kMaxImageBlockBytes / 14880 lines, bytes being cap ×
// 14880.
TEST_F(ServiceTest, LargeReadLinesIsCappedToOneBoundedBlock) {
  auto a = client();
  // A4 at 600 dpi in colour: 4960 pixels, 14880 bytes a line.
  ASSERT_EQ(a.run("begin res=600 right=8268 bottom=11693"),
            "started bpp=24 colour=1 bpl=14880 ppl=4960 lines=7015");
  const uint32_t cap = kMaxImageBlockBytes / 14880;
  EXPECT_EQ(a.run("read 65535"),
            "block lines=" + std::to_string(cap) + " bpl=14880 more=1 bytes=" + std::to_string(cap * 14880));
  a.run("end");
  // The next begin starts normally after the capped read and the end.
  EXPECT_EQ(a.run("begin res=100"), "started bpp=24 colour=1 bpl=300 ppl=100 lines=100");
}

// Without the setup option a reject ends the scan at once: the next read is rejected and the
// scanner is free.
TEST_F(ServiceTest, RejectEndsAScanWithoutSetupOptionAtOnce) {
  auto a = client();
  ASSERT_EQ(a.run("begin res=100"), "started bpp=24 colour=1 bpl=300 ppl=100 lines=100");
  a.run("reject");
  EXPECT_EQ(a.run("read 10"), "packet Reject");
  EXPECT_EQ(a.run("usage"), "usage slot=0 inuse=0 a=0 b=0 address= name= password=");
}

// With the setup option a reject only sets the cancel flag: reads still work, and the file then
// stops after its first chunk and is reported as partial.
TEST_F(ServiceTest, RejectWithSetupOptionStopsTheFileAfterOneChunk) {
  auto a = client();
  ASSERT_EQ(a.run("begin res=300 right=8500 bottom=11000 option=1"),
            "started bpp=24 colour=1 bpl=7650 ppl=2550 lines=3300");
  a.run("reject");
  EXPECT_EQ(a.run("read 10").rfind("block lines=10", 0), 0u) << "only the cancel flag was set";
  // The 3000 ms is the script's wait for the file; the partial answer lists one chunk, with no
  // comma.
  const std::string answer = a.run("file - 3000");
  EXPECT_EQ(answer.rfind("partial", 0), 0u) << answer;
  EXPECT_NE(answer.find("chunks=32768"), std::string::npos) << answer;
  EXPECT_EQ(answer.find(","), std::string::npos) << "one chunk only: " << answer;
  EXPECT_EQ(a.run("begin res=100"), "started bpp=24 colour=1 bpl=300 ppl=100 lines=100")
      << "the scan has ended";
}

// A whole file goes out in at least two 32768-byte chunks; afterwards the scanner is free and the
// temporary JPEG in My Images is gone.
TEST_F(ServiceTest, FileTransferEndsTheScanAndFreesTheScanner) {
  auto a = client();
  ASSERT_EQ(a.run("begin res=300 right=8500 bottom=11000 option=1"),
            "started bpp=24 colour=1 bpl=7650 ppl=2550 lines=3300");
  const std::string answer = a.run("file -");
  ASSERT_EQ(answer.rfind("file total=", 0), 0u) << answer;
  EXPECT_NE(answer.find("chunks=32768,32768"), std::string::npos);
  EXPECT_EQ(a.run("usage"), "usage slot=0 inuse=0 a=0 b=0 address= name= password=");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "My Images" / "HallbeckTemp.jpg"));
}

// Each fault makes the begin fail with its own code; once cleared, the scanner is free again.
TEST_F(ServiceTest, ScannerFaultsBecomeScanErrors) {
  auto a = client();
  const std::vector<std::pair<std::string, std::string>> faults = {{"PaperJamAtStart", "scanerror 8"},
                                                                   {"StopAtStart", "scanerror 9"},
                                                                   {"StartFails", "scanerror 3"},
                                                                   {"TooFewLines", "scanerror 3"}};
  for (const auto& [fault, expected] : faults) {
    folder.scanner_setting("Faults", fault, "1");
    EXPECT_EQ(a.run("begin"), expected) << fault;
    folder.scanner_setting("Faults", fault, "0");
    EXPECT_EQ(a.run("usage"), "usage slot=0 inuse=0 a=0 b=0 address= name= password=") << fault;
  }
  folder.scanner_setting("Faults", "StopAfterLines", "30");
  ASSERT_EQ(a.run("begin res=100").rfind("started", 0), 0u);
  // The first 30 lines arrive before the stop; the next read gets ScanError 9 instead of a block.
  EXPECT_EQ(a.run("read 30"), "block lines=30 bpl=300 more=1 bytes=9000");
  EXPECT_EQ(a.run("read 30"), "packet ScanError 9");
  // An empty value clears the fault.
  folder.scanner_setting("Faults", "StopAfterLines", "");
  EXPECT_EQ(a.run("begin res=100").rfind("started", 0), 0u) << "usable after the failure";
}

// The server reads the next block while the client takes in the last one;
// whatever the client asks next, a scanner that stops part-way gives the
// blocks and the error that reading on request would have given.
TEST_F(ServiceTest, AScannerThatStopsPartWayLosesNoLinesToReadingAhead) {
  struct Case {
    const char* stop;
    std::vector<std::string> reads;
    std::vector<std::string> answers;
  };
  const std::vector<Case> cases = {
      {"45",
       {"read 30", "read 30", "read 30"},
       {"block lines=30 bpl=300 more=1 bytes=9000", "block lines=15 bpl=300 more=1 bytes=4500",
        "packet ScanError 9"}},
      {"45",
       {"read 30", "read 40", "read 40"},
       {"block lines=30 bpl=300 more=1 bytes=9000", "block lines=15 bpl=300 more=1 bytes=4500",
        "packet ScanError 9"}},
      {"60",
       {"read 30", "read 40", "read 40"},
       {"block lines=30 bpl=300 more=1 bytes=9000", "block lines=30 bpl=300 more=1 bytes=9000",
        "packet ScanError 9"}},
      {"60",
       {"read 30", "read 10", "read 25", "read 30"},
       {"block lines=30 bpl=300 more=1 bytes=9000", "block lines=10 bpl=300 more=1 bytes=3000",
        "block lines=20 bpl=300 more=1 bytes=6000", "packet ScanError 9"}},
  };
  auto a = client();
  // Stopping at 45 lines, a second read of 30 or 40 gets only the 15 left; at 60, reads of 30, 10
  // and 25 get 30, 10 and the 20 left; each time the next read gets the error.
  for (const auto& [stop, reads, answers] : cases) {
    folder.scanner_setting("Faults", "StopAfterLines", stop);
    ASSERT_EQ(a.run("begin res=100").rfind("started", 0), 0u);
    EXPECT_EQ(run(a, reads), answers) << "stop after " << stop;
    // After each failure the scanner is free.
    EXPECT_EQ(a.run("usage"), "usage slot=0 inuse=0 a=0 b=0 address= name= password=");
  }
  folder.scanner_setting("Faults", "StopAfterLines", "");
  ASSERT_EQ(a.run("begin res=100").rfind("started", 0), 0u);
  // 100 lines in blocks of 30: 30, 30, 30 and 10, four blocks.
  EXPECT_EQ(a.run("image 30 -"), "image lines=100 bytes=30000 blocks=4") << "usable after the failure";
}

// Ending a scan drops what was read ahead: the next scan starts at its top.
TEST_F(ServiceTest, EndScanDropsTheLinesReadAhead) {
  auto a = client();
  ASSERT_EQ(a.run("login 0 - PCA"), "login accepted");
  ASSERT_EQ(a.run("begin res=100 right=1000 bottom=1000 type=0").rfind("started", 0), 0u);
  EXPECT_EQ(a.run("read 60"), "block lines=60 bpl=100 more=1 bytes=6000");
  a.run("end");
  ASSERT_EQ(a.run("begin res=100 right=1000 bottom=1000 type=0").rfind("started", 0), 0u);
  // 70 lines from the top, then the 30 left of 100: no line of the ended scan carries over.
  EXPECT_EQ(a.run("read 70"), "block lines=70 bpl=100 more=1 bytes=7000");
  EXPECT_EQ(a.run("read 70"), "block lines=30 bpl=100 more=0 bytes=3000");
}

// With the health check failing while PCA holds the scanner, another client's usage query finds it
// free and Control.ini no longer names a remote user; once the fault is cleared a new login works.
TEST_F(ServiceTest, FailingHealthCheckReleasesAndReopens) {
  auto a = client();
  auto b = client();
  ASSERT_EQ(a.run("login 0 - PCA"), "login accepted");
  folder.scanner_setting("Faults", "HealthCheckFails", "1");
  EXPECT_EQ(b.run("usage"), "usage slot=0 inuse=0 a=0 b=0 address= name= password=");
  EXPECT_EQ(folder.read("Control.ini", "ScannerUser", "bRemoteUser"), "0");
  folder.scanner_setting("Faults", "HealthCheckFails", "0");
  EXPECT_EQ(b.run("login 0 - PCB"), "login accepted");
}

// For each transfer the client is destroyed in the middle of it; a new client then finds the
// scanner free, scans a full image, and is the only connection left.
TEST_F(ServiceTest, DisconnectInTheMiddleOfAScanLeavesTheScannerUsable) {
  for (const std::string transfer : {"read 10", "sendfile"}) {
    {
      auto a = client();
      ASSERT_EQ(a.run("login 0 - PCA"), "login accepted");
      ASSERT_EQ(a.run("begin res=300 right=8500 bottom=11000 option=1").rfind("started", 0), 0u);
      a.run(transfer);
    }  // closed here
    auto b = client();
    EXPECT_EQ(b.run("usage"), "usage slot=0 inuse=0 a=0 b=0 address= name= password=") << transfer;
    EXPECT_EQ(b.run("begin res=100"), "started bpp=24 colour=1 bpl=300 ppl=100 lines=100") << transfer;
    EXPECT_EQ(b.run("image 100 -"), "image lines=100 bytes=30000 blocks=1") << transfer;
    EXPECT_EQ(server->call([&] { return server->server().connection_count(); }), 1u);
  }
}

// A client that stops reading in the middle of a scan holds up only its own
// connection: another client's round trips stay quick meanwhile, and the
// staller is cut off after the send time-out, which ends its scan and frees
// the scanner. A file is sent after its scan ended: the scanner is free
// while it goes out.
TEST_F(ServiceTest, AStalledReaderHoldsUpNoOtherClient) {
  using Clock = std::chrono::steady_clock;
  // A 3-second send time-out keeps the test short; Restore sets the default back even when an
  // ASSERT leaves the test early.
  constexpr int kTimeoutMs = 3000;
  ClientConnection::set_send_timeout_ms(kTimeoutMs);
  struct Restore {
    ~Restore() { ClientConnection::set_send_timeout_ms(kSendTimeoutMs); }
  } restore;
  auto count = [&] { return server->call([&] { return server->server().connection_count(); }); };
  for (const std::string transfer : {"lines", "file"}) {
    auto staller = client();
    staller.client().set_receive_buffer(1);  // a small window from the start
    auto other = client();
    ASSERT_EQ(other.run("usage"), "usage slot=0 inuse=0 a=0 b=0 address= name= password=");
    // The file is 2.5 MB of JPEG: more than the kernel's buffers take.
    const std::string res = transfer == "file" ? "600" : "300";
    const std::string mode = transfer == "file" ? " option=1" : "";
    ASSERT_EQ(staller.run("begin res=" + res + " right=8500 bottom=11000" + mode).rfind("started", 0), 0u);
    // Sent straight through the client with no wait for an answer, since the staller must take
    // nothing in.
    if (transfer == "file") {
      staller.client().send(protocol::Command::SendImageFile);
    } else {
      staller.client().send(protocol::Command::ReadLines, protocol::encode_read_lines(2000));
    }
    // Measured once the server holds bytes the staller does not take.
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    // Waits up to 30 seconds for the server to queue bytes the staller does not take; the cut-off
    // time is measured from then.
    while (server->call([&] { return server->server().queued_output_bytes(); }) == 0) {
      ASSERT_LT(Clock::now(), give_up) << transfer << ": nothing queued for the staller";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto stalled_at = Clock::now();
    auto queued = [&] { return server->call([&] { return server->server().queued_output_bytes(); }); };
    // Back-pressure: requests of a peer that takes no answers are not served.
    const size_t held = queued();
    for (int i = 0; i < 200; ++i)
      staller.client().send(protocol::Command::QueryUsage, protocol::encode_query());
    std::vector<double> round_trips;
    // During a file transfer the scanner is already free; while lines are read the staller still
    // holds it.
    const std::string in_use = transfer == "file" ? "usage slot=0 inuse=0" : "usage slot=0 inuse=1";
    for (int i = 0; i < 20; ++i) {
      const auto start = Clock::now();
      ASSERT_EQ(other.run("usage").rfind(in_use, 0), 0u) << transfer;
      round_trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // Still two connections: the round trips were all measured while the staller was connected.
    EXPECT_EQ(count(), 2u) << transfer << ": the staller was cut off before the round trips ended";
    EXPECT_LE(queued(), held) << transfer << ": answers were queued for the staller";
    std::sort(round_trips.begin(), round_trips.end());
    // With 20 sorted times the median is the mean of the 10th and 11th.
    const double median = (round_trips[9] + round_trips[10]) / 2;
    EXPECT_LT(median, 50.0) << transfer;
    EXPECT_LT(round_trips.back(), 200.0) << transfer;

    // The staller must be dropped within the time-out plus 10 seconds, and the check below asks
    // for within 2 seconds of it.
    while (count() != 1) {
      ASSERT_LT(Clock::now(), stalled_at + std::chrono::milliseconds(kTimeoutMs + 10000))
          << transfer << ": the staller was never cut off";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto cut_ms = std::chrono::duration<double, std::milli>(Clock::now() - stalled_at).count();
    EXPECT_LT(cut_ms, kTimeoutMs + 2000.0) << transfer;
    // Dropping the staller also ended its scan.
    EXPECT_FALSE(server->call([&] { return server->server().scanner().scan_active(); })) << transfer;
    EXPECT_EQ(other.run("usage"), "usage slot=0 inuse=0 a=0 b=0 address= name= password=") << transfer;
    EXPECT_EQ(other.run("begin res=100"), "started bpp=24 colour=1 bpl=300 ppl=100 lines=100") << transfer;
    EXPECT_EQ(other.run("image 100 -"), "image lines=100 bytes=30000 blocks=1") << transfer;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "My Images" / "HallbeckTemp.jpg")) << transfer;
    std::cout << transfer << " staller: 20 usage round trips, median " << median << " ms, worst "
              << round_trips.back() << " ms; cut off " << cut_ms << " ms after its stall (time-out "
              << kTimeoutMs << " ms)\n";
  }
}

TEST_F(ServiceTest, BadInputIsRefusedAndTheConnectionKeepsServing) {
  auto a = client();
  // A tone table shorter than its count says, and one whose size code the
  // scanner would read as 65536 entries.
  EXPECT_EQ(a.run("begin tone=256 short=10"), "scanerror 3");
  EXPECT_EQ(a.run("begin tone=32768 type=0 bits=8"), "scanerror 3");
  // 65536 entries is accepted; the end that follows frees the scanner for the raw input checks.
  EXPECT_EQ(a.run("begin tone=65536 type=0 bits=8").rfind("started", 0), 0u);
  a.run("end");
  // Not a packet: dropped; then a declared length beyond any request.
  a.run("raw 41424344");
  // The pause lets the server handle the bytes before identify checks that the connection still
  // serves.
  a.run("sleep 200");
  EXPECT_EQ(a.run("identify").rfind("identity slot=0", 0), 0u);
  a.run("raw 5e4304040000000040");  // QueryUsage claiming 1 GiB
  a.run("sleep 200");
  EXPECT_EQ(a.run("identify").rfind("identity slot=0", 0), 0u);
  a.run("raw 5e44040200020000000000");  // version 1092: skipped without an answer
  // No packet arrives within 300 ms, so the skipped request got no answer.
  EXPECT_EQ(a.run("expect 300"), "silence");
  // End is sent without waiting; the reject is read by the next expect.
  EXPECT_EQ(a.run("end"), "sent");
  EXPECT_EQ(a.run("expect 1000"), "packet Reject") << "EndScan is not accepted in state 2";
}

// The forwarded calls answer before a scan and after one has ended.
TEST_F(ServiceTest, ForwardedCalls) {
  auto a = client();
  EXPECT_EQ(a.run("fwd9 1 2"), "result 1");
  EXPECT_EQ(a.run("fwd23 1 0 5"), "result 1");
  EXPECT_EQ(a.run("fwd24"), "result 1");
  EXPECT_EQ(a.run("fwd25").rfind("result25 1 ", 0), 0u);
  ASSERT_EQ(a.run("begin res=100").rfind("started", 0), 0u);
  a.run("end");
  EXPECT_EQ(a.run("fwd9 1 2"), "result 1");
}

// The reply comes from the server's UDP port and carries its TCP port and computer name.
TEST_F(ServiceTest, DiscoveryAnswersEveryWellFormedRequestWhenShared) {
  const std::string answer = udp("ANYPC");
  ASSERT_EQ(answer.rfind("reply from=127.0.0.1:" + std::to_string(server->udp_port()), 0), 0u) << answer;
  const std::string own = server->call([&] { return server->server().computer_name(); });
  EXPECT_NE(
      answer.find(" port=" + std::to_string(server->tcp_port()) + " name=" + own + " addresstext=empty"),
      std::string::npos)
      << answer;
  // Requests of size 142 or 144, command 1, or version 1092 get no reply; version 1090 does.
  EXPECT_EQ(udp("ANYPC", "size=142"), "noreply");
  EXPECT_EQ(udp("ANYPC", "size=144"), "noreply");
  EXPECT_EQ(udp("ANYPC", "cmd=1"), "noreply");
  EXPECT_EQ(udp("ANYPC", "version=1092"), "noreply");
  EXPECT_EQ(udp("ANYPC", "version=1090").rfind("reply", 0), 0u);
}

// With sharing off, reread on the server, only the exact computer name gets a reply; the same name
// in other case does not.
TEST_F(ServiceTest, DiscoveryWithSharingOffAnswersOnlyTheOwnComputer) {
  folder.write("Orvella.ini", "ShareScanner", "Share", "0");
  server->call([&] {
    server->server().reread_sharing();
    return 0;
  });
  const std::string own = server->call([&] { return server->server().computer_name(); });
  std::string other_case = own;
  // Flips the case of each letter, so the name differs only in case.
  for (char& ch : other_case) ch = static_cast<char>(std::isupper(ch) ? std::tolower(ch) : std::toupper(ch));
  EXPECT_EQ(udp(own).rfind("reply", 0), 0u);
  EXPECT_EQ(udp(other_case), "noreply");
  EXPECT_EQ(udp("ANYPC"), "noreply");
}

// With the device absent and the local scanner asked again, discovery is silent and every query
// answers unavailable or refused with 0.
TEST_F(ServiceTest, NoDiscoveryAnswerWithoutAReadyScanner) {
  folder.scanner_setting("Device0", "Present", "0");
  server->call([&] {
    server->server().local_scanner_request(false);
    return 0;
  });
  EXPECT_EQ(udp("ANYPC"), "noreply");
  auto a = client();
  EXPECT_EQ(a.run("identify"), "identity unavailable");
  EXPECT_EQ(a.run("usage"), "usage unavailable");
  EXPECT_EQ(a.run("props"), "props unavailable");
  EXPECT_EQ(a.run("login 0 - PCA"), "login refused 0");
  EXPECT_EQ(a.run("begin"), "scanerror 0");
  // The result is 0 followed by 64 zero characters.
  EXPECT_EQ(a.run("fwd25"), "result25 0 " + std::string(64, '0'));
}

}  // namespace
}  // namespace talvik::hallbeck::test
