// The load modes of robust_load: query load, checked line scan, discovery
// rate and relay senders.
#include "load_modes.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "chart_lines.h"
#include "common/protocol/payloads.h"
#include "common/protocol/records.h"
#include "common/protocol/relay.h"
#include "common/scanner_manager/size_rules.h"
#include "wire_client.h"

namespace talvik::robust {

using protocol::Bytes;
using protocol::Command;
using Clock = std::chrono::steady_clock;

namespace {

// An answer that does not come in this long counts as lost (the server may
// stall up to its 10-second send time-out behind a peer that does not read).
constexpr int kAnswerTimeoutMs = 60000;
// The virtual scanner's default device (VirtualScanner.ini, [Device0]).
constexpr double kGoTimeoutSeconds = 120;
// Used when the arguments give no device, model or firmware; the same device number also feeds
// device_code below.
constexpr long kDefaultDevice = 0x1A5;
constexpr const char* kDefaultModel = "VirtualFlatbed 1200";
constexpr long kDefaultFirmware = 0x0102;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The exact bytes the server must send for QueryScanner. check() compares them byte for byte, so
// every field, including the status 0, must match.
Bytes expected_identity(const Args& args) {
  protocol::ScannerIdentity identity;
  identity.slot = 0;
  identity.device_id = static_cast<uint16_t>(args.number("device", kDefaultDevice));
  identity.model_name = args.text("model", kDefaultModel);
  identity.firmware_version = static_cast<uint16_t>(args.number("firmware", kDefaultFirmware));
  identity.device_code =
      scanner_manager::device_code(static_cast<int32_t>(args.number("device", kDefaultDevice)));
  identity.status = 0;
  return protocol::encode_scanner_identity(identity);
}

// The usage record while the slot is free, or held by `address`/`name`.
Bytes expected_usage(const std::string& address, const std::string& name, const std::string& password) {
  // in_use is 1 whenever an address is given. The free record therefore has an empty address and
  // name, and both records carry the same password.
  protocol::UsageRecord record;
  record.set_in_use(address.empty() ? 0 : 1);
  record.set_user_address(address);
  record.set_user_name(name);
  record.set_password(password);
  return record.to_vector();
}

// One connection of the query load: asks identity, usage, properties in turn.
struct QueryConnection {
  WireClient wire;
  // Index into kQuestions and kAnswers; it cycles 0, 1, 2 with each answer.
  int step = 0;
  Clock::time_point asked;
};

// Parallel arrays: the answer at index i is the one expected for the question at index i.
constexpr Command kQuestions[] = {Command::QueryScanner, Command::QueryUsage, Command::QueryProperties};
constexpr Command kAnswers[] = {Command::ScannerIdentity, Command::UsageInfo, Command::PropertiesInfo};

struct QueryFigures {
  long requests = 0, answers = 0, identity = 0, usage_free = 0, usage_held = 0, props = 0;
  long props_scanning = 0, mismatches = 0, lost = 0;
};

// Offsets of the properties record that come from the block the scan start
// shares: while a scan runs they show that scan (u16 at 22, 24, 30, u32 at
// 32 pixels per line and 36 lines).
bool differs_only_in_scan_fields(const Bytes& idle, const Bytes& now) {
  // Records of different length never match. Bytes 22 to 25 and 30 to 39 may differ. A difference
  // at byte 23 is accepted, one at byte 26 is not.
  if (idle.size() != now.size()) return false;
  for (size_t i = 0; i < idle.size(); ++i) {
    const bool scan_field = (i >= 22 && i < 26) || (i >= 30 && i < 40);
    if (!scan_field && idle[i] != now[i]) return false;
  }
  return true;
}

class QueryLoad {
 public:
  // All expected payloads are built once; per answer only byte comparisons remain.
  explicit QueryLoad(const Args& args)
      : identity_(expected_identity(args)),
        free_(expected_usage("", "", args.text("password"))),
        held_(expected_usage(args.text("holder"), args.text("holder_name"), args.text("password"))),
        scan_pixels_(static_cast<uint32_t>(args.number("scan_pixels"))),
        scan_lines_(static_cast<uint32_t>(args.number("scan_lines"))) {}

  // Opens the connections one at a time and stops at the first failure; the ones already opened
  // stay in connections_.
  bool connect(const std::string& address, uint16_t port, long count) {
    for (long i = 0; i < count; ++i) {
      QueryConnection c;
      if (!c.wire.connect(address, port, kAnswerTimeoutMs)) return false;
      connections_.push_back(std::move(c));
    }
    return true;
  }

