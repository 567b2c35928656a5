// Local boundaries on the simulated LAN. The sharing server runs as a service
// user that owns the application folder, people of the group that owns it run
// the utility and scan, and an outsider (nobody) tries to reach the programs'
// windows, to take their names before they start and to receive what is meant
// for them. Needs root (the LAN and setpriv).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tests/lan/lan.h"
#include "tests/scan/scan_fixture.h"

namespace {

using namespace talvik::lan;

// The service uid 60000 and group 60100 match the --reuid/--regid of kAsService and the --groups
// of the two members. Because of that, Alice and Bob get group rights on the handed-over folder.
// The outsider, uid 65534 with cleared groups, gets only the rights granted to others, and the
// servers log it as "nobody (uid 65534)".
constexpr uid_t kService = 60000;
constexpr gid_t kGroup = 60100;
// Each vector is a setpriv option prefix. The trailing "--" ends setpriv's options, so the program
// and its arguments are never parsed as options.
const std::vector<std::string> kAsService = {"--reuid=60000", "--regid=60100", "--clear-groups", "--"};
const std::vector<std::string> kAsAlice = {"--reuid=60001", "--regid=60001", "--groups=60100", "--"};
const std::vector<std::string> kAsBob = {"--reuid=60002", "--regid=60002", "--groups=60100", "--"};
const std::vector<std::string> kAsOutsider = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};

constexpr const char* kServerTitle = "Talvik Orvella Server";
// Message id the server answers with a sharing re-read, as the "sharing settings re-read" log
// lines checked below show.
constexpr const char* kRereadSharing = "1104";

// A relative program is taken under pc.app_dir(), for example "Hallbeck" becomes app_dir/Hallbeck;
// an absolute path such as INTRUDER is used as is.
Process start_as(Pc& pc, const std::vector<std::string>& user, const fs::path& program,
                 const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = user;
  argv.push_back(program.is_absolute() ? program.string() : (pc.app_dir() / program).string());
  argv.insert(argv.end(), args.begin(), args.end());
  return pc.start("/usr/bin/setpriv", argv, env);
}

// As installed: the application folder belongs to the service's user and the
// group of the people allowed to change sharing; the others may read it.
void install_for_service(SimulatedLan& lan, Pc& pc) {
  using fs::perms;
  // Adding execute for group and others on the LAN root and the PC folder lets non-root users
  // traverse down to the application folder beneath them.
  for (const fs::path& folder : {lan.root_dir(), pc.dir()})
    fs::permissions(folder, perms::group_exec | perms::others_exec | perms::others_read,
                    fs::perm_options::add);
  // Replace gives tmp every right plus the sticky bit, so any user may create files there (Bob's
  // bob.png) but not remove another user's files.
  fs::permissions(pc.dir() / "tmp", perms::all | perms::sticky_bit, fs::perm_options::replace);
  // lchown changes a symlink itself rather than its target. Permissions are skipped for symlinks
  // because fs::permissions would follow them. Directories get set_gid so files created inside
  // later inherit kGroup. Rights are added, not replaced, so existing execute bits survive.
  const auto hand_over = [](const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), kService, kGroup), 0) << path;
    if (fs::is_symlink(path)) return;
    const perms rights = fs::is_directory(path) ? perms::owner_all | perms::group_all | perms::set_gid |
                                                      perms::others_read | perms::others_exec
                                                : perms::owner_read | perms::owner_write | perms::group_read |
                                                      perms::group_write | perms::others_read;
    fs::permissions(path, rights, fs::perm_options::add);
  };
  hand_over(pc.app_dir());
  // First the application folder itself, then every entry below it.
  for (const auto& entry : fs::recursive_directory_iterator(pc.app_dir())) hand_over(entry.path());
  // The service binds ports 300 and 301 as its unit's capability allows.
  ASSERT_EQ(pc.run({"sh", "-c", "echo 0 > /proc/sys/net/ipv4/ip_unprivileged_port_start"}), 0);
}

void share_scanner(Pc& pc) {
  pc.write_ini("Orvella.ini", "ShareScanner", "Share", 1);
  pc.write_ini("Orvella.ini", "SSModel", "ScannerCount", 1);
  pc.write_ini("Orvella.ini", "SSModel", "Model0", scan_test::kModelIdentifier);
}

// The intruder prints "holding" only after every bind and listen has succeeded. Waiting for that
// line guarantees the names are taken before the guarded program starts. The Process is returned
// so the caller decides when to kill it.
Process hold_names(Pc& pc, const std::vector<std::string>& names) {
  std::vector<std::string> args = {"hold"};
  args.insert(args.end(), names.begin(), names.end());
  Process intruder = start_as(pc, kAsOutsider, INTRUDER, args);
  EXPECT_TRUE(intruder.wait_for_output("holding", 10s)) << intruder.error_output();
  return intruder;
}

