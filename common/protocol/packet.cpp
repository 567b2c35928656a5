/*
 * Implements the packet codecs through the byte-order helpers. parse_header and encode_header read
 * and write the fixed 9-byte header at the offsets below. build_packet writes a header in place
 * and lays the payload after it. parse_datagram accepts a UDP datagram only when its declared
 * length matches its size exactly. command_name scans a table linearly to name codes for logs.
 */
#include "common/protocol/packet.h"

#include <algorithm>
#include <array>

#include "common/protocol/byte_order.h"

namespace talvik::protocol {

namespace {

// Byte 0 is the magic, so version, command and length follow packed with no padding.
constexpr size_t kVersionOffset = 1;
constexpr size_t kCommandOffset = 3;
constexpr size_t kLengthOffset = 5;

struct CommandName {
  Command command;
  const char* name;
};

// command_name returns the first match, so each code should appear once; codes the enum lacks,
// such as 13 and 21, name as Unknown.
constexpr std::array kCommandNames{
    CommandName{Command::DiscoveryRequest, "DiscoveryRequest"},
    CommandName{Command::DiscoveryReply, "DiscoveryReply"},
    CommandName{Command::QueryScanner, "QueryScanner"},
    CommandName{Command::ScannerIdentity, "ScannerIdentity"},
    CommandName{Command::QueryUsage, "QueryUsage"},
    CommandName{Command::UsageInfo, "UsageInfo"},
    CommandName{Command::QueryProperties, "QueryProperties"},
    CommandName{Command::PropertiesInfo, "PropertiesInfo"},
    CommandName{Command::ScanStarted, "ScanStarted"},
    CommandName{Command::ConnectionClosed, "ConnectionClosed"},
    CommandName{Command::BeginScan, "BeginScan"},
    CommandName{Command::ImageBlock, "ImageBlock"},
    CommandName{Command::ScanError, "ScanError"},
    CommandName{Command::EndScan, "EndScan"},
    CommandName{Command::Reject, "Reject"},
    CommandName{Command::FileChunk, "FileChunk"},
    CommandName{Command::Login, "Login"},
    CommandName{Command::Release, "Release"},
    CommandName{Command::LoginAccepted, "LoginAccepted"},
    CommandName{Command::LoginRefused, "LoginRefused"},
    CommandName{Command::ReadLines, "ReadLines"},
    CommandName{Command::ForwardCall9, "ForwardCall9"},
    CommandName{Command::ForwardResult9, "ForwardResult9"},
    CommandName{Command::SendImageFile, "SendImageFile"},
    CommandName{Command::IdleWarning, "IdleWarning"},
    CommandName{Command::IdleAnswer, "IdleAnswer"},
    CommandName{Command::ForwardCall24, "ForwardCall24"},
    CommandName{Command::ForwardResult24, "ForwardResult24"},
    CommandName{Command::ForwardCall25, "ForwardCall25"},
    CommandName{Command::ForwardResult25, "ForwardResult25"},
    CommandName{Command::ForwardCall23, "ForwardCall23"},
    CommandName{Command::ForwardResult23, "ForwardResult23"},
    CommandName{Command::BeginScanWithProgress, "BeginScanWithProgress"},
};

}  // namespace

const char* command_name(uint16_t command) {
  for (const auto& entry : kCommandNames) {
    if (code(entry.command) == command) return entry.name;
  }
  return "Unknown";
}

std::optional<PacketHeader> parse_header(std::span<const uint8_t> bytes) {
  // Only the first 9 bytes are read and the declared length is not checked against what follows,
  // so a stream reader can parse a header before its payload arrives.
  if (bytes.size() < kHeaderSize || bytes[0] != kPacketMagic) return std::nullopt;
  return PacketHeader{load_u16(bytes, kVersionOffset), load_u16(bytes, kCommandOffset),
                      load_u32(bytes, kLengthOffset)};
}

void encode_header(std::span<uint8_t, kHeaderSize> out, const PacketHeader& header) {
  out[0] = kPacketMagic;
  store_u16(out, kVersionOffset, header.version);
  store_u16(out, kCommandOffset, header.command);
  store_u32(out, kLengthOffset, header.length);
}

std::vector<uint8_t> build_packet(uint16_t version, uint16_t command, std::span<const uint8_t> payload) {
  // Allocated at its final size, 9 + N: a 3-byte payload gives a 12-byte vector whose length field
  // reads 3.
  std::vector<uint8_t> packet(kHeaderSize + payload.size());
  encode_header(std::span<uint8_t, kHeaderSize>(packet.data(), kHeaderSize),
                PacketHeader{version, command, static_cast<uint32_t>(payload.size())});
  std::copy(payload.begin(), payload.end(), packet.begin() + kHeaderSize);
  return packet;
}

std::optional<Packet> parse_datagram(std::span<const uint8_t> datagram) {
  const auto header = parse_header(datagram);
  // packet_size compares in 64 bits, so a declared length near 2^32 cannot wrap to match a short
  // datagram; trailing bytes or a truncated payload are rejected.
  if (!header || header->packet_size() != datagram.size()) return std::nullopt;
  return Packet{*header, std::vector<uint8_t>(datagram.begin() + kHeaderSize, datagram.end())};
}

}  // namespace talvik::protocol
