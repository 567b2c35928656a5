// The utility on the simulated LAN with real servers, client library and
// relays: the scanner list, Cancel, sharing switched off reaching the server,
// messages reaching another PC's relay, and a protected scanner made the
// default that the scan program then uses, and "Notify me when free" on a
// scanner another PC holds. The utility runs as an agent
// program in a PC (lan_agent.cpp), the real dialog driven from inside.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "lan.h"
#include "notification_service.h"
#include "tests/scan/scan_fixture.h"

namespace {

using namespace talvik::lan;

struct Item {
  int icon = -1;
  std::vector<std::string> columns;
};

struct AgentRun {
  std::string output;
  std::vector<std::string> records;  // owners in the library's order
  std::vector<Item> items;
  int selected = -2;
  int default_index = -2;
  long search_ms = -1;
  std::string result;
  std::vector<std::string> attempts;  // "password open|closed"
  bool cancelled = false;             // the password dialog was cancelled
  std::vector<std::string> writes;    // each published Orvella.ini version's change
  std::map<std::string, int> icons;   // owner -> icon after Set as Default
};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

AgentRun parse(const std::string& output) {
  AgentRun run;
  run.output = output;
  for (const std::string& line : split(output, '\n')) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "RECORD") {
      int index;
      std::string owner;
      in >> index >> owner;
      run.records.push_back(owner);
    } else if (kind == "ITEM") {
      int position;
      Item item;
      in >> position >> item.icon;
      std::string rest;
      std::getline(in, rest);
      item.columns = split(rest.substr(1), '|');
      run.items.push_back(item);
    } else if (kind == "SELECTED") {
      std::string word;
      in >> run.selected >> word >> run.default_index;
    } else if (kind == "SEARCH_MS") {
      in >> run.search_ms;
    } else if (kind == "ATTEMPT" || kind == "WRITE") {
      std::string rest;
      std::getline(in, rest);
      (kind == "ATTEMPT" ? run.attempts : run.writes).push_back(rest.substr(1));
    } else if (kind == "ANSWERED") {
      run.cancelled = true;
    } else if (kind == "ICON") {
      std::string owner;
      in >> owner;
      in >> run.icons[owner];
    } else if (kind == "RESULT") {
      std::getline(in, run.result);
      run.result = run.result.substr(1);
    }
  }
  return run;
}

class UtilityOnLan : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path app = SimulatedLan::default_app_source();
    for (const char* needed : {"Hallbeck", "Dunmere", "scanners/TBrovik32.so", "scanners/Brovik32.so"}) {
      if (!fs::exists(app / needed))
        GTEST_SKIP() << "needs " << (app / needed).string() << " (not built yet)";
    }
  }

  // Starts the sharing server of a PC and waits until it serves.
  void start_server(Pc& pc) {
    servers_.push_back(pc.start("Hallbeck"));
    ASSERT_TRUE(servers_.back().wait_for_error_output("serving on TCP port", 10s))
        << pc.name() << ": " << servers_.back().error_output();
  }

  AgentRun agent(Pc& pc, const std::vector<std::string>& args) {
    const fs::path script = pc.dir() / "no-answers";
    std::ofstream(script).flush();
    Process process = pc.start(LAN_AGENT, args,
                               {"QT_QPA_PLATFORM=offscreen", "TALVIK_MESSAGE_SCRIPT=" + script.string(),
                                "TALVIK_MESSAGE_LOG=" + (pc.dir() / "messages.log").string()});
    const auto status = process.wait(60s);
    EXPECT_EQ(status, exited(0)) << process.output() << process.error_output();
    AgentRun run = parse(process.output());
    agent_errors_ = process.error_output();
    return run;
  }

  static const Item* item_of(const AgentRun& run, const std::string& owner) {
    for (const Item& item : run.items) {
      if (item.columns.size() == 12 && item.columns[6] == owner) return &item;
    }
    return nullptr;
  }

  std::vector<Process> servers_;
  std::string agent_errors_;
};

// Discovery collects for this long; short, so that the tests stay quick.
constexpr const char* kWindowMs = "1500";