// Returns the intruder's stdout, one of "delivered\n", "refused\n" or "no window\n". A timeout is
// only recorded as a failed expectation, and whatever output exists is still returned.
std::string post_as(Pc& pc, const std::vector<std::string>& user, const std::string& title, const char* id) {
  Process poster = start_as(pc, user, INTRUDER, {"post", title, id});
  EXPECT_TRUE(poster.wait(20s)) << poster.error_output();
  return poster.output();
}

class LocalBoundaries : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body as well.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the simulated LAN and setpriv";
    if (!scan_test::server_built() || !fs::exists("/usr/bin/setpriv"))
      GTEST_SKIP() << "needs the sharing server and setpriv";
  }

  // The server as the service's user, started while the outsider holds its names.
  Process start_service(SimulatedLan& lan, Pc& pc) {
    share_scanner(pc);
    install_for_service(lan, pc);
    // QT_QPA_PLATFORM=offscreen lets the Qt program run with no display.
    Process server = start_as(pc, kAsService, "Hallbeck", {}, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_TRUE(server.wait_for_error_output("serving on TCP port", 20s)) << server.error_output();
    return server;
  }
};

TEST_F(LocalBoundaries, OutsiderNeitherStopsNorReachesTheServiceAndItsClients) {
  SimulatedLan lan;
  Pc& host = lan.add_pc("SCANHOST");
  Pc& desk = lan.add_pc("DESK");
  // The outsider binds the server's run-once events and its window name before the server exists.
  // The server must still start and report who holds them, as the next expectation checks.
  Process squatter =
      hold_names(host, {"event/TalvikHallbeckRunFirstEvent", "event/TalvikScannerManagerIsRunning",
                        std::string("window/") + kServerTitle});
  Process server = start_service(lan, host);
  EXPECT_NE(server.error_output().find("held by nobody (uid 65534), a user"), std::string::npos)
      << server.error_output();

  // A member's sharing re-read reaches the server, not the title's squatter.
  EXPECT_EQ(post_as(host, kAsAlice, kServerTitle, kRereadSharing), "delivered\n");
  EXPECT_TRUE(server.wait_for_error_output("sharing settings re-read", 5s)) << server.error_output();
  // The squatter's output is still exactly "holding\n", with no "received" line, so Alice's post
  // never reached it.
  EXPECT_EQ(squatter.output(), "holding\n");
  // The outsider's own is refused and logged with its uid (gone, its squatter
  // no longer answers in the server's place for it).
  squatter.kill();
  // The outsider's post must come back "refused", and the server's log must name it by uid.
  EXPECT_EQ(post_as(host, kAsOutsider, kServerTitle, kRereadSharing), "refused\n");
  EXPECT_TRUE(server.wait_for_error_output("from nobody (uid 65534): not allowed on this PC", 5s))
      << server.error_output();

  // On the desk the outsider holds the library's names first: the scan still works.
  scan_test::make_desk(desk, "SCANHOST");
  // Same squatting on the desk against the client library's names. The scan must still exit 0, its
  // errors must name the holder, and the squatter must receive nothing.
  Process desk_squatter =
      hold_names(desk, {"event/TalvikTCPScannerManagerIsRunning", "event/TalvikPictrelDSOneTimeEvent",
                        "window/Talvik TCP Scanner Manager"});
  const auto scan =
      scan_test::run_scan(desk, {"--resolution", "50", "-o", (desk.dir() / "scan.png").string()});
  EXPECT_EQ(scan.status, exited(0)) << scan.errors;
  EXPECT_NE(scan.errors.find("held by nobody (uid 65534), a user"), std::string::npos) << scan.errors;
  EXPECT_EQ(desk_squatter.output(), "holding\n");
}

