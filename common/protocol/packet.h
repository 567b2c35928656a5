// The service packet: a 9-byte header and a payload, the message unit of the
// scanner service (TCP and UDP) and of the message relay (TCP).
//
// Header layout (packed, little-endian):
//   0  u8   magic 0x5E ('^')
//   1  u16  version of the sender
//   3  u16  command
//   5  u32  payload length N (header not included)
//   9  N    payload
//
// Codecs here are pure: build_packet() returns the N + 9 bytes that go on the
// wire, parse_header() reads the header of bytes already received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace talvik::protocol {

inline constexpr uint8_t kPacketMagic = 0x5E;
inline constexpr size_t kHeaderSize = 9;
// Version every scanner service packet carries; a receiver handles packets of
// its own version or older (version_acceptable).
inline constexpr uint16_t kScannerProtocolVersion = 1091;
// Version the message relay writes; relays ignore the version they receive.
inline constexpr uint16_t kRelayProtocolVersion = 100;

enum class Command : uint16_t {
  DiscoveryRequest = 0,
  DiscoveryReply = 1,
  QueryScanner = 2,
  ScannerIdentity = 3,
  QueryUsage = 4,
  UsageInfo = 5,
  QueryProperties = 6,
  PropertiesInfo = 7,
  ScanStarted = 8,
  ConnectionClosed = 9,
  BeginScan = 10,
  ImageBlock = 11,
  ScanError = 12,
  EndScan = 14,
  Reject = 15,
  FileChunk = 16,
  Login = 17,
  Release = 18,
  LoginAccepted = 19,
  LoginRefused = 20,
  ReadLines = 22,
  ForwardCall9 = 23,
  ForwardResult9 = 24,
  SendImageFile = 25,
  IdleWarning = 26,
  IdleAnswer = 27,
  ForwardCall24 = 28,
  ForwardResult24 = 29,
  ForwardCall25 = 30,
  ForwardResult25 = 31,
  ForwardCall23 = 32,
  ForwardResult23 = 33,
  BeginScanWithProgress = 34,
};

constexpr uint16_t code(Command command) {
  return static_cast<uint16_t>(command);
}
// Name of a command for logs ("BeginScan"), "Unknown" for a code not in the table.
const char* command_name(uint16_t command);

struct PacketHeader {
  uint16_t version = 0;
  uint16_t command = 0;
  uint32_t length = 0;  // payload bytes N

  // Packet size on the wire; 64-bit so that 9 + N cannot wrap on a 32-bit host.
  uint64_t packet_size() const { return kHeaderSize + static_cast<uint64_t>(length); }
};

// A received packet: the header and an owned copy of its payload.
struct Packet {
  PacketHeader header;
  std::vector<uint8_t> payload;

  uint16_t command() const { return header.command; }
  bool is(Command command) const { return header.command == code(command); }
};

// The header at the start of `bytes`: nullopt when fewer than 9 bytes are
// given or byte 0 is not the magic. The payload need not be present.
std::optional<PacketHeader> parse_header(std::span<const uint8_t> bytes);

// Header bytes for (version, command, length).
void encode_header(std::span<uint8_t, kHeaderSize> out, const PacketHeader& header);

// The whole packet as sent: header then payload, N + 9 bytes.
std::vector<uint8_t> build_packet(uint16_t version, uint16_t command, std::span<const uint8_t> payload);
inline std::vector<uint8_t> build_packet(uint16_t version, Command command,
                                         std::span<const uint8_t> payload) {
  return build_packet(version, code(command), payload);
}

// A whole datagram as one packet: magic, exact size 9 + N. Used for UDP, where
// one datagram is one packet.
std::optional<Packet> parse_datagram(std::span<const uint8_t> datagram);

// Compatibility rule: a receiver handles packets whose version is not above its own.
constexpr bool version_acceptable(uint16_t version, uint16_t own) {
  return version <= own;
}

}  // namespace talvik::protocol
