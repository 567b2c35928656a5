// Records shared across programs: the discovery record (UDP payload), the
// scanner information record handed to the sharing utility, and the message
// hand-off from the utility to the relay. All packed, little-endian, texts
// zero-terminated inside their fields and unused bytes zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/protocol/fixed_record.h"
#include "common/protocol/packet.h"
#include "common/protocol/payloads.h"

namespace talvik::protocol {

// ---- DiscoveryRecord: 134 bytes, the payload of DiscoveryRequest/Reply ----
inline constexpr size_t kDiscoveryRecordSize = 134;
inline constexpr size_t kDiscoveryDatagramSize = kHeaderSize + kDiscoveryRecordSize;  // 143

struct DiscoveryRecord {
  std::string address;  // text[100] at 0: sent empty, set by the receiver
  uint16_t port = 0;    // u16 at 100: 0 in a request, the TCP port in a reply
  std::string name;     // text[32] at 102: the sender's computer name
  bool operator==(const DiscoveryRecord&) const = default;
};

Bytes encode_discovery_record(const DiscoveryRecord& record);
std::optional<DiscoveryRecord> decode_discovery_record(ByteView payload);

// The whole 143-byte datagram.
Bytes build_discovery_datagram(uint16_t version, Command command, const DiscoveryRecord& record);
// A received datagram: accepted only with the magic, the expected command,
// exactly 143 bytes and a version not above `own_version`.
std::optional<DiscoveryRecord> parse_discovery_datagram(ByteView datagram, Command expected,
                                                        uint16_t own_version);

// ---- ScannerInfoRecord: 376 bytes, one shared scanner ----
// Built zero-filled; the client fills it from the discovery record and the
// three answers of a server (for_server, fill_identity, fill_usage,
// fill_properties), the local probe through the setters.
class ScannerInfoRecord : public FixedRecord<ScannerInfoRecord, 376> {
 public:
  TALVIK_RECORD_U16(slot_index, 0)
  TALVIK_RECORD_U8(local, 2)  // 1: the scanner is attached to this computer
  TALVIK_RECORD_U16(device_id, 3)
  TALVIK_RECORD_TEXT(model_name, 5, kModelNameWidth)
  TALVIK_RECORD_U16(chain_value, 25)  // firmware version of the chain entry
  TALVIK_RECORD_U16(state, 27)        // 0 ready, 1 in use by another user, 2 password protected
  TALVIK_RECORD_U8(feature_a, 29)
  TALVIK_RECORD_U8(feature_b, 30)
  TALVIK_RECORD_TEXT(server_address, 31, kAddressTextWidth)
  TALVIK_RECORD_TEXT(server_name, 131, kComputerNameWidth)
  TALVIK_RECORD_U16(server_port, 163)
  TALVIK_RECORD_TEXT(user_address, 165, kAddressTextWidth)
  TALVIK_RECORD_TEXT(user_name, 265, kComputerNameWidth)
  TALVIK_RECORD_TEXT(share_password, 297, kPasswordWidth)
  TALVIK_RECORD_U16(default_scan_flags, 317)
  TALVIK_RECORD_U16(capability_value, 319)
  TALVIK_RECORD_U32(max_width, 321)  // thousandths of an inch
  TALVIK_RECORD_U32(max_length, 325)
  TALVIK_RECORD_U16(optical_resolution, 329)
  TALVIK_RECORD_U16(default_bits, 331)
  TALVIK_RECORD_U16(depth_flags, 333)
  TALVIK_RECORD_U8(feeder_property, 335)  // read by function code 10
  TALVIK_RECORD_U8(has_feeder, 336)
  TALVIK_RECORD_U8(has_adapter, 337)
  TALVIK_RECORD_U16(device_code, 338)
  TALVIK_RECORD_U16(option_value, 340)  // function code 8
  TALVIK_RECORD_U16(extra_capabilities, 342)
  TALVIK_RECORD_U16(default_data_type, 344)
  TALVIK_RECORD_U16(max_pixels_per_line, 346)  // low half of the properties' u32 at 32
  TALVIK_RECORD_U16(max_lines, 348)            // low half of the properties' u32 at 36
  TALVIK_RECORD_U16(device_info, 350)          // function code 18
  TALVIK_RECORD_U32(second_area_width, 352)
  TALVIK_RECORD_U32(second_area_length, 356)
  TALVIK_RECORD_U16(slot_count, 360)  // 0 in records built from a server's answers
  TALVIK_RECORD_U8(mode_bits, 362)    // function code 22
  TALVIK_RECORD_U16(third_area_width, 363)
  TALVIK_RECORD_U16(third_area_length, 365)
  TALVIK_RECORD_U16(driver_version, 367)

  // A record for a server found by discovery: address 31, name 131, port 163,
  // local flag 2.
  static ScannerInfoRecord for_server(std::string_view address, std::string_view name, uint16_t port,
                                      bool local);
  // for_server followed by fill_identity.
  static ScannerInfoRecord from_identity(const DiscoveryRecord& server, bool local,
                                         const ScannerIdentity& identity);

  // Offsets 0, 3, 5, 25, 338 from the ScannerIdentity answer.
  void fill_identity(const ScannerIdentity& identity);
  // Offsets 27, 29, 30, 165, 265, 297 from the UsageInfo answer.
  void fill_usage(const UsageRecord& usage);
  // Offsets 317 to 367 from the PropertiesInfo answer (360 stays as it is).
  void fill_properties(const PropertiesRecord& properties);
};

// ---- MessageHandOff: 1056 bytes, from the utility to the relay ----
inline constexpr size_t kMessageHandOffSize = 1056;
inline constexpr size_t kHandOffDestinationWidth = 32;
inline constexpr size_t kHandOffMessageWidth = 1024;

struct MessageHandOff {
  std::string destination;  // address or computer name, at most 31 characters
  std::string message;      // at most 1023 bytes
  bool operator==(const MessageHandOff&) const = default;
};

Bytes encode_message_hand_off(const MessageHandOff& hand_off);
// Recognised by its size alone: exactly 1056 bytes.
std::optional<MessageHandOff> decode_message_hand_off(ByteView bytes);

}  // namespace talvik::protocol
