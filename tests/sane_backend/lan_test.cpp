// libsane-talvik on the simulated LAN: SCANHOST shares the virtual scanner
// through Hallbeck; DESK1 runs the real scanimage, whose SANE dll backend
// loads this backend alone (its own SANE_CONFIG_DIR), and the scan program
// for comparison. A scan through SANE must give exactly the pixels of the
// scan program's scan with the same settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "tests/scan/scan_fixture.h"

namespace scan_test {
namespace {

constexpr const char* kScanimage = "/usr/bin/scanimage";

class SaneBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_built()) GTEST_SKIP() << "the sharing server (app/Hallbeck) is not built yet";
    if (!fs::exists(kScanimage)) GTEST_SKIP() << "no scanimage (Debian's sane-utils)";
    lan_ = std::make_unique<lan::SimulatedLan>();
    host_ = &lan_->add_pc("SCANHOST");
    desk_ = &lan_->add_pc("DESK1");
  }

  void serve(const std::string& password = {}) { server_ = start_scanner_host(*host_, password); }

  // SANE's configuration on `pc`: the dll backend loads this backend only;
  // `talvik_conf` empty = no talvik.conf at all.
  void configure(lan::Pc& pc, const std::string& talvik_conf) {
    const fs::path dir = pc.dir() / "sane.d";
    fs::create_directories(dir);
    std::ofstream(dir / "dll.conf") << "talvik\n";
    fs::remove(dir / "talvik.conf");
    if (!talvik_conf.empty()) std::ofstream(dir / "talvik.conf") << talvik_conf;
  }

  // The server by its address, without a broadcast.
  std::string direct(const std::string& more = {}) const {
    return "discovery = off\nserver = " + host_->address() + "\n" + more;
  }

  std::vector<std::string> sane_env(lan::Pc& pc) const {
    return {
        "SANE_CONFIG_DIR=" + (pc.dir() / "sane.d").string(),
        "LD_LIBRARY_PATH=" BACKEND_DIR,
        "SANE_DEBUG_TALVIK=1",
#ifdef SANITIZER_PRELOAD
        "LD_PRELOAD=" SANITIZER_PRELOAD,
        "ASAN_OPTIONS=detect_leaks=0",
#endif
    };
  }

  // scanimage on `pc`; its exit code, standard output and error in `output`.
  int scanimage(lan::Pc& pc, const std::vector<std::string>& args, std::string* output,
                lan::Millis timeout = 120s) {
    std::vector<std::string> argv = {"env"};
    for (auto& e : sane_env(pc)) argv.push_back(e);
    argv.push_back(kScanimage);
    argv.insert(argv.end(), args.begin(), args.end());
    return pc.run(argv, output, timeout);
  }

  std::unique_ptr<lan::SimulatedLan> lan_;
  lan::Pc* host_ = nullptr;
  lan::Pc* desk_ = nullptr;
  std::optional<lan::Process> server_;
};

std::string mm(uint32_t mil) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", mil * 0.0254);
  return text;
}

// scanimage's options for `wanted`.
std::vector<std::string> scanimage_args(const ScanSpec& w) {
  const char* mode = w.mode == Mode::color ? "Color" : w.mode == Mode::gray ? "Gray" : "Lineart";
  std::vector<std::string> args = {
      "-d", "talvik:SCANHOST", "--format=pnm", "--mode", mode, "--resolution", std::to_string(w.resolution)};
  if (w.mode != Mode::lineart) args.insert(args.end(), {"--depth", std::to_string(w.bits)});
  args.insert(args.end(),
              {"-l", mm(w.left), "-t", mm(w.top), "-x", mm(w.right - w.left), "-y", mm(w.bottom - w.top)});
  return args;
}

// A PNM of scanimage, whose comment line the reader does not take.
std::optional<Image> read_scanimage_pnm(const fs::path& file) {
  std::string pnm = read_file(file);
  const size_t comment = pnm.find("\n#");
  if (comment != std::string::npos && comment < 4)
    pnm.erase(comment + 1, pnm.find('\n', comment + 1) - comment);
  const fs::path clean = file.string() + ".clean";
  std::ofstream(clean, std::ios::binary) << pnm;
  return read_pnm(clean);
}

struct Case {
  const char* name;
  ScanSpec wanted;
};

const Case kCases[] = {
    {"colour_100", {.resolution = 100}},
    {"colour_300_area", {.resolution = 300, .left = 1000, .top = 500, .right = 4500, .bottom = 4000}},
    {"gray_150", {.mode = Mode::gray, .resolution = 150, .left = 500, .right = 7000, .bottom = 6000}},
    {"gray_600_area",
     {.mode = Mode::gray, .resolution = 600, .left = 2000, .top = 2500, .right = 3000, .bottom = 3700}},
    {"lineart_200", {.mode = Mode::lineart, .resolution = 200, .right = 4100, .bottom = 5000}},
    {"lineart_75_area",
     {.mode = Mode::lineart, .resolution = 75, .left = 333, .top = 777, .right = 5555, .bottom = 6666}},
    {"colour16_100_area",
     {.bits = 16, .resolution = 100, .left = 1000, .top = 1000, .right = 5000, .bottom = 5000}},
    {"gray16_75", {.mode = Mode::gray, .bits = 16, .resolution = 75}},
};

