// The real TBrovik32.so in host programs on a PC of the simulated LAN, in
// remote mode against a stand-in server: a Qt GUI host gets the Qt dialogs
// and message boxes; hosts without a GUI get text and never map the plugin.
#include "lan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace talvik::lan {
namespace {

// Bounds both the wait for a server's "listening" line and each host run; the `s` literal comes in
// through lan.h.
constexpr auto kPatience = 30s;
constexpr const char* kCaption = "Talvik TCP Scan Manager";
constexpr const char* kProbeText = "You have to run Orvella to search for scanners on LAN.";
// The backslash-n is literal text, not a newline: qt_host prints message texts on one line with
// newlines escaped.
constexpr const char* kNoScannerText =
    "Cannot find the default scanner!\\nYou have to run Orvella to set the default scanner.";
// QMessageBox::Information.
constexpr int kInformationIcon = 1;

// An application folder with the library, its plugin and the hosts.
class HostApp {
 public:
  // The folder name carries the process id so that test processes running at once do not share a
  // folder; remove_all first clears anything left by an earlier process with the same id, because
  // copy_file fails on an existing target.
  HostApp() : dir_(fs::temp_directory_path() / ("client-qt-app-" + std::to_string(getpid()))) {
    fs::remove_all(dir_);
    // Hosts live under Scan/ and both libraries under scanners/, so the library and its Qt plugin
    // sit side by side in the folder the client PC runs from.
    fs::create_directories(dir_ / "scanners");
    fs::create_directories(dir_ / "Scan");
    fs::copy_file(TBROVIK32_SO, dir_ / "scanners/TBrovik32.so");
    fs::copy_file(TBROVIK32QT_SO, dir_ / "scanners/TBrovik32Qt.so");
    fs::copy_file(QT_HOST, dir_ / "Scan/qt_host");
    fs::copy_file(PLAIN_HOST, dir_ / "Scan/plain_host");
  }
  ~HostApp() { fs::remove_all(dir_); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class QtDialogsLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The LAN is built on this test's application folder, which is why app_ is declared before
    // lan_ and is constructed first.
    lan_ = std::make_unique<SimulatedLan>(0, app_.dir());
    server_pc_ = &lan_->add_pc("SCANHOST");
    client_ = &lan_->add_pc("client7");
    // Puts the client in remote mode with SCANHOST as its default host; the scanner-less test
    // later overwrites DefaultHostName.
    client_->write_ini("Orvella.ini", "Common", "IsDefaultLocal", 0);
    client_->write_ini("Orvella.ini", "Common", "DefaultHostName", "SCANHOST");
    client_->write_ini("Orvella.ini", "TimeOut", "UDP", 600);
  }

  // A free scanner with flatbed, feeder and adapter and no driver version,
  // unless `options` say otherwise.
  Process start_server(std::vector<std::string> options = {}) {
    // The server's own name comes first, then the default options, then those of the caller. A
    // failed wait is only an EXPECT, so the test goes on and shows the server's standard error.
    options.insert(options.begin(), {server_pc_->name(), "--free", "--adapter", "1", "--driver", "0"});
    Process server = server_pc_->start(FAKE_SERVER, options);
    EXPECT_TRUE(server.wait_for_output("listening", kPatience)) << server.error_output();
    return server;
  }

  // Runs a host to its end; its standard output, and standard error in `errors`.
  std::string run_host(const std::string& host, const std::vector<std::string>& commands,
                       std::string* errors = nullptr) {
    // A host's first argument is always the library to load, taken from the client PC's
    // application folder; the caller's commands follow it.
    std::vector<std::string> args{(client_->app_dir() / "scanners/TBrovik32.so").string()};
    args.insert(args.end(), commands.begin(), commands.end());
    Process process =
        client_->start("Scan/" + host, args,
                       {"QT_QPA_PLATFORM=offscreen", "TALVIK_MESSAGE_LOG=" + messages_file().string()});
    const auto status = process.wait(kPatience);
    // A host counts as passed only if it exits with status 0 within the patience; its output is
    // returned even when it does not.
    EXPECT_TRUE(status && *status == exited(0)) << process.output() << process.error_output();
    if (errors) *errors = process.error_output();
    return process.output();
  }