TEST_F(UtilityOnLan, ListsThisPcAndTwoRemoteServers) {
  SimulatedLan lan(3);
  for (size_t i = 0; i < 3; ++i) {
    lan[i].write_ini("Orvella.ini", "ShareScanner", "Share", "1");
    lan[i].write_ini("Orvella.ini", "TimeOut", "UDP", kWindowMs);
  }
  lan[2].write_ini("Orvella.ini", "ShareScanner", "Password", "Secret");
  lan[0].write_ini("Orvella.ini", "Common", "DefaultScannerIP", lan[1].address());
  lan[0].write_ini("Orvella.ini", "Common", "DefaultHostName", lan[1].name());
  for (size_t i = 0; i < 3; ++i) start_server(lan[i]);

  const AgentRun run = agent(lan[0], {"list", std::string(SCREENSHOT_DIR) + "/lan_main_dialog.png"});
  ASSERT_EQ(run.records.size(), 3u) << run.output << agent_errors_;
  ASSERT_EQ(run.items.size(), 3u) << run.output;

  // The servers answer in any order: this PC's scanner goes first, each other
  // one right after the first item, so the order depends on when PC1 answered.
  std::vector<std::string> expected;
  for (const std::string& owner : run.records) {
    const size_t at = owner == "PC1" || expected.empty() ? 0 : 1;
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), owner);
  }
  EXPECT_EQ(run.items[0].columns[6], "PC1");
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(run.items[i].columns[6], expected[i]) << run.output;

  const Item* own = item_of(run, "PC1");
  const Item* pc2 = item_of(run, "PC2");
  const Item* pc3 = item_of(run, "PC3");
  ASSERT_TRUE(own && pc2 && pc3);
  EXPECT_EQ(own->icon, 2);  // this PC's scanner, shared, free
  EXPECT_EQ(pc2->icon, 7);  // remote, free, the default
  EXPECT_EQ(pc3->icon, 6);  // remote, free
  EXPECT_EQ(own->columns[11], "Local");
  EXPECT_EQ(pc2->columns[11], "");
  EXPECT_EQ(own->columns[7], lan[0].address());
  EXPECT_EQ(pc2->columns[7], lan[1].address());
  EXPECT_EQ(pc3->columns[7], lan[2].address());
  EXPECT_EQ(pc2->columns[0], "PC2: VirtualFlatbed 1200");
  EXPECT_EQ(pc2->columns[1], "READY");
  // The server keeps its password secret (the shipped setting): the list
  // shows the share as protected, and no password.
  EXPECT_EQ(pc3->columns[1], "PROTECTED");
  EXPECT_EQ(pc3->columns[10], "");
  EXPECT_EQ(pc2->columns[2], "VirtualFlatbed 1200");
  EXPECT_EQ(pc2->columns[3], "1200 dpi");
  EXPECT_EQ(pc2->columns[4], "8.5\" x 11.7\" (21.6cm x 29.7cm)");
  EXPECT_EQ(pc2->columns[5], "Automatic Document Feeder");
  EXPECT_EQ(pc2->columns[8], "");
  const int pc2_position = pc2 == &run.items[1] ? 1 : 2;
  EXPECT_EQ(run.selected, pc2_position);
  EXPECT_EQ(run.default_index, pc2_position);
}

TEST_F(UtilityOnLan, CancelEndsTheSearchAtOnceWithAnEmptyList) {
  SimulatedLan lan(2);
  for (size_t i = 0; i < 2; ++i) lan[i].write_ini("Orvella.ini", "ShareScanner", "Share", "1");
  lan[0].write_ini("Orvella.ini", "TimeOut", "UDP", "6000");
  for (size_t i = 0; i < 2; ++i) start_server(lan[i]);

  const AgentRun run = agent(lan[0], {"cancel", "300"});
  EXPECT_GE(run.search_ms, 250) << run.output;
  EXPECT_LT(run.search_ms, 2000) << "the six-second window ran on";
  EXPECT_TRUE(run.records.empty()) << run.output;
  EXPECT_TRUE(run.items.empty());
  EXPECT_EQ(run.selected, -1);
}