  // Each connection gets one question to start. After `seconds`, answers are still checked but no
  // new questions go out, so the loop drains to zero outstanding. A poll time-out ends it early,
  // and whatever is still outstanding counts as lost.
  void run(double seconds) {
    const auto start = Clock::now();
    for (auto& c : connections_) ask(c);
    while (outstanding_ > 0) {
      const bool more = seconds_since(start) < seconds;
      if (!turn(more)) break;
    }
    figures_.lost += outstanding_;
  }

  const QueryFigures& figures() const { return figures_; }
  const Bytes& first_props() const { return props_; }

 private:
  void ask(QueryConnection& c) {
    ++figures_.requests;
    ++outstanding_;
    c.asked = Clock::now();
    // A failed send undoes the count and counts as lost. That connection is never asked again,
    // because new questions follow only answers.
    if (!c.wire.send(kQuestions[c.step], protocol::encode_query())) --outstanding_, ++figures_.lost;
  }

  // One poll over every connection; false when nothing came for too long.
  bool turn(bool ask_again) {
    std::vector<pollfd> fds;
    // Rebuilt each turn in the order of connections_, so fds[i] belongs to connections_[i].
    for (auto& c : connections_) fds.push_back({c.wire.fd(), POLLIN, 0});
    // A time-out or a poll error ends run().
    if (::poll(fds.data(), fds.size(), kAnswerTimeoutMs) <= 0) return false;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      QueryConnection& c = connections_[i];
      c.wire.pump();
      // Several complete packets may come from one read; each answers the question of the current
      // step, in turn.
      while (auto packet = c.wire.next()) {
        --outstanding_;
        check(c, *packet);
        // The step advances even after a mismatch, so the next question keeps to the cycle.
        c.step = (c.step + 1) % 3;
        if (ask_again) ask(c);
      }
    }
    return true;
  }

  void check(QueryConnection& c, const protocol::Packet& packet) {
    ++figures_.answers;
    bool good = packet.is(kAnswers[c.step]);
    if (good && c.step == 0) {
      good = packet.payload == identity_;
      figures_.identity += good;
    } else if (good && c.step == 1) {
      // Usage must equal either the free record or the held record exactly; anything else is a
      // mismatch.
      const bool free = packet.payload == free_, held = packet.payload == held_;
      good = free || held;
      figures_.usage_free += free;
      figures_.usage_held += held;
    } else if (good) {
      // The first properties answer becomes the reference that later answers are held against.
      if (props_.empty()) props_ = packet.payload;
      // The scanning check runs only when the answer differs from the reference.
      const bool idle = packet.payload == props_, scanning = !idle && scanning_props(packet.payload);
      good = idle || scanning;
      figures_.props += idle;
      figures_.props_scanning += scanning;
    }
    // Every mismatch is counted, but only the first five are printed, while the counter is still 0
    // to 4.
    if (!good && figures_.mismatches++ < 5) {
      std::fprintf(stderr, "mismatch: step %d command %u payload %s\n", c.step, packet.command(),
                   hex(packet.payload).c_str());
      if (c.step == 2) std::fprintf(stderr, "first properties: %s\n", hex(props_).c_str());
    }
  }

  // Counts as a scan's properties only if it parses, differs from the reference only in the scan
  // fields, and reports the scan size from the arguments. For example, scan_pixels=4960 and
  // scan_lines=7015 require exactly those two values.
  bool scanning_props(const Bytes& payload) const {
    const auto record = protocol::PropertiesRecord::from_bytes(payload);
    return record && differs_only_in_scan_fields(props_, payload) &&
           record->max_pixels_per_line() == scan_pixels_ && record->max_lines() == scan_lines_;
  }

  Bytes identity_, free_, held_, props_;
  uint32_t scan_pixels_, scan_lines_;
  std::vector<QueryConnection> connections_;
  long outstanding_ = 0;
  QueryFigures figures_;
};

}  // namespace

