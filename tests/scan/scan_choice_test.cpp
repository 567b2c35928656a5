// Which scanner the scan program uses and what it says when it can use
// none: on a LAN with two shared scanners (SCANHOST with a password,
// SCANHOST2 without), each failure names its cause, ends with its own exit
// status and writes nothing; --list, --device, --set-default, the one-scanner
// LAN without a default and --wait work on the same LAN.
#include <gtest/gtest.h>

#include "scan_fixture.h"

namespace scan_test {
namespace {

constexpr const char* kPassword = "Sesame";

class ScannerChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_built()) GTEST_SKIP() << "the sharing server (app/Hallbeck) is not built yet";
    lan_ = std::make_unique<lan::SimulatedLan>();
    host_ = &lan_->add_pc("SCANHOST");
    host2_ = &lan_->add_pc("SCANHOST2");
    desk_ = &lan_->add_pc("DESK1");
    other_ = &lan_->add_pc("DESK2");
    make_desk(*desk_, "SCANHOST", kPassword);
    servers_.push_back(start_scanner_host(*host_, kPassword));
    servers_.push_back(start_scanner_host(*host2_));
  }

  // DESK2 logs in to SCANHOST2 and keeps it.
  lan::Process hold_scanner2() {
    make_desk(*other_, "SCANHOST2");
    fs::copy_file(HOLD_SCANNER_PROGRAM, other_->app_dir() / "Scan" / "hold_scanner",
                  fs::copy_options::overwrite_existing);
    lan::Process holder = other_->start("Scan/hold_scanner");
    EXPECT_TRUE(holder.wait_for_output("holding", 30s)) << holder.error_output();
    return holder;
  }

  std::unique_ptr<lan::SimulatedLan> lan_;
  lan::Pc* host_ = nullptr;
  lan::Pc* host2_ = nullptr;
  lan::Pc* desk_ = nullptr;
  lan::Pc* other_ = nullptr;
  std::vector<lan::Process> servers_;
};

struct FailureCase {
  const char* name;
  const char* default_host;
  const char* password;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> texts;  // each must be in standard error
  const char* output = nullptr;    // default: DESK1's folder / out.png
  bool hold_library = false;       // another program of DESK1 holds the library
  bool default_local = false;      // DESK1's own scanner is its default
};

size_t file_count(const fs::path& folder) {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) count += entry.path().filename() != "messages.log";
  return count;
}