TEST_F(UtilityOnLan, SharingSwitchedOffStopsAnsweringOtherPcs) {
  SimulatedLan lan(2);
  for (size_t i = 0; i < 2; ++i) {
    lan[i].write_ini("Orvella.ini", "ShareScanner", "Share", "1");
    lan[i].write_ini("Orvella.ini", "TimeOut", "UDP", kWindowMs);
  }
  for (size_t i = 0; i < 2; ++i) start_server(lan[i]);
  ASSERT_NE(item_of(agent(lan[0], {"list"}), "PC2"), nullptr) << "PC2 shares at first";

  const AgentRun off = agent(lan[1], {"share", "off"});
  EXPECT_EQ(off.result, "shared off") << off.output << agent_errors_;
  EXPECT_EQ(lan[1].read_ini("Orvella.ini", "ShareScanner", "Share"), "0");
  EXPECT_TRUE(servers_[1].wait_for_error_output("sharing settings re-read: not shared", 5s))
      << servers_[1].error_output();

  const AgentRun after = agent(lan[0], {"list"});
  EXPECT_EQ(item_of(after, "PC2"), nullptr) << after.output;
  EXPECT_NE(item_of(after, "PC1"), nullptr);
  // PC2 still sees its own scanner, now with the not-shared icon.
  const AgentRun own = agent(lan[1], {"list"});
  const Item* pc2 = item_of(own, "PC2");
  ASSERT_NE(pc2, nullptr) << own.output;
  EXPECT_EQ(pc2->icon, 0);
}

TEST_F(UtilityOnLan, MessagesReachTheRelayOfTheChosenPc) {
  SimulatedLan lan(3);
  for (size_t i = 0; i < 3; ++i) {
    lan[i].write_ini("Orvella.ini", "ShareScanner", "Share", "1");
    lan[i].write_ini("Orvella.ini", "TimeOut", "UDP", kWindowMs);
  }
  lan[0].write_ini("Vmsg.ini", "Message", "Count", 2);
  lan[0].write_ini("Vmsg.ini", "Message", "Msg0", "Scanner is free");
  lan[0].write_ini("Vmsg.ini", "Message", "Msg1", "Please wait");
  std::vector<Process> relays;
  for (size_t i = 1; i < 3; ++i) {
    relays.push_back(lan[i].start("Dunmere", {}, {"QT_QPA_PLATFORM=offscreen"}));
    ASSERT_TRUE(relays.back().wait_for_error_output("listening on port", 10s))
        << relays.back().error_output();
  }
  for (size_t i = 0; i < 3; ++i) start_server(lan[i]);

  const AgentRun typed = agent(lan[0], {"send", "PC2", "Is the scanner free?"});
  EXPECT_EQ(typed.result, "delivered") << typed.output << agent_errors_;
  EXPECT_TRUE(relays[0].wait_for_error_output("text from \"PC1\": \"Is the scanner free?\"", 10s))
      << relays[0].error_output();

  // Presets are listed sorted: index 1 is "Scanner is free".
  const AgentRun picked = agent(lan[0], {"send-preset", "PC3", "1"});
  EXPECT_EQ(picked.result, "delivered") << picked.output << agent_errors_;
  EXPECT_TRUE(relays[1].wait_for_error_output("text from \"PC1\": \"Scanner is free\"", 10s))
      << relays[1].error_output();
  EXPECT_EQ(relays[0].error_output().find("Scanner is free"), std::string::npos) << "only the chosen PC";
}

// Lines of `text` that contain `part`.
std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : split(text, '\n')) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

constexpr const char* kWrongPasswordLine = "Orvella - Enter the Password\tIncorrect password.";

