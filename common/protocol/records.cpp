/*
 * Packs and unpacks the fixed-size records shared between programs. Discovery records are written
 * at fixed offsets into a 134-byte payload and wrapped in a packet. A received datagram must pass
 * size, framing, command and version checks before it is decoded. ScannerInfoRecord starts from
 * for_server and is then filled from three server answers, either by named setters or by offset
 * tables that copy byte ranges unchanged. Message hand-offs split a 1056-byte block into a
 * destination field and a message field.
 */
#include "common/protocol/records.h"

#include <algorithm>
#include <array>

#include "common/protocol/byte_order.h"

namespace talvik::protocol {

// ---- DiscoveryRecord ----

Bytes encode_discovery_record(const DiscoveryRecord& record) {
  // Sized up front so each store lands at its fixed offset: address from 0, port at 100, name from
  // 102.
  Bytes out(kDiscoveryRecordSize);
  store_text(out, 0, kAddressTextWidth, record.address);
  store_u16(out, 100, record.port);
  store_text(out, 102, kComputerNameWidth, record.name);
  return out;
}

std::optional<DiscoveryRecord> decode_discovery_record(ByteView payload) {
  if (payload.size() != kDiscoveryRecordSize) return std::nullopt;
  // Reads the same offsets the encoder writes, so encoding and then decoding gives back an equal
  // record when the texts fit their widths.
  return DiscoveryRecord{load_text(payload, 0, kAddressTextWidth), load_u16(payload, 100),
                         load_text(payload, 102, kComputerNameWidth)};
}

Bytes build_discovery_datagram(uint16_t version, Command command, const DiscoveryRecord& record) {
  return build_packet(version, command, encode_discovery_record(record));
}

std::optional<DiscoveryRecord> parse_discovery_datagram(ByteView datagram, Command expected,
                                                        uint16_t own_version) {
  // The exact size is checked before any parsing, so a datagram with trailing or missing bytes is
  // refused even if its header alone would parse.
  if (datagram.size() != kDiscoveryDatagramSize) return std::nullopt;
  const auto packet = parse_datagram(datagram);
  // All three checks must pass: the packet parsed, it carries the expected command, and
  // version_acceptable allows its version against our own.
  if (!packet || !packet->is(expected) || !version_acceptable(packet->header.version, own_version)) {
    return std::nullopt;
  }
  return decode_discovery_record(packet->payload);
}

// ---- ScannerInfoRecord ----

namespace {

// One field copied unchanged from an answer into the record.
struct FieldCopy {
  size_t to;
  size_t from;
  size_t width;
};

// Each entry copies `width` bytes from offset `from` of the properties answer to offset `to` of
// the record. The table skips 338 and 360.
constexpr std::array kPropertyCopies{
    FieldCopy{317, 22, 2}, FieldCopy{319, 2, 2},  FieldCopy{321, 4, 4},  FieldCopy{325, 8, 4},
    FieldCopy{329, 20, 2}, FieldCopy{331, 24, 2}, FieldCopy{333, 26, 2}, FieldCopy{335, 46, 1},
    FieldCopy{336, 47, 1}, FieldCopy{337, 48, 1}, FieldCopy{340, 40, 2}, FieldCopy{342, 28, 2},
    FieldCopy{344, 30, 2}, FieldCopy{346, 32, 2}, FieldCopy{348, 36, 2}, FieldCopy{350, 42, 2},
    FieldCopy{352, 12, 4}, FieldCopy{356, 16, 4}, FieldCopy{362, 50, 1}, FieldCopy{363, 51, 2},
    FieldCopy{365, 53, 2}, FieldCopy{367, 55, 2},
};

// Copies the usage answer's bytes at 2, 4 and 5 into the record at 27, 29 and 30.
constexpr std::array kUsageCopies{FieldCopy{27, 2, 2}, FieldCopy{29, 4, 1}, FieldCopy{30, 5, 1}};

struct TextCopy {
  size_t to;
  size_t from;
  size_t width;  // the same in answer and record
};

// Text fields keep their widths, so each one moves to a new offset only, e.g. the answer's text at
// 6 goes to 165.
constexpr std::array kUsageTexts{
    TextCopy{165, 6, kAddressTextWidth},
    TextCopy{265, 106, kComputerNameWidth},
    TextCopy{297, 138, kPasswordWidth},
};

template <size_t N>
void copy_fields(std::span<uint8_t> to, std::span<const uint8_t> from,
                 const std::array<FieldCopy, N>& copies) {
  for (const auto& field : copies) {
    // Offsets are absolute, so the source span must hold at least from + width bytes and the
    // destination at least to + width bytes for every entry.
    std::copy_n(from.begin() + field.from, field.width, to.begin() + field.to);
  }
}

}  // namespace

ScannerInfoRecord ScannerInfoRecord::for_server(std::string_view address, std::string_view name,
                                                uint16_t port, bool local) {
  ScannerInfoRecord record;
  record.set_server_address(address);
  record.set_server_name(name);
  record.set_server_port(port);
  // The flag is stored as the byte 1 or 0.
  record.set_local(local ? 1 : 0);
  return record;
}

ScannerInfoRecord ScannerInfoRecord::from_identity(const DiscoveryRecord& server, bool local,
                                                   const ScannerIdentity& identity) {
  // Only the discovery record's address, name and port are used; the identity then overwrites
  // nothing that for_server set.
  auto record = for_server(server.address, server.name, server.port, local);
  record.fill_identity(identity);
  return record;
}

void ScannerInfoRecord::fill_identity(const ScannerIdentity& identity) {
  set_slot_index(identity.slot);
  set_device_id(identity.device_id);
  set_model_name(identity.model_name);
  set_chain_value(identity.firmware_version);
  set_device_code(identity.device_code);
}

void ScannerInfoRecord::fill_usage(const UsageRecord& usage) {
  // Fixed-width fields are copied byte for byte, without any byte-order conversion.
  copy_fields(data_, usage.bytes(), kUsageCopies);
  // Texts are string copies: they stop at the answer's terminator and the
  // record's fields stay terminated even when the answer's are not.
  for (const auto& text : kUsageTexts)
    copy_text(data_, text.to, text.width, usage.bytes(), text.from, text.width);
}

void ScannerInfoRecord::fill_properties(const PropertiesRecord& properties) {
  // The table leaves 338 and 360 alone, so a device code already set by fill_identity and the slot
  // count keep their values.
  copy_fields(data_, properties.bytes(), kPropertyCopies);
}

// ---- MessageHandOff ----

Bytes encode_message_hand_off(const MessageHandOff& hand_off) {
  Bytes out(kMessageHandOffSize);
  store_text(out, 0, kHandOffDestinationWidth, hand_off.destination);
  // The message field starts right after the 32-byte destination field and runs to the end of the
  // 1056 bytes.
  store_text(out, kHandOffDestinationWidth, kHandOffMessageWidth, hand_off.message);
  return out;
}

std::optional<MessageHandOff> decode_message_hand_off(ByteView bytes) {
  // Any other length is refused, because the size is the only thing that identifies this block.
  if (bytes.size() != kMessageHandOffSize) return std::nullopt;
  return MessageHandOff{load_text(bytes, 0, kHandOffDestinationWidth),
                        load_text(bytes, kHandOffDestinationWidth, kHandOffMessageWidth)};
}

}  // namespace talvik::protocol
