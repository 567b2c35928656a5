// Codecs of the scanner service's TCP payloads (the payload only; the header
// comes from build_packet / the stream reader).
//
// Contracts:
// - Encoders return the zero-filled, fixed-layout payload, little-endian, with
//   text fields terminated inside their width (longer texts are cut).
// - Decoders check the payload size before reading anything and return nullopt
//   when it does not fit the layout; text fields are read up to their first NUL
//   and never past their width. Views returned by decoders (image data, file
//   chunks, tone tables) point into the payload given and live as long as it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/protocol/commands.h"
#include "common/protocol/fixed_record.h"
#include "common/protocol/packet.h"
#include "common/scanner_manager/size_rules.h"

namespace talvik::protocol {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Text field widths shared by payloads and records.
inline constexpr size_t kModelNameWidth = 20;
inline constexpr size_t kAddressTextWidth = 100;
inline constexpr size_t kComputerNameWidth = 32;  // at most 31 characters
inline constexpr size_t kPasswordWidth = 20;

// ---- QueryScanner, QueryUsage, QueryProperties: one u16, sent as 0 ----
inline constexpr size_t kQuerySize = 2;
Bytes encode_query(uint16_t value = 0);
std::optional<uint16_t> decode_query(ByteView payload);

// ---- ScannerIdentity: 31 bytes (+ 29 per extra entry, which are not used) ----
inline constexpr size_t kScannerIdentitySize = 31;
inline constexpr size_t kScannerIdentityEntrySize = 29;

struct ScannerIdentity {
  uint16_t slot = 0;
  uint16_t device_id = 0;         // low 16 bits of the chain entry's identifier
  std::string model_name;         // text[20]
  uint16_t firmware_version = 0;  // high byte major, low byte minor
  uint16_t device_code = 0;
  uint16_t extra_count = 0;  // the server sends 0; extra entries are ignored
  int8_t status = -1;        // 0 present, negative none

  // A scanner is present only when a whole first entry came with status >= 0.
  bool present() const { return status >= 0; }
  bool operator==(const ScannerIdentity&) const = default;
};

// 31 bytes; a default identity (status -1) is the "not ready" answer.
Bytes encode_scanner_identity(const ScannerIdentity& identity);
// The first entry. A payload shorter than 31 bytes (including N = 0, "no
// scanner in any slot") gives an identity that is not present().
ScannerIdentity decode_scanner_identity(ByteView payload);

// ---- UsageInfo: the 169-byte usage record of a slot, stored and sent whole ----
class UsageRecord : public FixedRecord<UsageRecord, 169> {
 public:
  static constexpr size_t kStatusOffset = 158;

  TALVIK_RECORD_U16(slot_index, 0)
  TALVIK_RECORD_U16(in_use, 2)    // 1 while a remote user is logged in
  TALVIK_RECORD_U8(feature_a, 4)  // equipment flag 0x80 set
  TALVIK_RECORD_U8(feature_b, 5)  // equipment flag 0x20 set
  TALVIK_RECORD_TEXT(user_address, 6, kAddressTextWidth)
  TALVIK_RECORD_TEXT(user_name, 106, kComputerNameWidth)
  TALVIK_RECORD_TEXT(password, 138, kPasswordWidth)
  TALVIK_RECORD_S8(status, kStatusOffset)  // negative: not available

  bool available() const { return status() >= 0; }
  // All zero but the status byte 0xFF.
  static UsageRecord not_available();
};

// ---- PropertiesInfo: the 60-byte properties record of a slot and a u16 ----
class PropertiesRecord : public FixedRecord<PropertiesRecord, 62> {
 public:
  static constexpr size_t kStatusOffset = 49;

  TALVIK_RECORD_U16(slot_index, 0)
  TALVIK_RECORD_U16(capability_value, 2)
  TALVIK_RECORD_U32(max_width, 4)  // thousandths of an inch
  TALVIK_RECORD_U32(max_length, 8)
  TALVIK_RECORD_U32(second_area_width, 12)
  TALVIK_RECORD_U32(second_area_length, 16)
  TALVIK_RECORD_U16(optical_resolution, 20)  // dpi
  TALVIK_RECORD_U16(default_scan_flags, 22)
  TALVIK_RECORD_U16(default_bits, 24)
  TALVIK_RECORD_U16(depth_flags, 26)
  TALVIK_RECORD_U16(extra_capabilities, 28)
  TALVIK_RECORD_U16(default_data_type, 30)
  TALVIK_RECORD_U32(max_pixels_per_line, 32)
  TALVIK_RECORD_U32(max_lines, 36)
  TALVIK_RECORD_U16(option_value, 40)  // scanner function 8 option present when > 0
  TALVIK_RECORD_U16(device_info, 42)   // answered by scanner function 18
  TALVIK_RECORD_U8(feeder_property, 46)
  TALVIK_RECORD_U8(has_feeder, 47)
  TALVIK_RECORD_U8(has_adapter, 48)
  TALVIK_RECORD_S8(status, kStatusOffset)  // negative: not available
  TALVIK_RECORD_U8(mode_bits, 50)          // bit 0 mode 1, bit 1 other modes
  TALVIK_RECORD_U16(third_area_width, 51)
  TALVIK_RECORD_U16(third_area_length, 53)
  TALVIK_RECORD_U16(driver_version, 55)  // high byte major, low byte minor

