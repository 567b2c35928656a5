#include "message_relay/relay_send.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <array>
#include <optional>

#include "common/log.h"
#include "common/protocol/byte_order.h"
#include "common/protocol/packet.h"
#include "common/protocol/relay.h"
#include "common/socket.h"
#include "common/system.h"
#include "common/user_messages.h"
#include "message_relay/relay_strings.h"

namespace dunmere {

using talvik::protocol::kRelayProtocolVersion;

namespace {

// The destination as a dotted-decimal address: a computer name is resolved
// (the socket wrapper takes addresses only); nullopt when it cannot be.
std::optional<std::string> resolve_destination(const std::string& destination) {
  in_addr parsed{};
  if (inet_pton(AF_INET, destination.c_str(), &parsed) == 1) return destination;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(destination.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return std::string(text);
}

}  // namespace

int deliver_text(const std::string& destination, uint16_t port, const std::string& text,
                 int connect_timeout_ms) {
  if (destination.empty()) return talvik::kSocketFailed;
  talvik::Socket socket;
  int result = socket.create(talvik::Socket::Kind::Stream);
  if (result != talvik::kSocketOk) return result;
  std::optional<std::string> address = resolve_destination(destination);
  if (!address) return talvik::kSocketFailed;
  result = socket.connect(*address, port, connect_timeout_ms);
  if (result != talvik::kSocketOk) return result;
  bool written =
      socket.send_all(talvik::protocol::build_relay_identity(talvik::computer_name()), kSendTimeoutMs) &&
      socket.send_all(talvik::protocol::build_relay_text(text), kSendTimeoutMs);
  socket.shutdown_both();
  return written ? talvik::kSocketOk : talvik::kSocketFailed;
}

std::string delivery_failure_text(int code) {
  switch (code) {
    case talvik::kSocketRefused:
      return text(kStrNotResponding);
    case talvik::kSocketNoBuffers:
      return text(kStrNoMemory);
    default:
      return text(kStrNetworkFailed);
  }
}

int send_text(const std::string& destination, uint16_t port, const std::string& message) {
  int result = deliver_text(destination, port, message);
  if (result == talvik::kSocketOk) {
    talvik::log::info("[%s:%u] sent %zu bytes of text", destination.c_str(), port, message.size());
    return 1;
  }
  talvik::log::warn("[%s:%u] send failed (code %d)", destination.c_str(), port, result);
  talvik::MessageBox box;
  box.caption = text(kStrCaption);
  box.text = delivery_failure_text(result);
  box.icon = talvik::MessageIcon::Exclamation;
  talvik::show_message(box);
  return 0;
}

}  // namespace dunmere