TEST_F(LocalBoundaries, OutsiderCannotEndTheRelayNorTakeItsMessages) {
  SimulatedLan lan;
  Pc& pc = lan.add_pc("DESK");
  install_for_service(lan, pc);
  // The squatter holds the relay's names only while the relay starts and is killed once the relay
  // reports "running".
  Process squatter = hold_names(pc, {"event/TalvikDunmereIsRunning", "window/Dunmere"});
  Process relay = pc.start("Dunmere", {}, {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_TRUE(relay.wait_for_error_output("running", 20s)) << relay.error_output();
  squatter.kill();

  Process refused = start_as(pc, kAsOutsider, "tools/dunmere-handoff", {"--quit"});
  // The test expects exit status 4 for the refused quit, and the relay must log the refusal and
  // stay up.
  EXPECT_EQ(refused.wait(20s), exited(4)) << refused.output() << refused.error_output();
  EXPECT_TRUE(relay.wait_for_error_output("from nobody (uid 65534): not allowed on this PC", 5s))
      << relay.error_output();
  EXPECT_TRUE(relay.running());

  // Its own user ends it, past the title the outsider has taken meanwhile.
  Process second_squatter = hold_names(pc, {"window/Dunmere"});
  // pc.start runs without setpriv, so the quit comes from the same user that started the relay,
  // and it must end the relay with status 0.
  Process quit = pc.start("tools/dunmere-handoff", {"--quit"});
  EXPECT_EQ(quit.wait(20s), exited(0)) << quit.error_output();
  EXPECT_EQ(relay.wait(10s), exited(0));
  EXPECT_EQ(second_squatter.output(), "holding\n");
}

TEST_F(LocalBoundaries, SecondUserOnAPcIsToldTheFirstScansThenScans) {
  SimulatedLan lan;
  Pc& host = lan.add_pc("SCANHOST");
  Pc& desk = lan.add_pc("DESK");
  Process server = scan_test::start_scanner_host(host);
  scan_test::make_desk(desk, "SCANHOST");
  // Copied before install_for_service, so hand_over's walk gives the helper the service's owner
  // and group like the rest of the application folder.
  fs::copy_file(HOLD_SCANNER_PROGRAM, desk.app_dir() / "Scan" / "hold_scanner");
  install_for_service(lan, desk);

  Process alice = start_as(desk, kAsAlice, "Scan/hold_scanner");
  ASSERT_TRUE(alice.wait_for_output("holding", 30s)) << alice.error_output();
  const std::vector<std::string> args = {"--resolution", "50", "-o",
                                         (desk.dir() / "tmp" / "bob.png").string()};
  Process busy = start_as(desk, kAsBob, "Scan/scan", args);
  // Bob's scan must fail with status 9 while Alice holds the scanner, and its error must name her
  // as uid 60001.
  EXPECT_EQ(busy.wait(60s), exited(9));
  EXPECT_NE(busy.error_output().find("The scanner is currently being used by uid 60001."), std::string::npos)
      << busy.error_output();

  alice.kill();
  // Once Alice's holder is killed, the same arguments must scan and write bob.png.
  Process scan = start_as(desk, kAsBob, "Scan/scan", args);
  EXPECT_EQ(scan.wait(120s), exited(0)) << scan.error_output();
  EXPECT_TRUE(fs::exists(desk.dir() / "tmp" / "bob.png"));
}

#ifdef LAN_AGENT
// Built only when LAN_AGENT names the agent program.
TEST_F(LocalBoundaries, SharingChangesReachTheServiceFromMembersOnly) {
  SimulatedLan lan;
  Pc& host = lan.add_pc("SCANHOST");
  Process server = start_service(lan, host);
  const fs::path messages = host.dir() / "tmp" / "messages.log";
  const fs::path no_answers = host.dir() / "tmp" / "no-answers";
  // Each file is created empty and given read and write for owner, group and others with no
  // execute, so agents running as Alice and as the outsider can both use them.
  for (const fs::path& file : {messages, no_answers}) {
    std::ofstream(file).flush();
    fs::permissions(
        file, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
  }
  const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                        "TALVIK_MESSAGE_SCRIPT=" + no_answers.string(),
                                        "TALVIK_MESSAGE_LOG=" + messages.string()};

  Process member = start_as(host, kAsAlice, LAN_AGENT, {"share", "off"}, env);
  EXPECT_EQ(member.wait(60s), exited(0)) << member.output() << member.error_output();
  EXPECT_TRUE(server.wait_for_error_output("sharing settings re-read: not shared", 5s))
      << server.error_output();

  // The outsider's exit status is not checked. Its refusal is checked in the server's log and in
  // the message log.
  Process outsider = start_as(host, kAsOutsider, LAN_AGENT, {"share", "on"}, env);
  EXPECT_TRUE(outsider.wait(60s)) << outsider.error_output();
  EXPECT_TRUE(server.wait_for_error_output("from nobody (uid 65534): not allowed on this PC", 5s))
      << server.error_output();
  EXPECT_NE(read_text(messages).find("The sharing server of this PC refused the change"), std::string::npos)
      << read_text(messages) << outsider.error_output();
}
#endif

}  // namespace