  bool available() const { return status() >= 0; }
  // All zero but the status byte 0xFF.
  static PropertiesRecord not_available();
};

// ---- ScanSettings (92 bytes) and BeginScan / BeginScanWithProgress ----
inline constexpr size_t kScanSettingsSize = 92;
inline constexpr size_t kBeginScanFixedSize = 94;  // settings + the set-up u16
// The largest tone table: 16-bit tables of 65536 entries.
inline constexpr uint32_t kMaxToneTableEntries = scanner_manager::kMaxToneEntries;

// Values of ScanSettings::image_type.
inline constexpr uint16_t kImageTypeSingle = 0;   // one channel
inline constexpr uint16_t kImageTypeColour = 1;   // three channels
inline constexpr uint16_t kImageTypeLineart = 2;  // one channel, scanned at 1 bit where the scanner can

struct ScanSettings {
  uint32_t resolution = 0;  // dpi
  uint16_t source_mode = 0;
  uint16_t bits_per_channel = 0;
  uint16_t image_type = 0;  // kImageType*
  // Nonzero: the image is fetched with SendImageFile; the server also takes it
  // as the feeder option (1 to 3) of function 11.
  uint16_t file_mode = 0;
  uint16_t setup_value = 0;
  uint16_t mode_value = 0;
  uint16_t slot = 0;  // the slot the server selects first when its scanner has several
  uint32_t left = 0, top = 0, right = 0, bottom = 0;  // thousandths of an inch
  std::array<uint32_t, 3> pass_through{};
  uint32_t tone_entries = 0;
  std::string computer_name;  // text[32], the requesting PC
  uint16_t pass_through_value = 0;
  uint8_t option = 0;