// One LAN: the list (by broadcast and by name), the options, and every image
// against the scan program's.
TEST_F(SaneBackend, ListsTheShareAndScansWhatTheScanProgramScans) {
  serve();
  std::string out;
  configure(*desk_, "");  // no talvik.conf: discovery on the default ports
  EXPECT_EQ(scanimage(*desk_, {"-L"}, &out), 0) << out;
  EXPECT_NE(out.find("device `talvik:SCANHOST' is a Talvik VirtualFlatbed 1200 flatbed scanner"),
            std::string::npos)
      << out;
  configure(*desk_, direct("discovery-ms = 20000\n"));
  const auto listed_at = std::chrono::steady_clock::now();
  EXPECT_EQ(scanimage(*desk_, {"-L"}, &out), 0) << out;
  EXPECT_NE(out.find("device `talvik:SCANHOST' is a Talvik VirtualFlatbed 1200"), std::string::npos) << out;
  // Without discovery the search ends when the named server answered.
  EXPECT_LT(std::chrono::steady_clock::now() - listed_at, 10s);

  EXPECT_EQ(scanimage(*desk_, {"-d", "talvik:SCANHOST", "-A"}, &out), 0) << out;
  for (const char* option :
       {"--mode Color|Gray|Lineart [Color]", "--depth 8|16bit [8]",
        "--resolution 50..1200dpi (in steps of 1) [300]", "--source Flatbed|ADF [Flatbed]",
        "-l 0..215.9mm [0]", "-t 0..296.926mm [0]", "-x 0..215.9mm [215.9]", "-y 0..296.926mm [296.926]",
        "--preview[=(yes|no)] [no]"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option << " in\n" << out;
  }

  make_desk(*desk_, "SCANHOST");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path sane_file = desk_->dir() / (std::string("sane-") + c.name + ".pnm");
    std::vector<std::string> args = scanimage_args(c.wanted);
    args.insert(args.end(), {"-o", sane_file.string()});
    ASSERT_EQ(scanimage(*desk_, args, &out), 0) << out;
    const fs::path scan_file = desk_->dir() / (std::string("scan-") + c.name + ".png");
    std::vector<std::string> scan_args = spec_args(c.wanted);
    scan_args.insert(scan_args.end(), {"-o", scan_file.string()});
    const ScanResult scan = run_scan(*desk_, scan_args);
    ASSERT_EQ(scan.status, lan::exited(0)) << scan.errors;
    const auto through_sane = read_scanimage_pnm(sane_file);
    const auto through_scan = read_png(scan_file);
    ASSERT_TRUE(through_sane && through_scan);
    EXPECT_EQ(compare(*through_sane, *through_scan), "");
    EXPECT_EQ(compare(*through_sane, expected_image(c.wanted)), "");
  }
}

TEST_F(SaneBackend, PasswordAndAScannerHeldElsewhere) {
  serve("s3cret");
  const ScanSpec small{.resolution = 50, .right = 2000, .bottom = 2000};
  std::vector<std::string> args = scanimage_args(small);
  args.insert(args.end(), {"-o", (desk_->dir() / "small.pnm").string()});
  std::string out;
  configure(*desk_, direct("password = wrong\n"));
  EXPECT_NE(scanimage(*desk_, args, &out), 0);
  EXPECT_NE(out.find("Access to resource has been denied"), std::string::npos) << out;
  // The server's own password line wins over the global one.
  configure(*desk_, direct("password = wrong\npassword scanhost = s3cret\n"));
  EXPECT_EQ(scanimage(*desk_, args, &out), 0) << out;

  lan::Pc& other = lan_->add_pc("DESK2");
  make_desk(other, "SCANHOST", "s3cret");
  fs::copy_file(HOLD_SCANNER_PROGRAM, other.app_dir() / "Scan" / "hold_scanner");
  lan::Process holder = other.start("Scan/hold_scanner");
  ASSERT_TRUE(holder.wait_for_output("holding", 30s)) << holder.error_output();
  EXPECT_NE(scanimage(*desk_, args, &out), 0);
  EXPECT_NE(out.find("Device busy"), std::string::npos) << out;
  // The debug output names who holds it.
  EXPECT_NE(out.find("used by DESK2 (PC " + other.address() + ")"), std::string::npos) << out;

  holder.kill();
  EXPECT_TRUE(lan::wait_until([&] { return scanimage(*desk_, args, &out) == 0; }, 20s, 200ms)) << out;
}

