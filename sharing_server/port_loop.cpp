/*
 * Handles the start-up choice of ports and the check behind the port dialog. run_port_loop opens
 * the discovery socket, then the listening socket. On failure it logs and shows a reason from
 * failure_text, with advice from port_fix, then asks for a new TCP port through ask_port. It
 * retries with that port and udp_port_for of it. close_both runs before each retry, so every
 * attempt starts from closed sockets. validate_port serves as the dialog's validator and is run
 * again on the returned text before conversion.
 */
#include "sharing_server/port_loop.h"

#include <cctype>

#include "common/log.h"
#include "common/socket.h"
#include "common/user_messages.h"
#include "sharing_server/server_strings.h"

namespace talvik::hallbeck {

namespace {

constexpr unsigned long kMaxPort = 65535;

std::string failure_text(int discovery, int listening, uint16_t tcp) {
  // Any discovery failure gives the generic text, whatever the listening result.
  if (discovery != 1) return strings().get(kStrNetworkFailed);
  if (listening == kSocketAddressInUse) return format(strings().get(kStrPortInUse).c_str(), tcp);
  if (listening == kSocketNoBuffers) return strings().get(kStrNoMemory);
  return strings().get(kStrNetworkFailed);
}

// What the log adds to the message: what to change.
std::string port_fix(int discovery, int listening, Ports ports) {
  const std::string other_ports =
      "or choose other ports in [Port] TCP and UDP of Orvella.ini (the same on every PC)";
  if (discovery != 1) {
    return "UDP port " + std::to_string(ports.udp) +
           " cannot be bound: stop the program that holds it (ss -ulpn), " + other_ports +
           "; ports below 1024 need root or cap_net_bind_service";
  }
  if (listening == kSocketAddressInUse) {
    return "Stop the program that holds TCP port " + std::to_string(ports.tcp) + " (ss -tlpn), " +
           other_ports;
  }
  return "TCP port " + std::to_string(ports.tcp) +
         " cannot be bound: ports below 1024 need root or "
         "cap_net_bind_service, " +
         other_ports;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // Searching again from at + to.size() skips the text just inserted, so a replacement that
  // contains `from` cannot loop.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::optional<uint16_t> ask_port(uint16_t shown) {
  TextQuestion question;
  question.caption = strings().get(kStrCaption);
  question.text = strings().get(kStrPortPrompt) + "\n" + strings().get(kStrPortLabel) + " " +
                  strings().get(kStrPortRange) + "\n" + strings().get(kStrPortNote);
  question.initial = std::to_string(shown);
  question.validate = validate_port;
  const auto answer = ask_text(question);
  // Checked again, so stoul only ever sees text that passed validation.
  if (!answer || !validate_port(*answer).empty()) return std::nullopt;
  return static_cast<uint16_t>(std::stoul(*answer));
}

}  // namespace

std::string validate_port(const std::string& text) {
  // Only spaces are trimmed; other blanks make the text invalid below.
  size_t begin = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  // Empty or all-space text.
  if (begin == std::string::npos) return strings().get(kStrNotPositive);
  const std::string digits = text.substr(begin, end - begin + 1);
  for (char ch : digits) {
    if (!std::isdigit(static_cast<unsigned char>(ch))) return strings().get(kStrNotPositive);
  }
  const bool too_long =
      digits.find_first_not_of('0') != std::string::npos && digits.size() - digits.find_first_not_of('0') > 5;
  if (too_long || std::stoul(digits) > kMaxPort) {
    // %1 and %2 in the message are filled with the range bounds 0 and 65535.
    return replace_all(replace_all(strings().get(kStrOutOfRange), "%1", "0"), "%2", std::to_string(kMaxPort));
  }
  return {};
}

std::optional<Ports> run_port_loop(Ports ports, const PortOpeners& openers) {
  // shown is the value the dialog starts with: the first TCP port, then the last one entered.
  uint16_t shown = ports.tcp;
  for (;;) {
    const int discovery = openers.open_discovery(ports.udp);
    // The listening socket is tried only once discovery opened; otherwise its result is 0.
    const int listening = discovery == 1 ? openers.open_listening(ports.tcp) : 0;
    if (discovery == 1 && listening == 1) return ports;
    const std::string text = failure_text(discovery, listening, ports.tcp);
    log::warn("not serving: ports TCP %u / UDP %u not usable: %s %s", ports.tcp, ports.udp, text.c_str(),
              port_fix(discovery, listening, ports).c_str());
    show_message(
        {strings().get(kStrCaption), text, MessageIcon::Information, MessageButtons::Ok, MessageAnswer::Ok});
    const auto entered = ask_port(shown);
    if (!entered) return std::nullopt;
    shown = *entered;
    // The UDP port follows the TCP one. For example, 300 gives 301, and 65534 gives 65533.
    ports = {*entered, udp_port_for(*entered)};
    openers.close_both();
  }
}

}  // namespace talvik::hallbeck