TEST_F(UtilityOnLan, ProtectedScannerMadeDefaultIsTheOneTheScanProgramUses) {
  SimulatedLan lan(3);
  for (size_t i = 0; i < 3; ++i) {
    lan[i].write_ini("Orvella.ini", "ShareScanner", "Share", "1");
    lan[i].write_ini("Orvella.ini", "TimeOut", "UDP", kWindowMs);
  }
  lan[2].write_ini("Orvella.ini", "ShareScanner", "Password", "Secret");
  // PC2 is the default; RemotePassword and IsDefaultLocal are missing, so
  // every one of the four writes changes the file.
  lan[0].write_ini("Orvella.ini", "Common", "DefaultScannerIP", lan[1].address());
  lan[0].write_ini("Orvella.ini", "Common", "DefaultHostName", lan[1].name());
  for (size_t i = 0; i < 3; ++i) start_server(lan[i]);
  const fs::path message_log = lan[0].dir() / "messages.log";

  // With KeepPasswordSecret=0 PC3's usage answer holds its password and the
  // utility compares a typed one with it; with 1 (the shipped setting) the
  // answer holds none and the utility checks by a login that it releases at
  // once. The same dialog either way.
  const std::string initial_settings = read_text(lan[0].ini("Orvella.ini"));
  for (const char* secret : {"0", "1"}) {
    SCOPED_TRACE(std::string("KeepPasswordSecret=") + secret);
    lan[2].write_ini("Orvella.ini", "ShareScanner", "KeepPasswordSecret", secret);
    std::ofstream(lan[0].ini("Orvella.ini"), std::ios::trunc) << initial_settings;
    const size_t wrong_before = lines_with(read_text(message_log), kWrongPasswordLine).size();
    const std::string server_before = servers_[2].error_output();
    auto server_lines = [&](const std::string& part) {
      return lines_with(servers_[2].error_output().substr(server_before.size()), part).size();
    };
    // A wrong password, then Cancel: the dialog stays open after the wrong one
    // and nothing is stored.
    const std::string settings_before = read_text(lan[0].ini("Orvella.ini"));
    const AgentRun cancelled = agent(lan[0], {"set-default", "PC3", "wrong"});
    EXPECT_EQ(cancelled.attempts, std::vector<std::string>{"wrong open"})
        << cancelled.output << agent_errors_;
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_TRUE(cancelled.writes.empty());
    EXPECT_EQ(cancelled.result, "default unchanged");
    EXPECT_EQ(read_text(lan[0].ini("Orvella.ini")), settings_before);
    EXPECT_EQ(lines_with(read_text(message_log), kWrongPasswordLine).size(), wrong_before + 1)
        << read_text(message_log);

    // A wrong password, then the right one.
    const AgentRun run = agent(lan[0], {"set-default", "PC3", "wrong", "Secret"});
    EXPECT_EQ(run.attempts, (std::vector<std::string>{"wrong open", "Secret closed"}))
        << run.output << agent_errors_;
    EXPECT_FALSE(run.cancelled);
    EXPECT_EQ(run.result, "default PC3");
    EXPECT_EQ(lines_with(read_text(message_log), kWrongPasswordLine).size(), wrong_before + 2)
        << read_text(message_log);
    // One version of the file per key, in this order.
    EXPECT_EQ(run.writes, (std::vector<std::string>{"ShareScanner RemotePassword=Secret",
                                                    "Common DefaultScannerIP=" + lan[2].address(),
                                                    "Common DefaultHostName=PC3", "Common IsDefaultLocal=0"}))
        << run.output;
    EXPECT_EQ(lan[0].read_ini("Orvella.ini", "Common", "IsDefaultLocal"), "0");
    EXPECT_EQ(lan[0].read_ini("Orvella.ini", "Common", "DefaultScannerIP"), lan[2].address());
    EXPECT_EQ(lan[0].read_ini("Orvella.ini", "Common", "DefaultHostName"), "PC3");
    EXPECT_EQ(lan[0].read_ini("Orvella.ini", "ShareScanner", "RemotePassword"), "Secret");
    // The default icon moved from PC2 to PC3; this PC's scanner kept its own.
    EXPECT_EQ(run.icons, (std::map<std::string, int>{{"PC1", 2}, {"PC2", 6}, {"PC3", 7}}));
    const Item* pc3 = item_of(run, "PC3");
    ASSERT_NE(pc3, nullptr);
    EXPECT_EQ(run.selected, pc3 - run.items.data());
    EXPECT_EQ(run.default_index, run.selected);
    // The server saw the check only where it keeps its password secret: two
    // wrong logins refused, the right one accepted and released at once.
    const bool checked = std::string(secret) == "1";
    EXPECT_EQ(server_lines("login of PC1 refused (6)"), checked ? 2u : 0u) << servers_[2].error_output();
    EXPECT_EQ(server_lines("login of PC1 accepted"), checked ? 1u : 0u) << servers_[2].error_output();
    EXPECT_EQ(server_lines("scanner released by PC1"), checked ? 1u : 0u) << servers_[2].error_output();
  }
  const size_t logins_before = lines_with(servers_[2].error_output(), "login of PC1 accepted").size();

  // The scan program of this PC now logs in to PC3 with the stored password.
  const scan_test::ScanSpec wanted{.resolution = 100, .right = 2000, .bottom = 2000};
  std::vector<std::string> args = scan_test::spec_args(wanted);
  const fs::path image_file = lan[0].dir() / "out.png";
  args.insert(args.end(), {"-o", image_file.string()});
  const scan_test::ScanResult scan = scan_test::run_scan(lan[0], args, 60s);
  EXPECT_EQ(scan.status, exited(0)) << scan.errors;
  EXPECT_TRUE(servers_[2].wait_for_error_output("login of PC1 accepted", 10s)) << servers_[2].error_output();
  const auto logins = lines_with(servers_[2].error_output(), "login of PC1 accepted");
  ASSERT_EQ(logins.size(), logins_before + 1);
  EXPECT_NE(logins.back().find("[" + lan[0].address() + ":"), std::string::npos) << logins[0];
  EXPECT_EQ(lines_with(servers_[2].error_output(), "scan started for PC1").size(), 1u)
      << servers_[2].error_output();
  for (size_t other : {0, 1}) {
    const std::string log = servers_[other].error_output();
    EXPECT_TRUE(lines_with(log, "login of").empty()) << lan[other].name() << ":\n" << log;
    EXPECT_TRUE(lines_with(log, "scan started").empty()) << lan[other].name() << ":\n" << log;
  }
  const auto image = scan_test::read_png(image_file);
  ASSERT_TRUE(image.has_value()) << scan.errors;
  EXPECT_EQ(scan_test::compare(*image, scan_test::expected_image(wanted)), "");
}

