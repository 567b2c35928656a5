/*
 * Implements the payload codecs as mirrored pairs. Each encoder allocates a zero-filled buffer of
 * the layout's size and stores fields at fixed offsets. Each decoder checks the size first and
 * then loads the same offsets. BeginScan, ImageBlock and FileChunk carry a fixed head whose fields
 * declare the length of what follows, and their decoders accept only a tail of exactly that
 * length. ImageBlock also has an in-place path: the caller fills the lines of an already built
 * packet.
 */
#include "common/protocol/payloads.h"

#include <algorithm>

#include "common/protocol/byte_order.h"
#include "common/protocol/packet.h"

namespace talvik::protocol {

namespace {

// Shared by the one-u16 payloads: only the exact size is accepted, and the first two bytes are
// read little-endian.
std::optional<uint16_t> single_u16(ByteView payload, size_t size) {
  if (payload.size() != size) return std::nullopt;
  return load_u16(payload, 0);
}

// The buffer is zero-filled first, so any bytes past the u16 go out as 0.
Bytes u16_payload(uint16_t value, size_t size) {
  Bytes out(size);
  store_u16(out, 0, value);
  return out;
}

}  // namespace

Bytes encode_query(uint16_t value) {
  return u16_payload(value, kQuerySize);
}
std::optional<uint16_t> decode_query(ByteView payload) {
  return single_u16(payload, kQuerySize);
}

// ---- ScannerIdentity ----

Bytes encode_scanner_identity(const ScannerIdentity& identity) {
  Bytes out(kScannerIdentitySize);
  store_u16(out, 0, identity.slot);
  store_u16(out, 2, identity.device_id);
  store_text(out, 4, kModelNameWidth, identity.model_name);
  store_u16(out, 24, identity.firmware_version);
  store_u16(out, 26, identity.device_code);
  // Extra entries are never sent, so the count on the wire is always 0.
  store_u16(out, 28, 0);
  // The int8 status is stored as its bit pattern, so the default -1 goes out as 0xFF.
  out[30] = static_cast<uint8_t>(identity.status);
  return out;
}

ScannerIdentity decode_scanner_identity(ByteView payload) {
  // Unlike the other decoders, this one returns no optional. A short payload yields a default
  // identity whose status -1 makes present() false, and bytes past 31 are ignored.
  if (payload.size() < kScannerIdentitySize) return {};
  ScannerIdentity identity;
  identity.slot = load_u16(payload, 0);
  identity.device_id = load_u16(payload, 2);
  identity.model_name = load_text(payload, 4, kModelNameWidth);
  identity.firmware_version = load_u16(payload, 24);
  identity.device_code = load_u16(payload, 26);
  identity.extra_count = load_u16(payload, 28);
  identity.status = static_cast<int8_t>(payload[30]);
  return identity;
}

// ---- Usage and properties records ----

UsageRecord UsageRecord::not_available() {
  UsageRecord record;
  // -1 is the negative status that available() tests; at kStatusOffset it is the byte 0xFF.
  record.set_status(-1);
  return record;
}

PropertiesRecord PropertiesRecord::not_available() {
  PropertiesRecord record;
  record.set_status(-1);
  return record;
}

// ---- ScanSettings and BeginScan ----

Bytes encode_scan_settings(const ScanSettings& s) {
  // Bytes 10-11, 16-17 and 89-91 are never written and stay zero; the decoder does not read them
  // either.
  Bytes out(kScanSettingsSize);
  store_u32(out, 0, s.resolution);
  store_u16(out, 4, s.source_mode);
  store_u16(out, 6, s.bits_per_channel);
  store_u16(out, 8, s.image_type);
  store_u16(out, 12, s.file_mode);
  store_u16(out, 14, s.setup_value);
  store_u16(out, 18, s.mode_value);
  store_u16(out, 20, s.slot);
  store_u32(out, 22, s.left);
  store_u32(out, 26, s.top);
  store_u32(out, 30, s.right);
  store_u32(out, 34, s.bottom);
  // The three pass-through words take bytes 38 to 49: i = 0, 1, 2 give offsets 38, 42, 46.
  for (size_t i = 0; i < s.pass_through.size(); ++i) store_u32(out, 38 + 4 * i, s.pass_through[i]);
  store_u32(out, 50, s.tone_entries);
  store_text(out, 54, kComputerNameWidth, s.computer_name);
  store_u16(out, 86, s.pass_through_value);
  out[88] = s.option;
  return out;
}

std::optional<ScanSettings> decode_scan_settings(ByteView payload) {
  if (payload.size() != kScanSettingsSize) return std::nullopt;
  ScanSettings s;
  s.resolution = load_u32(payload, 0);
  s.source_mode = load_u16(payload, 4);
  s.bits_per_channel = load_u16(payload, 6);
  s.image_type = load_u16(payload, 8);
  s.file_mode = load_u16(payload, 12);
  s.setup_value = load_u16(payload, 14);
  s.mode_value = load_u16(payload, 18);
  s.slot = load_u16(payload, 20);
  s.left = load_u32(payload, 22);
  s.top = load_u32(payload, 26);
  s.right = load_u32(payload, 30);
  s.bottom = load_u32(payload, 34);
  for (size_t i = 0; i < s.pass_through.size(); ++i) s.pass_through[i] = load_u32(payload, 38 + 4 * i);
  s.tone_entries = load_u32(payload, 50);
  s.computer_name = load_text(payload, 54, kComputerNameWidth);
  s.pass_through_value = load_u16(payload, 86);
  s.option = payload[88];
  return s;
}

namespace {

// The table length the settings declare, or nullopt when it is out of range.
std::optional<size_t> declared_table_bytes(const ScanSettings& s) {
  // Bounds a count taken from the wire before the size rule is applied, so no table beyond the
  // 65536-entry maximum can be declared.
  if (s.tone_entries > kMaxToneTableEntries) return std::nullopt;
  return static_cast<size_t>(tone_table_bytes(s.tone_entries, s.image_type, s.bits_per_channel));
}

}  // namespace

std::optional<Bytes> encode_begin_scan(const ScanSettings& settings, uint16_t setup_word,
                                       ByteView tone_table) {
  const auto table_bytes = declared_table_bytes(settings);
  // The table must be exactly as long as the settings declare, so the receiver finds the same end
  // of the payload.
  if (!table_bytes || *table_bytes != tone_table.size()) return std::nullopt;
  Bytes out = encode_scan_settings(settings);
  // Resizing keeps the 92 encoded bytes and appends zeros; the set-up word goes at 92-93 and the
  // table starts at 94.
  out.resize(kBeginScanFixedSize + tone_table.size());
  store_u16(out, kScanSettingsSize, setup_word);
  std::copy(tone_table.begin(), tone_table.end(), out.begin() + kBeginScanFixedSize);
  return out;
}

std::optional<BeginScanView> decode_begin_scan(ByteView payload) {
  if (payload.size() < kBeginScanFixedSize) return std::nullopt;
  // This always has a value: exactly the 92 bytes decode_scan_settings requires are passed, and
  // the guard above ensured at least 94 exist.
  auto settings = decode_scan_settings(payload.first(kScanSettingsSize));
  const auto table_bytes = declared_table_bytes(*settings);
  // The guard above keeps this subtraction from underflowing. The table must fill the rest
  // exactly, so trailing bytes are rejected.
  if (!table_bytes || *table_bytes != payload.size() - kBeginScanFixedSize) return std::nullopt;
  return BeginScanView{std::move(*settings), load_u16(payload, kScanSettingsSize),
                       payload.subspan(kBeginScanFixedSize)};
}

// ---- ScanStarted ----

Bytes encode_scan_started(const ScanStarted& started) {
  Bytes out(kScanStartedSize);
  store_u16(out, 0, started.bits_per_pixel);
  store_u16(out, 2, started.colour);
  store_u32(out, 4, started.bytes_per_line);
  store_u32(out, 8, started.pixels_per_line);
  store_u32(out, 12, started.lines);
  return out;
}

std::optional<ScanStarted> decode_scan_started(ByteView payload) {
  if (payload.size() != kScanStartedSize) return std::nullopt;
  return ScanStarted{load_u16(payload, 0), load_u16(payload, 2), load_u32(payload, 4), load_u32(payload, 8),
                     load_u32(payload, 12)};
}

// ---- ImageBlock ----

namespace {

void store_image_block_header(std::span<uint8_t> out, const ImageBlockHeader& header) {
  store_u32(out, 0, header.lines);
  store_u32(out, 4, header.bytes_per_line);
  store_u32(out, 8, header.more);
}

}  // namespace

std::optional<Bytes> encode_image_block(const ImageBlockHeader& header, ByteView data) {
  // data_size multiplies in 64 bits, so the product cannot wrap before the comparison: 3 lines of
  // 100 bytes need exactly 300 data bytes.
  if (header.data_size() != data.size()) return std::nullopt;
  Bytes out(kImageBlockHeaderSize + data.size());
  store_image_block_header(out, header);
  std::copy(data.begin(), data.end(), out.begin() + kImageBlockHeaderSize);
  return out;
}

void encode_image_block_head(std::span<uint8_t, kImageBlockPacketHead> head, uint16_t version,
                             const ImageBlockHeader& header) {
  // The payload is the 12-byte block header plus the lines: 3 lines of 100 bytes give a declared
  // length of 312 and a 321-byte packet.
  const uint64_t length = kImageBlockHeaderSize + header.data_size();
  encode_header(head.first<kHeaderSize>(),
                PacketHeader{version, code(Command::ImageBlock), static_cast<uint32_t>(length)});
  store_image_block_header(head.subspan<kHeaderSize>(), header);
}

Bytes make_image_block_packet(uint16_t version, const ImageBlockHeader& header) {
  // Holds 21 header bytes plus the data, zero-filled; only the two headers are written, and the
  // caller fills the lines through image_block_data.
  Bytes packet(static_cast<size_t>(kImageBlockPacketHead + header.data_size()));
  encode_image_block_head(std::span<uint8_t, kImageBlockPacketHead>(packet.data(), kImageBlockPacketHead),
                          version, header);
  return packet;
}

std::span<uint8_t> image_block_data(Bytes& packet) {
  // Skips both headers, so the span starts at byte 21 and runs to the end; it is valid only until
  // the vector is resized or destroyed.
  return std::span<uint8_t>(packet).subspan(kHeaderSize + kImageBlockHeaderSize);
}

std::optional<ImageBlockView> decode_image_block(ByteView payload) {
  if (payload.size() < kImageBlockHeaderSize) return std::nullopt;
  const ImageBlockHeader header{load_u32(payload, 0), load_u32(payload, 4), load_u32(payload, 8)};
  // The guard above keeps the subtraction from underflowing; lines × bytes per line must equal the
  // remaining bytes exactly.
  if (header.data_size() != payload.size() - kImageBlockHeaderSize) return std::nullopt;
  return ImageBlockView{header, payload.subspan(kImageBlockHeaderSize)};
}

// ---- ReadLines, ScanError / LoginRefused ----

Bytes encode_read_lines(uint16_t lines) {
  Bytes out(kReadLinesSize);
  // The 16-bit count is widened into the 32-bit field, so its upper two bytes stay zero.
  store_u32(out, 0, lines);
  return out;
}

std::optional<uint32_t> decode_read_lines(ByteView payload) {
  if (payload.size() != kReadLinesSize) return std::nullopt;
  return load_u32(payload, 0);
}

Bytes encode_error_code(ServiceErrorCode code) {
  // The enum travels as a plain u16; decode_error_code returns the raw number, so codes outside
  // the enum survive decoding.
  return u16_payload(static_cast<uint16_t>(code), kErrorCodeSize);
}
std::optional<uint16_t> decode_error_code(ByteView payload) {
  return single_u16(payload, kErrorCodeSize);
}

// ---- FileChunk ----

std::optional<Bytes> encode_file_chunk(uint32_t total_length, ByteView chunk) {
  // An empty chunk passes both limits; one of 32769 bytes, or one longer than the file, is
  // refused.
  if (chunk.size() > kMaxFileChunk || chunk.size() > total_length) return std::nullopt;
  Bytes out(kFileChunkHeaderSize + chunk.size());
  store_u32(out, 0, total_length);
  store_u32(out, 4, static_cast<uint32_t>(chunk.size()));
  std::copy(chunk.begin(), chunk.end(), out.begin() + kFileChunkHeaderSize);
  return out;
}

std::optional<FileChunkView> decode_file_chunk(ByteView payload) {
  if (payload.size() < kFileChunkHeaderSize) return std::nullopt;
  const uint32_t total = load_u32(payload, 0);
  const uint32_t length = load_u32(payload, 4);
  // The declared chunk length must also match the bytes present: a 32768-byte chunk of a
  // 70000-byte file is accepted, a 40000-byte one is not.
  if (length != payload.size() - kFileChunkHeaderSize || length > kMaxFileChunk || length > total) {
    return std::nullopt;
  }
  return FileChunkView{total, payload.subspan(kFileChunkHeaderSize)};
}

// ---- Login, Release ----

Bytes encode_login(const Login& login) {
  // Slot at 0-1, password at 2-21, computer name at 22-53: 54 bytes in all.
  Bytes out(kLoginSize);
  store_u16(out, 0, login.slot);
  store_text(out, 2, kPasswordWidth, login.password);
  store_text(out, 22, kComputerNameWidth, login.computer_name);
  return out;
}

std::optional<Login> decode_login(ByteView payload) {
  if (payload.size() != kLoginSize) return std::nullopt;
  return Login{load_u16(payload, 0), load_text(payload, 2, kPasswordWidth),
               load_text(payload, 22, kComputerNameWidth)};
}

Bytes encode_release(uint16_t slot) {
  return u16_payload(slot, kReleaseSize);
}
std::optional<uint16_t> decode_release(ByteView payload) {
  return single_u16(payload, kReleaseSize);
}

// ---- Forwarded calls ----

Bytes encode_forward_call9(const ForwardCall9& call) {
  Bytes out(kForwardCall9Size);
  // A u16 at 0-1 then a u32 at 2-5, with no padding between them.
  store_u16(out, 0, call.first);
  store_u32(out, 2, call.second);
  return out;
}

std::optional<ForwardCall9> decode_forward_call9(ByteView payload) {
  if (payload.size() != kForwardCall9Size) return std::nullopt;
  return ForwardCall9{load_u16(payload, 0), load_u32(payload, 2)};
}

Bytes encode_forward_call23(const ForwardCall23& call) {
  Bytes out(kForwardCall23Size);
  // One byte at 0, then u16s at the odd offsets 1-2 and 3-4.
  out[0] = call.first;
  store_u16(out, 1, call.second);
  store_u16(out, 3, call.third);
  return out;
}

std::optional<ForwardCall23> decode_forward_call23(ByteView payload) {
  if (payload.size() != kForwardCall23Size) return std::nullopt;
  return ForwardCall23{payload[0], load_u16(payload, 1), load_u16(payload, 3)};
}

Bytes encode_forward_call24(const ForwardData& data) {
  Bytes out(kForwardCall24Size);
  // The 32 data bytes fill offsets 0-31; the remaining 18 of the 50 stay zero.
  std::copy(data.begin(), data.end(), out.begin());
  return out;
}

std::optional<ForwardData> decode_forward_call24(ByteView payload) {
  if (payload.size() != kForwardCall24Size) return std::nullopt;
  ForwardData data;
  // Only the first 32 bytes are kept; the 18 trailing bytes are not checked.
  std::copy_n(payload.begin(), data.size(), data.begin());
  return data;
}

Bytes encode_forward_result(bool succeeded) {
  // One byte, 1 or 0; decode_forward_result treats any nonzero byte as success.
  return Bytes{static_cast<uint8_t>(succeeded ? 1 : 0)};
}

std::optional<bool> decode_forward_result(ByteView payload) {
  if (payload.size() != kForwardResultSize) return std::nullopt;
  return payload[0] != 0;
}

Bytes encode_forward_result25(const ForwardResult25& result) {
  Bytes out(kForwardResult25Size);
  out[0] = result.succeeded ? 1 : 0;
  // Success flag at byte 0, then the 32 result bytes at 1-32, filling all 33.
  std::copy(result.data.begin(), result.data.end(), out.begin() + 1);
  return out;
}

std::optional<ForwardResult25> decode_forward_result25(ByteView payload) {
  if (payload.size() != kForwardResult25Size) return std::nullopt;
  ForwardResult25 result;
  result.succeeded = payload[0] != 0;
  std::copy_n(payload.begin() + 1, result.data.size(), result.data.begin());
  return result;
}

// ---- Idle warning ----

Bytes encode_idle_warning(const IdleWarning& warning) {
  Bytes out(kIdleWarningSize);
  // idle_minutes at 0-1 and minutes_left at 2-3.
  store_u16(out, 0, warning.idle_minutes);
  store_u16(out, 2, warning.minutes_left);
  return out;
}

std::optional<IdleWarning> decode_idle_warning(ByteView payload) {
  if (payload.size() != kIdleWarningSize) return std::nullopt;
  return IdleWarning{load_u16(payload, 0), load_u16(payload, 2)};
}

Bytes encode_idle_answer(bool keep) {
  // Any nonzero byte decodes as keep.
  return Bytes{static_cast<uint8_t>(keep ? 1 : 0)};
}

std::optional<bool> decode_idle_answer(ByteView payload) {
  if (payload.size() != kIdleAnswerSize) return std::nullopt;
  return payload[0] != 0;
}

}  // namespace talvik::protocol