// scanimage stopped by SIGINT in the middle of an A4 page: the server is free
// within a second, and another PC scans right after.
TEST_F(SaneBackend, InterruptedScanimageFreesTheServer) {
  serve();
  configure(*desk_, direct());
  const fs::path fifo = desk_->dir() / "image.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The page goes into a pipe read slowly, so the scan is still running.
  lan::Process scan =
      desk_->start("/bin/sh",
                   {"-c", std::string("exec ") + kScanimage +
                              " -d talvik:SCANHOST --format=pnm --resolution 600 > " + fifo.string()},
                   sane_env(*desk_));
  std::vector<char> buffer(1 << 16);
  size_t taken = 0;
  auto read_some = [&](lan::Millis timeout) {
    pollfd p{reader, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return -1L;
    return static_cast<long>(::read(reader, buffer.data(), buffer.size()));
  };
  while (taken < (4u << 20)) {
    const long got = read_some(20s);
    ASSERT_GT(got, 0) << scan.error_output();
    taken += static_cast<size_t>(got);
  }
  ASSERT_TRUE(server_->wait_for_error_output("scan started", 5s));
  ASSERT_TRUE(scan.signal(SIGINT));
  // The backend sends EndScan at once; scanimage then closes the device,
  // which may cut the connection first: either way the scanner is free.
  EXPECT_TRUE(lan::wait_until(
      [&] {
        const std::string log = server_->error_output();
        return log.find("scan ended by the client") != std::string::npos ||
               log.find("scanner released by DESK1") != std::string::npos;
      },
      1s))
      << server_->error_output() << scan.error_output();
  // scanimage ends by itself once it may write what it holds.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline && read_some(1s) != 0) {
  }
  ::close(reader);
  const auto status = scan.wait(10s);
  ASSERT_TRUE(status) << scan.error_output();
  EXPECT_EQ(status->signal, 0) << scan.error_output();

  lan::Pc& other = lan_->add_pc("DESK2");
  configure(other, direct());
  std::string out;
  const ScanSpec small{.resolution = 50, .right = 2000, .bottom = 2000};
  std::vector<std::string> args = scanimage_args(small);
  args.insert(args.end(), {"-o", (other.dir() / "next.pnm").string()});
  EXPECT_EQ(scanimage(other, args, &out), 0) << out;
}

TEST_F(SaneBackend, FrontEndsOfOurOwn) {
  serve();
  configure(*desk_, direct());
  for (std::vector<std::string> args : {std::vector<std::string>{"cycles", "SCANHOST", "3"},
                                        std::vector<std::string>{"nonblocking", "SCANHOST"}}) {
    SCOPED_TRACE(args[0]);
    lan::Process frontend = desk_->start(FRONTEND_PROGRAM, args, sane_env(*desk_));
    const auto status = frontend.wait(120s);
    ASSERT_TRUE(status) << frontend.error_output();
    EXPECT_EQ(*status, lan::exited(0)) << frontend.output() << frontend.error_output();
    EXPECT_NE(frontend.output().find("ok " + args[0]), std::string::npos) << frontend.error_output();
  }
  // The cancelled scan was ended on the server, not by a closed connection.
  EXPECT_NE(server_->error_output().find("scan ended by the client"), std::string::npos)
      << server_->error_output();
}

// An application that keeps the device open answers the server's idle
// warnings "keep", as the client library does with nobody to ask: the
// scanner stays its own past the time to answer.
TEST_F(SaneBackend, SlowIdleWarningIsAnsweredKeep) {
  host_->write_ini("Orvella.ini", "MonitorIdleLocker", "IdleTime", 1);
  host_->write_ini("Orvella.ini", "MonitorIdleLocker", "ConfirmTime", 1);
  serve();
  configure(*desk_, direct());
  lan::Process frontend = desk_->start(FRONTEND_PROGRAM, {"hold", "SCANHOST", "200"}, sane_env(*desk_));
  ASSERT_TRUE(frontend.wait_for_output("holding", 20s)) << frontend.error_output();
  ASSERT_TRUE(server_->wait_for_error_output("idle warning", 80s)) << server_->error_output();
  // Unanswered, the scanner would be free a minute after the warning; kept,
  // the idle time starts again and the next warning comes.
  ASSERT_TRUE(lan::wait_until(
      [&] {
        const std::string log = server_->error_output();
        return log.find("idle warning", log.find("idle warning") + 1) != std::string::npos;
      },
      80s, 500ms))
      << server_->error_output();
  EXPECT_EQ(server_->error_output().find("scanner released by DESK1"), std::string::npos)
      << server_->error_output();
  lan::Pc& other = lan_->add_pc("DESK2");
  configure(other, direct());
  std::string out;
  EXPECT_NE(scanimage(other,
                      {"-d", "talvik:SCANHOST", "--resolution", "50", "-o", (other.dir() / "x.pnm").string()},
                      &out),
            0);
  EXPECT_NE(out.find("Device busy"), std::string::npos) << out;
}

}  // namespace
}  // namespace scan_test
