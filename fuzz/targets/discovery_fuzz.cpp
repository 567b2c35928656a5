// Discovery datagrams as both ends filter them: the server's responder (its
// own code, sharing_server/discovery_responder.cpp) with sharing on and off,
// and the client's reply handler (accept, overwrite the address with the
// sender's, file the server into a ScannerInfoRecord).
#include <string>

#include "common/protocol/byte_order.h"
#include "common/protocol/records.h"
#include "sharing_server/discovery_responder.h"
#include "support/check.h"

namespace {

using namespace talvik::protocol;

constexpr uint16_t kOwnVersion = kScannerProtocolVersion;
constexpr char kServerName[] = "SCANHOST";
constexpr char kSenderAddress[] = "10.77.0.2";
constexpr uint16_t kServerPort = 300;

// The acceptance rule read directly from the bytes.
bool well_formed(ByteView d, Command command) {
  return d.size() == kDiscoveryDatagramSize && d[0] == kPacketMagic && load_u16(d, 3) == code(command) &&
         load_u32(d, 5) == kDiscoveryRecordSize && load_u16(d, 1) <= kOwnVersion;
}

talvik::hallbeck::DiscoveryResponder responder(bool sharing, bool ready) {
  talvik::hallbeck::DiscoverySource source;
  source.refresh = [] {};
  source.answerable = [ready] { return ready; };
  source.sharing = [sharing] { return sharing; };
  source.tcp_port = [] { return kServerPort; };
  source.computer_name = kServerName;
  source.version = kOwnVersion;
  return talvik::hallbeck::DiscoveryResponder(std::move(source));
}

void check_server(ByteView datagram) {
  const bool acceptable = well_formed(datagram, Command::DiscoveryRequest);
  const auto request = parse_discovery_datagram(datagram, Command::DiscoveryRequest, kOwnVersion);
  FUZZ_CHECK(request.has_value() == acceptable);

  FUZZ_CHECK(responder(true, false).answer(datagram).empty());
  const auto shared = responder(true, true).answer(datagram);
  FUZZ_CHECK(shared.empty() != acceptable);
  // With sharing off only the server's own computer may ask.
  const auto private_answer = responder(false, true).answer(datagram);
  FUZZ_CHECK(private_answer.empty() != (acceptable && request->name == kServerName));
  if (shared.empty()) return;

  // The reply is what the client accepts, with an empty address text.
  FUZZ_CHECK(shared.size() == kDiscoveryDatagramSize);
  const auto reply = parse_discovery_datagram(shared, Command::DiscoveryReply, kOwnVersion);
  FUZZ_CHECK(reply && reply->address.empty() && reply->port == kServerPort && reply->name == kServerName);
}

void check_client(ByteView datagram) {
  const bool acceptable = well_formed(datagram, Command::DiscoveryReply);
  auto reply = parse_discovery_datagram(datagram, Command::DiscoveryReply, kOwnVersion);
  FUZZ_CHECK(reply.has_value() == acceptable);
  if (!reply) return;
  FUZZ_CHECK(reply->address.size() <= kAddressTextWidth && reply->name.size() <= kComputerNameWidth);
  // Whatever the server wrote there, the address is the one it sent from.
  reply->address = kSenderAddress;
  const auto record =
      ScannerInfoRecord::for_server(reply->address, reply->name, reply->port, reply->name == kServerName);
  FUZZ_CHECK(record.server_address() == kSenderAddress);
  FUZZ_CHECK(record.server_name() == reply->name.substr(0, kComputerNameWidth - 1));
  FUZZ_CHECK(record.server_port() == reply->port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView datagram(data, size);
  check_server(datagram);
  check_client(datagram);
  return 0;
}