int run_query_load(const Args& args) {
  QueryLoad load(args);
  const auto start = Clock::now();
  const long count = args.number("conns", 10);
  if (!load.connect(args.text("to"), static_cast<uint16_t>(args.number("port", 300)), count)) {
    std::printf("query connect failed\n");
    return 1;
  }
  // Flushed so that a process watching the output sees "connected" before the load waits for the
  // go file.
  std::printf("connected %ld in %.1f s\n", count, seconds_since(start));
  std::fflush(stdout);
  // All generators start their loops together once the test says so.
  const std::string go = args.text("go");
  // With no go= the wait is skipped. If the file never appears, the load starts anyway after
  // kGoTimeoutSeconds.
  while (!go.empty() && !std::filesystem::exists(go) && seconds_since(start) < kGoTimeoutSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  load.run(static_cast<double>(args.number("seconds", 5)));
  const auto& f = load.figures();
  // The printed res, width, length and feeder come from the reference properties; they are all 0
  // if none arrived or it does not parse.
  const auto props = protocol::PropertiesRecord::from_bytes(load.first_props());
  std::printf(
      "query connections=%ld requests=%ld answers=%ld identity=%ld usage_free=%ld usage_held=%ld props=%ld "
      "props_scanning=%ld mismatches=%ld lost=%ld res=%u width=%u length=%u feeder=%u\n",
      count, f.requests, f.answers, f.identity, f.usage_free, f.usage_held, f.props, f.props_scanning,
      f.mismatches, f.lost, props ? props->optical_resolution() : 0, props ? props->max_width() : 0,
      props ? props->max_length() : 0, props ? props->has_feeder() : 0);
  return 0;
}

namespace {

struct ScanFigures {
  uint32_t lines = 0, blocks = 0, mismatches = 0, crc = 0;
  uint64_t bytes = 0;
  // -1 means no line has mismatched yet.
  long first_bad_line = -1;
};

protocol::ScanSettings colour_settings(const Args& args) {
  protocol::ScanSettings s;
  s.resolution = static_cast<uint32_t>(args.number("res", 600));
  s.bits_per_channel = 8;
  s.image_type = 1;  // three-channel colour
  s.file_mode = static_cast<uint16_t>(args.number("option", 0));
  s.mode_value = 1;
  s.left = static_cast<uint32_t>(args.number("left", 0));
  s.top = static_cast<uint32_t>(args.number("top", 0));
  s.right = static_cast<uint32_t>(args.number("right", 8268));     // A4 width
  s.bottom = static_cast<uint32_t>(args.number("bottom", 11693));  // A4 length
  s.computer_name = args.text("name");
  return s;
}

// Logged in only on LoginAccepted. Otherwise the refusal code is printed, or -1 when nothing came.
bool login(WireClient& wire, const Args& args) {
  protocol::Login request{0, args.text("login"), args.text("name")};
  wire.send(Command::Login, protocol::encode_login(request));
  const auto answer = wire.receive(kAnswerTimeoutMs);
  if (answer && answer->is(Command::LoginAccepted)) return true;
  std::printf("scan login refused %d\n", answer ? *protocol::decode_error_code(answer->payload) : -1);
  return false;
}

// In state 3 the server answers requests of the idle state with Reject.
long probe_scanning_state(WireClient& wire) {
  // Both requests go out before either answer is read. The result counts the Rejects among the two
  // answers, from 0 to 2.
  long rejects = 0;
  wire.send(Command::QueryUsage, protocol::encode_query());
  wire.send(Command::Login, protocol::encode_login({0, "", "INTRUDER"}));
  for (int i = 0; i < 2; ++i) {
    const auto answer = wire.receive(kAnswerTimeoutMs);
    rejects += answer && answer->is(Command::Reject);
  }
  return rejects;
}

// Reads the image in blocks of `per_read` lines and checks every line.
bool read_checked(WireClient& wire, const Args& args, const protocol::ScanStarted& geometry, ScanFigures& f) {
  // The chart is built from the same settings as the scan request, so each rendered line is what
  // the server should send for that line.
  const auto s = colour_settings(args);
  const ChartLines chart(s.resolution, s.left, s.top, geometry.pixels_per_line);
  const auto per_read = static_cast<uint16_t>(args.number("lines", 200));
  const long pause_ms = args.number("pause_ms", 0);
  std::vector<uint8_t> expected;
  while (f.lines < geometry.lines) {
    // pause_ms slows the reader, so the server must hold its data while the client lags.
    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    wire.send(Command::ReadLines, protocol::encode_read_lines(per_read));
    const auto answer = wire.receive(kAnswerTimeoutMs);
    const auto block = answer && answer->is(Command::ImageBlock)
                           ? protocol::decode_image_block(answer->payload)
                           : std::nullopt;
    // A block of another width, or one with no lines, stops the read. Without the zero check the
    // loop could send ReadLines forever.
    if (!block || block->header.bytes_per_line != chart.bytes_per_line() || block->header.lines == 0) {
      std::printf("scan block %u failed: %s\n", f.blocks,
                  answer ? protocol::command_name(answer->command()) : "none");
      return false;
    }
    ++f.blocks;
    // f.lines counts across blocks, so it is the absolute line number that render() and
    // first_bad_line use.
    for (uint32_t k = 0; k < block->header.lines; ++k, ++f.lines) {
      const auto line = block->data.subspan(size_t{k} * chart.bytes_per_line(), chart.bytes_per_line());
      chart.render(f.lines, expected);
      if (!std::equal(line.begin(), line.end(), expected.begin())) {
        if (f.first_bad_line < 0) f.first_bad_line = f.lines;
        ++f.mismatches;
      }
      // The CRC is chained over all lines in order; equal CRCs mean identical images.
      f.crc = crc32(line.data(), line.size(), f.crc);
      f.bytes += line.size();
    }
  }
  return true;
}

// BeginScan, repeated while the scanner is busy with someone else's scan
// for at most `retry_ms`.
std::optional<protocol::Packet> begin_scan(WireClient& wire, const Bytes& request, long retry_ms) {
  // Only a ScanError with ScannerBusy is retried, every 100 ms until retry_ms has passed. Any
  // other answer, or none, returns at once, and retry_ms=0 means a single attempt.
  const auto give_up = Clock::now() + std::chrono::milliseconds(retry_ms);
  for (;;) {
    wire.send(Command::BeginScan, request);
    auto answer = wire.receive(kAnswerTimeoutMs);
    const bool busy = answer && answer->is(Command::ScanError) &&
                      protocol::decode_error_code(answer->payload) ==
                          static_cast<uint16_t>(protocol::ServiceErrorCode::ScannerBusy);
    if (!busy || Clock::now() >= give_up) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void report_usage(WireClient& wire) {
  wire.send(Command::QueryUsage, protocol::encode_query());
  const auto answer = wire.receive(kAnswerTimeoutMs);
  const auto record = answer ? protocol::UsageRecord::from_bytes(answer->payload) : std::nullopt;
  // void() lets the print and the return share one statement in a void function.
  if (!record) return void(std::printf("usage none\n"));
  std::printf("usage inuse=%u address=%s name=%s\n", record->in_use(), record->user_address().c_str(),
              record->user_name().c_str());
}

}  // namespace

int run_scan(const Args& args) {
  WireClient wire;
  if (!wire.connect(args.text("to"), static_cast<uint16_t>(args.number("port", 300)), kAnswerTimeoutMs)) {
    std::printf("scan connect failed\n");
    return 1;
  }
  // Logging in is optional. "held" is flushed so a watching process knows the slot is taken before
  // the scan.
  const bool logged_in = !args.text("login").empty();
  if (logged_in && !login(wire, args)) return 1;
  if (logged_in) std::printf("held\n"), std::fflush(stdout);
  // hold_ms keeps the slot held before the scan begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(args.number("hold_ms", 0)));
  // Timing starts here, so the reported seconds leave out the login and the hold.
  const auto start = Clock::now();
  const auto request = protocol::encode_begin_scan(colour_settings(args), 0, {});
  const auto answer = begin_scan(wire, *request, args.number("retry_ms", 0));
  const auto geometry = answer && answer->is(Command::ScanStarted)
                            ? protocol::decode_scan_started(answer->payload)
                            : std::nullopt;
  if (!geometry) {
    std::printf("scan not started: %s %s\n", answer ? protocol::command_name(answer->command()) : "none",
                answer ? hex(answer->payload).c_str() : "");
    return 1;
  }
  std::printf("started lines=%u\n", geometry->lines);
  std::fflush(stdout);
  // The probe runs while the scan is running, between ScanStarted and the first ReadLines.
  const long rejects = args.number("probe_state", 0) ? probe_scanning_state(wire) : 0;
  ScanFigures f;
  bool complete = read_checked(wire, args, *geometry, f);
  // Each further page repeats the same BeginScan on this connection. Its ScanStarted payload, line
  // count and CRC must equal the first page's. f.lines stays at one page while bytes add up: with
  // 3 pages of 7015 lines of 14880 bytes, lines=7015 and bytes=3*7015*14880.
  for (long page = 1; complete && page < args.number("pages", 1); ++page) {
    wire.send(Command::BeginScan, *request);
    const auto again = wire.receive(kAnswerTimeoutMs);
    complete = again && again->is(Command::ScanStarted) && again->payload == answer->payload;
    ScanFigures next;
    complete = complete && read_checked(wire, args, *geometry, next);
    f.blocks += next.blocks;
    f.bytes += next.bytes;
    f.mismatches += next.mismatches;
    if (f.first_bad_line < 0 && next.first_bad_line >= 0) f.first_bad_line = next.first_bad_line;
    complete = complete && next.crc == f.crc && next.lines == f.lines;
  }
  if (args.number("usage", 0)) report_usage(wire);
  // Release is sent without waiting for an answer; the connection closes when wire goes out of
  // scope.
  if (logged_in) wire.send(Command::Release, protocol::encode_release(0));
  std::printf(
      "scan complete=%d lines=%u expected_lines=%u bytes=%llu blocks=%u mismatches=%u first_bad=%ld crc=%08x "
      "rejects=%ld seconds=%.1f\n",
      complete, f.lines, geometry->lines, static_cast<unsigned long long>(f.bytes), f.blocks, f.mismatches,
      f.first_bad_line, f.crc, rejects, seconds_since(start));
  // Returns 0 even for an incomplete scan; the outcome is in complete=.
  return 0;
}

// Requests are paced at even intervals: rate 50 for 5 seconds gives 250 sends 20 ms apart. Replies
// are collected in the gaps between sends.
int run_discovery(const Args& args) {
  Datagram socket;
  const auto request = protocol::build_discovery_datagram(
      protocol::kScannerProtocolVersion, Command::DiscoveryRequest, {"", 0, args.text("name")});
  const double rate = static_cast<double>(args.number("rate", 50));
  const double seconds = static_cast<double>(args.number("seconds", 5));
  const auto server = args.text("server");
  const auto tcp = static_cast<uint16_t>(args.number("tcp", 300));
  long sent = 0, answered = 0, bad = 0;
  std::vector<uint8_t> buffer(2048);
  auto take_replies = [&](int timeout_ms) {
    // The first receive waits timeout_ms; later ones wait 0, so only what is already queued is
    // drained. The loop ends at the first negative return.
    for (long got; (got = socket.receive(buffer, timeout_ms)) >= 0; timeout_ms = 0) {
      const auto reply = protocol::parse_discovery_datagram(
          std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)), Command::DiscoveryReply,
          protocol::kScannerProtocolVersion);
      (reply && reply->name == server && reply->port == tcp ? answered : bad) += 1;
    }
  };
  const auto start = Clock::now();
  const auto period = std::chrono::duration<double>(1.0 / rate);
  for (; sent < static_cast<long>(rate * seconds); ++sent) {
    const auto due = start + std::chrono::duration_cast<Clock::duration>(period * sent);
    // The wait is computed anew each time and never negative: a negative
    // time-out would block in poll() until a reply that may never come.
    for (auto left = due - Clock::now(); left > Clock::duration::zero(); left = due - Clock::now()) {
      take_replies(static_cast<int>(
          std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count())));
    }
    socket.send_to(args.text("to"), static_cast<uint16_t>(args.number("port", 301)), request);
  }
  // Taken before the final wait, so the printed rate covers only the sending.
  const double elapsed = seconds_since(start);
  // Late replies are collected for up to 3 seconds, or until every request is answered.
  for (auto wait_until = Clock::now() + std::chrono::seconds(3);
       Clock::now() < wait_until && answered < sent;) {
    take_replies(100);
  }
  std::printf("discovery sent=%ld answered=%ld bad=%ld seconds=%.1f rate=%.1f\n", sent, answered, bad,
              elapsed, static_cast<double>(sent) / elapsed);
  return 0;
}

int run_relay_sender(const Args& args) {
  const long count = args.number("count", 100);
  const auto identity = protocol::build_relay_identity(args.text("name"));
  long sent = 0, failed = 0;
  // Each text uses its own connection, numbered from 1, sent as "prefix n". The identity and the
  // text go out in one write.
  for (long i = 1; i <= count; ++i) {
    WireClient wire;
    const auto text = protocol::build_relay_text(args.text("prefix") + " " + std::to_string(i));
    Bytes both(identity);
    both.insert(both.end(), text.begin(), text.end());
    // After the half-close the sender waits up to 10 s for the receiver to close. A text counts as
    // sent only if every step succeeds.
    const bool ok = wire.connect(args.text("to"), static_cast<uint16_t>(args.number("port", 302))) &&
                    wire.send_bytes(both) && ::shutdown(wire.fd(), SHUT_WR) == 0 && wire.wait_closed(10000);
    (ok ? sent : failed) += 1;
  }
  std::printf("relay sent=%ld failed=%ld\n", sent, failed);
  return 0;
}

}  // namespace talvik::robust
