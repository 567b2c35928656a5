// robust_load intrude: every request by which another PC might take a held
// scanner, each answered on one line ("login-wrong refused 6").
#include <cstdio>
#include <string>

#include "common/protocol/payloads.h"
#include "load_modes.h"
#include "wire_client.h"

namespace talvik::robust {

using protocol::Command;

namespace {

// Requests the server does not answer are followed by a usage query, so that
// an unexpected answer cannot hide behind a time-out.
constexpr int kAnswerTimeoutMs = 20000;

// Shows an answer as its command name; refusals and scan errors add their error code, or 0xFFFF
// when none can be decoded, and a usage answer that parses adds its holder fields. A missing
// answer prints "none".
std::string describe(const std::optional<protocol::Packet>& answer) {
  if (!answer) return "none";
  std::string text = protocol::command_name(answer->command());
  if (answer->is(Command::LoginRefused) || answer->is(Command::ScanError)) {
    text += " " + std::to_string(protocol::decode_error_code(answer->payload).value_or(0xFFFF));
  }
  if (const auto usage = answer->is(Command::UsageInfo) ? protocol::UsageRecord::from_bytes(answer->payload)
                                                        : std::nullopt) {
    text += " inuse=" + std::to_string(usage->in_use()) + " address=" + usage->user_address() +
            " name=" + usage->user_name();
  }
  return text;
}

// Runs the intruding requests over one connection and prints one line per step, so each step's
// answer lands on its own line.
class Intruder {
 public:
  explicit Intruder(const Args& args) : args_(args) {}
  bool connect() {
    return wire_.connect(args_.text("to"), static_cast<uint16_t>(args_.number("port", 300)),
                         kAnswerTimeoutMs);
  }
  // Used for requests the server answers: exactly one answer is read and printed, or "none" after
  // kAnswerTimeoutMs.
  void ask(const char* step, Command command, const protocol::Bytes& payload) {
    wire_.send(command, payload);
    std::printf("%s %s\n", step, describe(wire_.receive(kAnswerTimeoutMs)).c_str());
  }
  // A request without an answer: what comes before the usage answer is shown.
  void tell(const char* step, Command command, const protocol::Bytes& payload) {
    // The usage query goes out right behind the request, so anything sent in reply to the request
    // arrives first and is gathered in `seen`. The line ends at the usage answer, or at a
    // time-out, which prints "none" after whatever was seen.
    wire_.send(command, payload);
    wire_.send(Command::QueryUsage, protocol::encode_query());
    std::string seen;
    for (auto answer = wire_.receive(kAnswerTimeoutMs);; answer = wire_.receive(kAnswerTimeoutMs)) {
      if (!answer || answer->is(Command::UsageInfo)) {
        std::printf("%s %s| %s\n", step, seen.c_str(), describe(answer).c_str());
        return;
      }
      seen += describe(answer) + " ";
    }
  }
  protocol::Bytes login(const std::string& password, const std::string& name) const {
    return protocol::encode_login({0, password, name});
  }
  // A small fixed scan area, enough for the server to judge a BeginScan from a PC that does not
  // hold the scanner.
  protocol::Bytes begin() const {
    protocol::ScanSettings s;
    s.resolution = 100;
    s.bits_per_channel = 8;
    s.image_type = 1;
    s.mode_value = 1;
    s.right = 1000;
    s.bottom = 1000;
    s.computer_name = args_.text("name");
    return *protocol::encode_begin_scan(s, 0, {});
  }

 private:
  const Args& args_;
  WireClient wire_;
};

}  // namespace

int run_intruder(const Args& args) {
  Intruder in(args);
  // Prints the failure and returns 1 in one statement; no step runs without a connection.
  if (!in.connect()) return std::printf("intrude connect failed\n"), 1;
  const std::string name = args.text("name"), password = args.text("password");
  // With free=1 only one login is tried, then the usage record shows whether the slot was taken.
  if (args.number("free", 0)) {
    // A free scanner: only the password guards it.
    in.ask("login-server-name", Command::Login, in.login(password + "x", args.text("server_name")));
    in.tell("usage", Command::QueryUsage, protocol::encode_query());
    std::printf("intrude done\n");
    return 0;
  }
  // Tried in order: wrong password, right password, the holder's name, then the server's name with
  // a wrong password, then the holder's requests of a running session. Each answer shows whether
  // the scanner passed to this PC.
  in.ask("login-wrong", Command::Login, in.login(password + "x", name));
  in.ask("login-right", Command::Login, in.login(password, name));
  in.ask("login-holder-name", Command::Login, in.login(password, args.text("holder_name")));
  in.ask("login-server-name", Command::Login, in.login(password + "x", args.text("server_name")));
  in.ask("begin", Command::BeginScan, in.begin());
  // Release and the requests after it get no answer of their own, so tell() reveals any unexpected
  // one before the usage answer.
  in.tell("release", Command::Release, protocol::encode_release(0));
  in.tell("idle-answer-0", Command::IdleAnswer, protocol::encode_idle_answer(false));
  in.tell("reject", Command::Reject, {});
  in.tell("end", Command::EndScan, {});
  in.tell("read", Command::ReadLines, protocol::encode_read_lines(10));
  std::printf("intrude done\n");
  return 0;
}

}  // namespace talvik::robust