TEST_F(ScannerChoice, FailuresNameTheirCauseAndWriteNothing) {
  lan::Process holder = hold_scanner2();
  const std::string window = "the UDP window of 1.0 s";
  const FailureCase cases[] = {
      {"wrong_password",
       "SCANHOST",
       "sesame",
       {},
       5,
       {"TBrovik32: Password in error.", "the default scanner SCANHOST refused the password",
        "set RemotePassword there"}},
      {"busy",
       "SCANHOST2",
       "",
       {},
       6,
       {"the default scanner SCANHOST2 is in use by DESK2 (" + other_->address() + ")", "scan --wait"}},
      {"default_silent",
       "SCANHOST3",
       "",
       {},
       7,
       {"the default scanner SCANHOST3 did not answer within " + window}},
      {"device_silent", "SCANHOST", kPassword, {"--device", "NOPC"}, 7, {"the scanner NOPC did not answer"}},
      {"no_default",
       "",
       "",
       {},
       8,
       {"no default scanner is set on this PC; found ", "SCANHOST (ready, password required)",
        "SCANHOST2 (in use by DESK2", "--device NAME", "--set-default NAME"}},
      {"library_held",
       "SCANHOST",
       kPassword,
       {},
       9,
       {"another program on this PC holds the client library TBrovik32"},
       nullptr,
       true},
      // The scanner named goes before the PC's own default: the password
      // SCANHOST refuses shows the scan went there.
      {"device_over_local_default",
       "",
       "wrong",
       {"--device", "SCANHOST"},
       5,
       {"the scanner SCANHOST refused the password"},
       nullptr,
       false,
       true},
      {"output_folder_missing",
       "SCANHOST",
       kPassword,
       {},
       4,
       {"cannot write /no/such/folder/out.png: there is no folder /no/such/folder; nothing was scanned"},
       "/no/such/folder/out.png"},
      {"resolution_zero",
       "SCANHOST",
       kPassword,
       {"--resolution", "0"},
       2,
       {"scan: --resolution wants a whole number from 1 to 65535, not '0'; see scan --help\n"}},
      {"resolution_text",
       "SCANHOST",
       kPassword,
       {"--resolution=abc"},
       2,
       {"--resolution wants a whole number from 1 to 65535, not 'abc'"}},
      {"lines_too_many",
       "SCANHOST",
       kPassword,
       {"--lines", "99999"},
       2,
       {"--lines wants a whole number from 1 to 65535, not '99999'"}},
      {"resolution_beyond_scanner",
       "SCANHOST",
       kPassword,
       {"--resolution", "5000"},
       2,
       {"--resolution 5000 is beyond VirtualFlatbed 1200: it scans 1 to 1200 dpi"}},
      {"area_beyond_bed",
       "SCANHOST",
       kPassword,
       {"--area", "0,0,9000,20000"},
       2,
       {"--area 0,0,9000,20000 does not fit the bed of VirtualFlatbed 1200"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    desk_->write_ini("Orvella.ini", "Common", "DefaultHostName", c.default_host);
    desk_->write_ini("Orvella.ini", "ShareScanner", "RemotePassword", c.password);
    desk_->write_ini("Orvella.ini", "Common", "IsDefaultLocal", c.default_local ? 1 : 0);
    std::optional<lan::Process> library_holder;
    if (c.hold_library) {
      fs::copy_file(HOLD_SCANNER_PROGRAM, desk_->app_dir() / "Scan" / "hold_scanner",
                    fs::copy_options::overwrite_existing);
      library_holder = desk_->start("Scan/hold_scanner", {"--library-only"});
      ASSERT_TRUE(library_holder->wait_for_output("holding the library", 10s));
    }
    const fs::path output = c.output ? fs::path(c.output) : desk_->dir() / "out.png";
    const size_t files_before = file_count(desk_->dir());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", output.string()});
    ScanResult result = run_scan(*desk_, args);
    EXPECT_EQ(result.status, lan::exited(c.status)) << result.errors;
    for (const auto& text : c.texts) EXPECT_NE(result.errors.find(text), std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find("usage:"), std::string::npos) << result.errors;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(file_count(desk_->dir()), files_before);
  }

  // In a German locale the library's texts come from its German catalog.
  desk_->write_ini("Orvella.ini", "Common", "DefaultHostName", "SCANHOST");
  desk_->write_ini("Orvella.ini", "ShareScanner", "RemotePassword", "sesame");
  desk_->write_ini("Orvella.ini", "Common", "IsDefaultLocal", 0);
  ScanResult german = run_scan(*desk_, {"-o", (desk_->dir() / "out.png").string()}, 120s,
                               {"LC_ALL=", "LC_MESSAGES=", "LANGUAGE=", "LANG=de_DE.UTF-8"});
  EXPECT_EQ(german.status, lan::exited(5)) << german.errors;
  EXPECT_NE(german.errors.find("TBrovik32: Falsches Kennwort."), std::string::npos) << german.errors;

  // The sharing utility open on the desk holds the library.
  if (fs::exists(desk_->app_dir() / "Orvella")) {
    lan::Process utility = desk_->start("Orvella", {}, {"QT_QPA_PLATFORM=offscreen"});
    // The utility records itself as the library's user once it has loaded it.
    ASSERT_TRUE(lan::wait_until(
        [&] { return desk_->read_ini("Control.ini", "ScannerUser", "nTBrovikUser") == "4"; }, 20s, 50ms))
        << utility.error_output();
    ScanResult result = run_scan(*desk_, {"-o", (desk_->dir() / "out.png").string()});
    EXPECT_EQ(result.status, lan::exited(9)) << result.errors;
    EXPECT_NE(result.errors.find("Orvella is open on this PC and holds the client library TBrovik32"),
              std::string::npos)
        << result.errors;
    EXPECT_NE(result.errors.find("close Orvella"), std::string::npos) << result.errors;
    EXPECT_FALSE(fs::exists(desk_->dir() / "out.png"));
  }

  // A PC without network whose own scanner manager is missing.
  lan::Pc& alone = lan_->add_pc("ALONE", lan::Network::none);
  fs::remove(alone.app_dir() / "scanners" / "Brovik32.so");
  ScanResult result = run_scan(alone, {"-o", (alone.dir() / "out.png").string()});
  EXPECT_EQ(result.status, lan::exited(10)) << result.errors;
  EXPECT_NE(result.errors.find(
                "this PC has no network, and no scanner of its own: scanners/Brovik32.so is missing"),
            std::string::npos)
      << result.errors;
  EXPECT_FALSE(fs::exists(alone.dir() / "out.png"));
}

TEST_F(ScannerChoice, ListDeviceDefaultAndWait) {
  const ScanSpec spec{.resolution = 50};
  std::vector<std::string> scan_args = spec_args(spec);
  lan::Process holder = hold_scanner2();
  lan::Pc& third = lan_->add_pc("SCANHOST3");
  servers_.push_back(start_scanner_host(third));

  // Every scanner with its state (protected, held, free); the default marked.
  lan::Process list = desk_->start("Scan/scan", {"--list"});
  ASSERT_EQ(list.wait(30s), lan::exited(0)) << list.error_output();
  const std::string table = list.output();
  auto line_of = [&](const std::string& name) {
    const size_t at = table.find(" " + name + " ");
    return at == std::string::npos ? std::string() : table.substr(at, table.find('\n', at) - at);
  };
  EXPECT_NE(line_of("SCANHOST").find("ready, password required"), std::string::npos) << table;
  EXPECT_NE(line_of("SCANHOST2").find("in use by DESK2"), std::string::npos) << table;
  const std::string free_line = line_of("SCANHOST3");
  EXPECT_NE(free_line.find("ready"), std::string::npos) << table;
  EXPECT_EQ(free_line.find("password"), std::string::npos) << table;
  EXPECT_NE(table.find("* SCANHOST "), std::string::npos) << table;
  EXPECT_NE(table.find("VirtualFlatbed 1200"), std::string::npos) << table;
  EXPECT_NE(table.find("1200 dpi"), std::string::npos) << table;
  EXPECT_NE(table.find("8.5\" x 11.7\""), std::string::npos) << table;
  EXPECT_NE(table.find("ready, password required"), std::string::npos) << table;
  EXPECT_NE(table.find("in use by DESK2 (" + other_->address() + ")"), std::string::npos) << table;

  // --wait on the held scanner: it says who holds it, and scans once DESK2 lets go.
  std::vector<std::string> args = scan_args;
  args.insert(args.end(), {"--device", "SCANHOST2", "--wait", "-o", (desk_->dir() / "waited.png").string()});
  lan::Process waiting = desk_->start("Scan/scan", args);
  ASSERT_TRUE(waiting.wait_for_error_output("SCANHOST2 is in use by DESK2", 30s)) << waiting.error_output();
  EXPECT_TRUE(waiting.running());
  holder.kill();
  ASSERT_EQ(waiting.wait(60s), lan::exited(0)) << waiting.error_output();
  auto waited = read_png(desk_->dir() / "waited.png");
  ASSERT_TRUE(waited);
  EXPECT_EQ(compare(*waited, expected_image(spec)), "");

  // --device scans from the other scanner and leaves the default alone; a
  // password SCANHOST refuses shows the scan did not go there.
  desk_->write_ini("Orvella.ini", "ShareScanner", "RemotePassword", "wrong");
  args = scan_args;
  args.insert(args.end(), {"--device", "SCANHOST2", "-o", (desk_->dir() / "device.png").string()});
  ScanResult result = run_scan(*desk_, args);
  ASSERT_EQ(result.status, lan::exited(0)) << result.errors;
  EXPECT_EQ(desk_->read_ini("Orvella.ini", "Common", "DefaultHostName"), "SCANHOST");

  // --set-default writes what "Set as Default" writes.
  result = run_scan(*desk_, {"--set-default", "SCANHOST2"});
  ASSERT_EQ(result.status, lan::exited(0)) << result.errors;
  EXPECT_EQ(desk_->read_ini("Orvella.ini", "Common", "DefaultHostName"), "SCANHOST2");
  EXPECT_EQ(desk_->read_ini("Orvella.ini", "Common", "DefaultScannerIP"), host2_->address());
  EXPECT_EQ(desk_->read_ini("Orvella.ini", "Common", "IsDefaultLocal"), "0");

  // With no default set and one scanner on the LAN, scan takes that one.
  servers_.front().kill();
  servers_.back().kill();  // SCANHOST3
  desk_->write_ini("Orvella.ini", "Common", "DefaultHostName", "");
  args = scan_args;
  args.insert(args.end(), {"-o", (desk_->dir() / "single.png").string()});
  result = run_scan(*desk_, args);
  ASSERT_EQ(result.status, lan::exited(0)) << result.errors;
  EXPECT_NE(result.errors.find("no default scanner is set; using SCANHOST2, the only shared scanner found"),
            std::string::npos)
      << result.errors;
  auto single = read_png(desk_->dir() / "single.png");
  ASSERT_TRUE(single);
  EXPECT_EQ(compare(*single, expected_image(spec)), "");
}

}  // namespace
}  // namespace scan_test