  bool operator==(const ScanSettings&) const = default;
};

Bytes encode_scan_settings(const ScanSettings& settings);
std::optional<ScanSettings> decode_scan_settings(ByteView payload);

// The size rules live in common/scanner_manager/size_rules.h; these give them
// the settings' terms (an image type rather than a colour flag).
inline uint32_t tone_table_entries(uint16_t size_code) {
  return scanner_manager::tone_entries(size_code);
}
inline uint64_t tone_table_bytes(uint32_t entries, uint16_t image_type, uint16_t bits_per_channel) {
  return scanner_manager::tone_table_bytes(entries, bits_per_channel, image_type == kImageTypeColour);
}

struct BeginScanView {
  ScanSettings settings;
  uint16_t setup_word = 0;
  ByteView tone_table;
};

// Payload of BeginScan: settings, set-up word, table. nullopt when the table's
// size differs from what the settings declare or exceeds kMaxToneTableEntries.
std::optional<Bytes> encode_begin_scan(const ScanSettings& settings, uint16_t setup_word,
                                       ByteView tone_table);
// Accepts only a payload whose table is exactly as long as its settings declare.
std::optional<BeginScanView> decode_begin_scan(ByteView payload);

// ---- ScanStarted (16 bytes) ----
inline constexpr size_t kScanStartedSize = 16;
struct ScanStarted {
  uint16_t bits_per_pixel = 0;
  uint16_t colour = 0;  // 1: three-channel colour
  uint32_t bytes_per_line = 0;
  uint32_t pixels_per_line = 0;
  uint32_t lines = 0;
  bool operator==(const ScanStarted&) const = default;
};
Bytes encode_scan_started(const ScanStarted& started);
std::optional<ScanStarted> decode_scan_started(ByteView payload);

// ---- ImageBlock: 12-byte header + lines x bytes per line ----
inline constexpr size_t kImageBlockHeaderSize = 12;
struct ImageBlockHeader {
  uint32_t lines = 0;
  uint32_t bytes_per_line = 0;
  uint32_t more = 0;  // 0: this block ends the image
  uint64_t data_size() const { return static_cast<uint64_t>(lines) * bytes_per_line; }
  bool operator==(const ImageBlockHeader&) const = default;
};
struct ImageBlockView {
  ImageBlockHeader header;
  ByteView data;
};
// Packet header and ImageBlock header together: what precedes the lines.
inline constexpr size_t kImageBlockPacketHead = kHeaderSize + kImageBlockHeaderSize;
// nullopt when data is not exactly lines x bytes per line.
std::optional<Bytes> encode_image_block(const ImageBlockHeader& header, ByteView data);
// Writes both headers of an ImageBlock packet of header.data_size() data bytes
// into a buffer of the caller's, whose lines follow them in place (the server
// reads the lines straight into the packet).
void encode_image_block_head(std::span<uint8_t, kImageBlockPacketHead> head, uint16_t version,
                             const ImageBlockHeader& header);
// A whole zero-filled ImageBlock packet whose data the caller writes in place
// through image_block_data(): spares a copy of large blocks.
Bytes make_image_block_packet(uint16_t version, const ImageBlockHeader& header);
std::span<uint8_t> image_block_data(Bytes& packet);
std::optional<ImageBlockView> decode_image_block(ByteView payload);

// ---- ReadLines (4 bytes): a 16-bit count, zero-extended ----
inline constexpr size_t kReadLinesSize = 4;
Bytes encode_read_lines(uint16_t lines);
std::optional<uint32_t> decode_read_lines(ByteView payload);

// ---- ScanError and LoginRefused (2 bytes): a ServiceErrorCode ----
inline constexpr size_t kErrorCodeSize = 2;
Bytes encode_error_code(ServiceErrorCode code);
std::optional<uint16_t> decode_error_code(ByteView payload);

// ---- FileChunk: u32 file length, u32 chunk length, chunk ----
inline constexpr size_t kFileChunkHeaderSize = 8;
inline constexpr size_t kMaxFileChunk = 32768;  // every chunk but the last is full
struct FileChunkView {
  uint32_t total_length = 0;
  ByteView chunk;
};
// nullopt when the chunk exceeds kMaxFileChunk or the total length.
std::optional<Bytes> encode_file_chunk(uint32_t total_length, ByteView chunk);
std::optional<FileChunkView> decode_file_chunk(ByteView payload);

// ---- Login (54 bytes) and Release (2 bytes) ----
inline constexpr size_t kLoginSize = 54;
struct Login {
  uint16_t slot = 0;
  std::string password;       // text[20], at most 19 characters
  std::string computer_name;  // text[32]
  bool operator==(const Login&) const = default;
};
Bytes encode_login(const Login& login);
std::optional<Login> decode_login(ByteView payload);

inline constexpr size_t kReleaseSize = 2;
Bytes encode_release(uint16_t slot);
std::optional<uint16_t> decode_release(ByteView payload);

// ---- Forwarded scanner calls 9, 23, 24, 25 and their results ----
inline constexpr size_t kForwardCall9Size = 6;
inline constexpr size_t kForwardCall23Size = 5;
inline constexpr size_t kForwardCall24Size = 50;
inline constexpr size_t kForwardDataSize = 32;  // caller data of 24, result data of 25
inline constexpr size_t kForwardResultSize = 1;
inline constexpr size_t kForwardResult25Size = 33;

struct ForwardCall9 {
  uint16_t first = 0;
  uint32_t second = 0;
  bool operator==(const ForwardCall9&) const = default;
};
struct ForwardCall23 {
  uint8_t first = 0;
  uint16_t second = 0;
  uint16_t third = 0;
  bool operator==(const ForwardCall23&) const = default;
};
using ForwardData = std::array<uint8_t, kForwardDataSize>;
struct ForwardResult25 {
  bool succeeded = false;
  ForwardData data{};
  bool operator==(const ForwardResult25&) const = default;
};

Bytes encode_forward_call9(const ForwardCall9& call);
std::optional<ForwardCall9> decode_forward_call9(ByteView payload);
Bytes encode_forward_call23(const ForwardCall23& call);
std::optional<ForwardCall23> decode_forward_call23(ByteView payload);
Bytes encode_forward_call24(const ForwardData& data);  // data then 18 zero bytes
std::optional<ForwardData> decode_forward_call24(ByteView payload);
// ForwardResult9, 23, 24: 1 = the call succeeded.
Bytes encode_forward_result(bool succeeded);
std::optional<bool> decode_forward_result(ByteView payload);
Bytes encode_forward_result25(const ForwardResult25& result);
std::optional<ForwardResult25> decode_forward_result25(ByteView payload);

// ---- IdleWarning (4 bytes) and IdleAnswer (1 byte) ----
inline constexpr size_t kIdleWarningSize = 4;
inline constexpr size_t kIdleAnswerSize = 1;
struct IdleWarning {
  uint16_t idle_minutes = 0;
  uint16_t minutes_left = 0;
  bool operator==(const IdleWarning&) const = default;
};
Bytes encode_idle_warning(const IdleWarning& warning);
std::optional<IdleWarning> decode_idle_warning(ByteView payload);
// 1 = the user keeps the scanner, 0 = release it.
Bytes encode_idle_answer(bool keep);
std::optional<bool> decode_idle_answer(ByteView payload);

}  // namespace talvik::protocol