  fs::path messages_file() const { return client_->dir() / "messages.log"; }
  std::string messages() const { return read_text(messages_file()); }

  HostApp app_;
  std::unique_ptr<SimulatedLan> lan_;
  Pc* server_pc_ = nullptr;
  Pc* client_ = nullptr;
};

TEST_F(QtDialogsLanTest, QtHostGetsBothDialogsOverItsDisabledWindow) {
  Process server = start_server();
  fs::create_directories(SCREENSHOTS);
  const std::string shots = std::string(SCREENSHOTS) + "/client_qt_";
  // Old screenshots are deleted first, so the existence check at the end proves that this run
  // wrote them; the names follow qt_host's rule, for example "Talvik TCP Scan Manager" becomes
  // talvik_tcp_scan_manager.
  for (const char* name : {"scanner_information", "scanner_probe", "talvik_tcp_scan_manager"})
    fs::remove(shots + name + ".png");
  const auto out =
      run_host("qt_host", {"--shots", shots, "init", "chain", "info", "window", "probe", "window", "maps"});

  EXPECT_TRUE(contains(out, "init 0\nchain 421\n")) << out;
  // While the information dialog runs it is modal and active and is parented to the main window,
  // which stays disabled until the call returns.
  EXPECT_TRUE(contains(out,
                       "call info window\nwindow ScannerInfoDialog title=Scanner Information modal=1 "
                       "enabled=1 active=1 parent=main main_enabled=0\n"))
      << out;
  // Each label line gives its visibility flag before its text; with the default driver of 0, the
  // driver label and its value are both hidden.
  for (const char* line : {"label modelValue 1 FakeScan 600\n", "label scannerIdValue 1 0\n",
                           "label firmwareValue 1 1.02\n", "label equipmentValue 1 Flatbed, ADF, TMA\n",
                           "label driverLabel 0 Driver:\n", "label driverValue 0 \n"})
    EXPECT_TRUE(contains(out, line)) << line << out;
  EXPECT_TRUE(contains(out, "info 1 main_enabled=1\n")) << out;

  EXPECT_TRUE(contains(out,
                       "call probe window\nwindow ScannerProbeDialog title=Scanner Probe modal=1 enabled=1 "
                       "active=1 parent=main main_enabled=0\n"))
      << out;
  EXPECT_TRUE(contains(out, "label locationValue 1 SCANHOST\n")) << out;
  // Probe: the library's own box, over the dialog that stays open.
  EXPECT_TRUE(contains(out, std::string("message title=") + kCaption + " text=" + kProbeText +
                                " icon=" + std::to_string(kInformationIcon)))
      << out;
  EXPECT_TRUE(contains(out, "probe 1 main_enabled=1\n")) << out;
  // The same probe message also lands in the message log as the caption, a tab, then the text.
  EXPECT_TRUE(contains(messages(), std::string(kCaption) + "\t" + kProbeText)) << messages();
  EXPECT_TRUE(contains(out, "maps plugin=1 ")) << out;
  for (const char* name : {"scanner_information", "scanner_probe", "talvik_tcp_scan_manager"}) {
    const fs::path shot = shots + name + ".png";
    EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 0) << shot;
  }
}

TEST_F(QtDialogsLanTest, EquipmentAndDriverFollowTheServer) {
  struct Case {
    std::string feeder, adapter, driver, equipment, driver_text;
  };
  // First case: no feeder, no adapter and driver 0x0305 give "Flatbed" and a visible "3.05";
  // second case: a feeder and no driver give "Flatbed, ADF" with the driver lines hidden.
  const Case cases[] = {{"0", "0", "0x0305", "Flatbed", "3.05"}, {"1", "0", "0", "Flatbed, ADF", ""}};
  for (const Case& c : cases) {
    Process server = start_server({"--feeder", c.feeder, "--adapter", c.adapter, "--driver", c.driver});
    const auto out = run_host("qt_host", {"init", "chain", "info", "none"});
    // The visibility flag the host prints follows the expected driver text: "0" when it is empty,
    // otherwise "1".
    const std::string shown = c.driver_text.empty() ? "0" : "1";
    EXPECT_TRUE(contains(out, "parent=none main_enabled=1\n")) << out;
    EXPECT_TRUE(contains(out, "label equipmentValue 1 " + c.equipment + "\n")) << out;
    EXPECT_TRUE(contains(out, "label driverLabel " + shown + " Driver:\n")) << out;
    EXPECT_TRUE(contains(out, "label driverValue " + shown + " " + c.driver_text + "\n")) << out;
    EXPECT_TRUE(contains(out, "info 1 ")) << out;
    // Each case stops its server before the next one starts on the same PC.
    server.kill();
  }
}