TEST_F(UtilityOnLan, NotifyWhenFreeRaisesADesktopNotificationWhenTheOtherPcLetsGo) {
  if (!talvik::orvella::testing::have_dbus_daemon()) GTEST_SKIP() << "needs dbus-daemon";
  SimulatedLan lan(2);  // PC1 runs the utility, PC2 shares its scanner
  for (size_t i = 0; i < 2; ++i) {
    lan[i].write_ini("Orvella.ini", "ShareScanner", "Share", "1");
    lan[i].write_ini("Orvella.ini", "TimeOut", "UDP", kWindowMs);
  }
  for (size_t i = 0; i < 2; ++i) start_server(lan[i]);

  // DESK3 logs in to PC2 and keeps the scanner.
  Pc& desk = lan.add_pc("DESK3");
  scan_test::make_desk(desk, "PC2");
  fs::copy_file(HOLD_SCANNER_PROGRAM, desk.app_dir() / "Scan" / "hold_scanner",
                fs::copy_options::overwrite_existing);
  Process holder = desk.start("Scan/hold_scanner");
  ASSERT_TRUE(holder.wait_for_output("holding", 30s)) << holder.error_output();

  // The desktop of PC1: a session bus (a socket file every PC reaches) and a
  // notification server that records what it is asked to show.
  talvik::orvella::testing::PrivateSessionBus bus(lan.root_dir());
  ASSERT_TRUE(bus.wait_ready());
  talvik::orvella::testing::NotificationServer notifications(bus.address());
  ASSERT_TRUE(notifications.wait_ready());

  Process utility = lan[0].start(
      LAN_AGENT, {"notify-when-free", "PC2", std::string(SCREENSHOT_DIR) + "/lan_notify_when_free.png"},
      {"QT_QPA_PLATFORM=offscreen", "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
       "TALVIK_MESSAGE_LOG=" + (lan[0].dir() / "messages.log").string()});
  ASSERT_TRUE(utility.wait_for_output("WATCHING PC2", 60s)) << utility.output() << utility.error_output();
  const AgentRun watching = parse(utility.output());
  const Item* pc2 = item_of(watching, "PC2");
  ASSERT_NE(pc2, nullptr) << utility.output();
  EXPECT_EQ(pc2->columns[1], "USED");
  EXPECT_EQ(pc2->columns[8], "DESK3");
  // While DESK3 holds it, the utility keeps looking and says nothing.
  EXPECT_FALSE(utility.wait_for_output("FREED", 4s)) << utility.output();
  EXPECT_TRUE(notifications.calls().empty());

  const auto released = std::chrono::steady_clock::now();
  holder.kill();
  ASSERT_TRUE(wait_until([&] { return !notifications.calls().empty(); }, 20s))
      << utility.output() << utility.error_output();
  const auto delay = std::chrono::steady_clock::now() - released;
  // A background search of kWindowMs every 1.5 s, and the server's release.
  EXPECT_LT(delay, 8s);
  const auto call = notifications.calls().front();
  EXPECT_EQ(call.app_name, "Orvella");
  EXPECT_NE(call.summary.find("PC2"), std::string::npos) << call.summary;
  EXPECT_NE(call.body.find("PC2: VirtualFlatbed 1200"), std::string::npos) << call.body;
  EXPECT_EQ(utility.wait(30s), exited(0)) << utility.error_output();
  const AgentRun run = parse(utility.output());
  EXPECT_EQ(run.result, "notified") << utility.output();
  EXPECT_EQ(notifications.calls().size(), 1u);
}

}  // namespace