TEST_F(QtDialogsLanTest, WithoutDefaultScannerInformationOpensNothing) {
  Process server = start_server();
  // Set after the server starts, so the server runs but the client looks for a host that does not
  // exist.
  client_->write_ini("Orvella.ini", "Common", "DefaultHostName", "NOSUCHHOST");
  const auto out = run_host("qt_host", {"init", "chain", "info", "window", "probe", "window"});
  const std::string no_scanner = std::string("message title=") + kCaption + " text=" + kNoScannerText +
                                 " icon=" + std::to_string(kInformationIcon);
  // Once when the connection finds no scanner, once from the probe.
  EXPECT_TRUE(contains(out, "chain -1\n")) << out;
  EXPECT_TRUE(contains(out, "call info window\ninfo 0 main_enabled=1\n")) << out;
  // The output is split at the probe call, so that one copy of the message must come before it and
  // another after it.
  const auto probe = out.find("call probe window\n");
  ASSERT_NE(probe, std::string::npos) << out;
  EXPECT_TRUE(contains(out.substr(0, probe), no_scanner)) << out;
  EXPECT_TRUE(contains(out.substr(probe), no_scanner)) << out;
  EXPECT_TRUE(contains(out, "probe 0 main_enabled=1\n")) << out;
}

TEST_F(QtDialogsLanTest, HostsWithoutAGuiGetTextAndNoPlugin) {
  // The message log keeps multi-line texts on one line with literal backslash-n, while standard
  // error (checked below) holds real newlines.
  const std::string info_text =
      "Model: FakeScan 600\\nSCSI ID: 0\\nFirmware: 1.02\\nEquipment: Flatbed, ADF, TMA";
  struct Case {
    const char* name;
    std::string host;
    std::vector<std::string> options;
    const char* maps;
  };
  const Case cases[] = {{"plain", "plain_host", {}, "maps plugin=0 qt=0"},
                        {"QCoreApplication", "qt_host", {"--core"}, "maps plugin="}};
  for (const Case& c : cases) {
    Process server = start_server();
    // Clearing the log each round keeps one case from passing on the other's entries.
    fs::remove(messages_file());
    std::vector<std::string> commands = c.options;
    for (const char* command : {"init", "chain", "info", "none", "probe", "none", "maps"}) {
      // plain_host takes no owner word and would treat "none" as an unknown command and exit with
      // status 2.
      if (c.host == "plain_host" && std::string(command) == "none") continue;
      commands.push_back(command);
    }
    std::string errors;
    const auto out = run_host(c.host, commands, &errors);
    EXPECT_TRUE(contains(out, "info 1")) << c.name << out;
    EXPECT_TRUE(contains(out, "probe 1")) << c.name << out;
    EXPECT_FALSE(contains(out, "window ")) << c.name << out;
    EXPECT_TRUE(contains(out, c.maps)) << c.name << out;
    EXPECT_TRUE(contains(messages(), std::string(kCaption) + "\t" + info_text)) << c.name << messages();
    EXPECT_TRUE(contains(messages(), "Location: SCANHOST\\nModel: FakeScan 600")) << c.name << messages();
    EXPECT_TRUE(contains(errors, std::string(kCaption) + ": Model: FakeScan 600\nSCSI ID: 0"))
        << c.name << errors;
    server.kill();
  }
}

}  // namespace
}  // namespace talvik::lan
