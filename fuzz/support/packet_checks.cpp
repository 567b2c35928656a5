/*
 * Each decoder is run on arbitrary bytes and checked two ways: whether it accepts is compared with
 * a separate reading of the same bytes (sizes and counts taken from fixed offsets), and accepted
 * values are re-encoded to check the round trip. handle_as_server and handle_as_client apply the
 * same checks packet by packet. A packet is checked only if the receiver's state allows its
 * command, and some commands move the ServerModel or ClientModel state. The caller keeps one model
 * per connection and passes its packets in arrival order, because each state change decides which
 * later packets are decoded.
 */
#include "support/packet_checks.h"

#include <string>

#include "common/protocol/byte_order.h"
#include "common/protocol/records.h"
#include "common/protocol/relay.h"
#include "support/check.h"

namespace fuzz {

using namespace talvik::protocol;

namespace {

// A decoded text field: never longer than its field, never holding a NUL.
void check_text(const std::string& text, size_t width) {
  // Widths count the field's bytes, so a decoded text may fill the field completely.
  FUZZ_CHECK(text.size() <= width);
  FUZZ_CHECK(text.find('\0') == std::string::npos);
}

// A decoder of a fixed-size payload accepts exactly that size, and its
// encoder's output decodes back to a value that encodes to the same bytes.
template <typename Decode, typename Encode>
void check_fixed(ByteView bytes, size_t size, Decode decode, Encode encode) {
  const auto value = decode(bytes);
  FUZZ_CHECK(value.has_value() == (bytes.size() == size));
  if (!value) return;
  // The encoder must produce exactly the fixed size, even from a value decoded out of arbitrary
  // bytes.
  const Bytes once = encode(*value);
  FUZZ_CHECK(once.size() == size);
  // The input bytes are not compared here, since padding may decode to nothing. Instead, encoding
  // the re-decoded value must reproduce the first encoding, so encoding is a fixed point after one
  // pass.
  const auto again = decode(once);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(encode(*again) == once);
}

// As check_fixed, for layouts without padding: the bytes come back unchanged.
template <typename Decode, typename Encode>
void check_exact(ByteView bytes, size_t size, Decode decode, Encode encode) {
  check_fixed(bytes, size, decode, encode);
  // Decodes a second time because check_fixed does not return the value; for these layouts every
  // input byte must survive the round trip.
  if (const auto value = decode(bytes)) FUZZ_CHECK(encode(*value) == Bytes(bytes.begin(), bytes.end()));
}

void check_small_payloads(ByteView b) {
  check_exact(b, kQuerySize, decode_query, [](uint16_t v) { return encode_query(v); });
  check_exact(b, kReleaseSize, decode_release, encode_release);
  check_exact(b, kErrorCodeSize, decode_error_code,
              [](uint16_t v) { return encode_error_code(static_cast<ServiceErrorCode>(v)); });
  // The decoder yields a u32 but the encoder takes a u16, so only the fixed-point check applies
  // here.
  check_fixed(b, kReadLinesSize, decode_read_lines,
              [](uint32_t v) { return encode_read_lines(static_cast<uint16_t>(v)); });
  // An exact comparison is possible only when the value fits the encoder's argument. For example,
  // a decoded 0x10000 would be cut to 0 by the cast, so it is skipped.
  if (const auto lines = decode_read_lines(b); lines && *lines <= 0xFFFF) {
    FUZZ_CHECK(encode_read_lines(static_cast<uint16_t>(*lines)) == Bytes(b.begin(), b.end()));
  }
  check_exact(b, kForwardCall9Size, decode_forward_call9, encode_forward_call9);
  check_exact(b, kForwardCall23Size, decode_forward_call23, encode_forward_call23);
  check_fixed(b, kForwardCall24Size, decode_forward_call24, encode_forward_call24);
  check_fixed(b, kForwardResultSize, decode_forward_result, encode_forward_result);
  check_fixed(b, kForwardResult25Size, decode_forward_result25, encode_forward_result25);
  check_exact(b, kIdleWarningSize, decode_idle_warning, encode_idle_warning);
  check_fixed(b, kIdleAnswerSize, decode_idle_answer, encode_idle_answer);
  check_exact(b, kScanStartedSize, decode_scan_started, encode_scan_started);
}

void check_login(ByteView b) {
  check_fixed(b, kLoginSize, decode_login, encode_login);
  if (const auto login = decode_login(b)) {
    check_text(login->password, kPasswordWidth);
    check_text(login->computer_name, kComputerNameWidth);
  }
}

void check_scanner_identity(ByteView b) {
  const ScannerIdentity identity = decode_scanner_identity(b);
  // Shorter than one entry (N = 0 included) means no scanner.
  const bool present = b.size() >= kScannerIdentitySize && static_cast<int8_t>(b[30]) >= 0;
  FUZZ_CHECK(identity.present() == present);
  check_text(identity.model_name, kModelNameWidth);
  // The client files the identity into the record of the scanner list.
  const auto record =
      ScannerInfoRecord::from_identity(DiscoveryRecord{"10.77.0.1", 300, "SCANHOST"}, false, identity);
  // Strictly shorter than the width, so that the record keeps room for its terminator.
  FUZZ_CHECK(record.model_name().size() < kModelNameWidth);
  FUZZ_CHECK(record.server_name() == "SCANHOST");
  // The slot comes from the identity, while the server name stays the one given to from_identity.
  FUZZ_CHECK(record.slot_index() == identity.slot);
}

void check_records(ByteView b) {
  // The same bytes are offered to both record types, and each accepts them only at its own exact
  // size.
  const auto usage = UsageRecord::from_bytes(b);
  FUZZ_CHECK(usage.has_value() == (b.size() == UsageRecord::kSize));
  const auto properties = PropertiesRecord::from_bytes(b);
  FUZZ_CHECK(properties.has_value() == (b.size() == PropertiesRecord::kSize));
  auto record = ScannerInfoRecord::for_server("10.77.0.1", "SCANHOST", 300, true);
  if (usage) {
    record.fill_usage(*usage);
    // Texts copied from an answer stay terminated inside the record.
    FUZZ_CHECK(record.user_address().size() < kAddressTextWidth);
    FUZZ_CHECK(record.user_name().size() < kComputerNameWidth);
    FUZZ_CHECK(record.share_password().size() < kPasswordWidth);
  }
  if (properties) {
    record.fill_properties(*properties);
    FUZZ_CHECK(record.max_width() == properties->max_width());
    FUZZ_CHECK(record.driver_version() == properties->driver_version());
  }
  // Filling usage or properties must not overwrite the server fields the record was built with.
  FUZZ_CHECK(record.server_name() == "SCANHOST");
  FUZZ_CHECK(record.server_port() == 300);
}

void check_scan_settings(ByteView b) {
  check_fixed(b, kScanSettingsSize, decode_scan_settings, encode_scan_settings);
  if (const auto settings = decode_scan_settings(b)) check_text(settings->computer_name, kComputerNameWidth);
}

void check_begin_scan(ByteView b) {
  const auto scan = decode_begin_scan(b);
  bool expected = false;
  if (b.size() >= kBeginScanFixedSize) {
    // 64-bit values keep the product below from wrapping: even 0xFFFFFFFF entries times 6 fits.
    const uint64_t entries = load_u32(b, 50);
    // Bytes per tone entry: 3 when the u16 at offset 8 is 1, doubled when the u16 at offset 6
    // exceeds 8. For example, 1 and 16 give 6 bytes per entry, so 256 entries need exactly 1536
    // bytes after the fixed part.
    const uint64_t per_entry = (load_u16(b, 8) == 1 ? 3 : 1) * (load_u16(b, 6) > 8 ? 2 : 1);
    expected = entries <= kMaxToneTableEntries && entries * per_entry == b.size() - kBeginScanFixedSize;
  }
  FUZZ_CHECK(scan.has_value() == expected);
  if (!scan) return;
  // The tone table is a view into the input, not a copy, so it is valid only while `b` is.
  FUZZ_CHECK(scan->tone_table.data() == b.data() + kBeginScanFixedSize);
  const auto again = encode_begin_scan(scan->settings, scan->setup_word, scan->tone_table);
  // The encoder returns an optional; for a value it has just decoded, it must not fail.
  FUZZ_CHECK(again.has_value());
  // Texts read without a terminator are cut by the encoder: compare what
  // goes on the wire, not the decoded values.
  const auto decoded = decode_begin_scan(*again);
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(encode_begin_scan(decoded->settings, decoded->setup_word, decoded->tone_table) == again);
}

void check_image_block(ByteView b) {
  const auto block = decode_image_block(b);
  const bool expected =
      b.size() >= kImageBlockHeaderSize &&
      static_cast<uint64_t>(load_u32(b, 0)) * load_u32(b, 4) == b.size() - kImageBlockHeaderSize;
  FUZZ_CHECK(block.has_value() == expected);
  if (!block) return;
  FUZZ_CHECK(block->data.size() == block->header.data_size());
  FUZZ_CHECK(encode_image_block(block->header, block->data) == Bytes(b.begin(), b.end()));
}

void check_file_chunk(ByteView b) {
  const auto chunk = decode_file_chunk(b);
  bool expected = false;
  if (b.size() >= kFileChunkHeaderSize) {
    const uint64_t length = load_u32(b, 4);
    // The length at offset 4 must match the bytes that follow, stay within kMaxFileChunk and not
    // exceed the total at offset 0. For example, total 100 with length 40 and 40 trailing bytes is
    // accepted, while total 30 is not.
    expected =
        length == b.size() - kFileChunkHeaderSize && length <= kMaxFileChunk && length <= load_u32(b, 0);
  }
  FUZZ_CHECK(chunk.has_value() == expected);
  if (!chunk) return;
  FUZZ_CHECK(encode_file_chunk(chunk->total_length, chunk->chunk) == Bytes(b.begin(), b.end()));
}

void check_discovery_and_relay(ByteView b) {
  check_fixed(b, kDiscoveryRecordSize, decode_discovery_record, encode_discovery_record);
  if (const auto record = decode_discovery_record(b)) {
    check_text(record->address, kAddressTextWidth);
    check_text(record->name, kComputerNameWidth);
  }
  const auto name = decode_relay_identity(b);
  FUZZ_CHECK(name.has_value() == (b.size() == kRelayIdentitySize));
  if (name) check_text(*name, kComputerNameWidth);
  // This decoder has no failure case, so the only bound on its text is the input's own size.
  const std::string text = decode_relay_text(b);
  check_text(text, b.size());
}

}  // namespace

// The same bytes go through every decoder independently, so most checks expect a rejection by
// size. check_hand_off is declared in the header, which is why it can be called before its
// definition.
void check_all_decoders(ByteView bytes) {
  check_small_payloads(bytes);
  check_login(bytes);
  check_scanner_identity(bytes);
  check_records(bytes);
  check_scan_settings(bytes);
  check_begin_scan(bytes);
  check_image_block(bytes);
  check_file_chunk(bytes);
  check_discovery_and_relay(bytes);
  check_hand_off(bytes);
}

void check_hand_off(ByteView b) {
  // The fixed-size check comes first; the text bounds apply only to a value that decodes.
  check_fixed(b, kMessageHandOffSize, decode_message_hand_off, encode_message_hand_off);
  const auto hand_off = decode_message_hand_off(b);
  if (!hand_off) return;
  check_text(hand_off->destination, kHandOffDestinationWidth);
  check_text(hand_off->message, kHandOffMessageWidth);
}

void handle_as_server(const Packet& packet, ServerModel& server) {
  // A command the state does not allow is answered with Reject, not decoded.
  if (!server_accepts(server.state, packet.command())) return;
  const ByteView payload = packet.payload;
  // Commands with no case fall to default and are accepted without any payload check.
  switch (static_cast<Command>(packet.command())) {
    case Command::QueryScanner:
    case Command::QueryUsage:
    case Command::QueryProperties:
      check_exact(payload, kQuerySize, decode_query, [](uint16_t v) { return encode_query(v); });
      break;
    case Command::Login:
      check_login(payload);
      break;
    case Command::Release:
      check_exact(payload, kReleaseSize, decode_release, encode_release);
      break;
    case Command::BeginScan:
    case Command::BeginScanWithProgress:
      check_begin_scan(payload);
      // Decoding a second time: only a payload that decodes moves the server into scanning, and a
      // rejected BeginScan leaves the state unchanged.
      if (decode_begin_scan(payload)) server.state = kStateScanning;
      break;
    case Command::ReadLines:
      check_fixed(payload, kReadLinesSize, decode_read_lines,
                  [](uint32_t v) { return encode_read_lines(static_cast<uint16_t>(v)); });
      break;
    case Command::EndScan:
      // EndScan returns to idle whatever its payload holds; no decoder is applied to it.
      server.state = kStateIdle;
      break;
    case Command::ForwardCall9:
      check_exact(payload, kForwardCall9Size, decode_forward_call9, encode_forward_call9);
      break;
    case Command::ForwardCall23:
      check_exact(payload, kForwardCall23Size, decode_forward_call23, encode_forward_call23);
      break;
    case Command::ForwardCall24:
      check_fixed(payload, kForwardCall24Size, decode_forward_call24, encode_forward_call24);
      break;
    case Command::IdleAnswer:
      check_fixed(payload, kIdleAnswerSize, decode_idle_answer, encode_idle_answer);
      break;
    default:
      break;
  }
}

void handle_as_client(const Packet& packet, ClientModel& client) {
  // The version check comes before the state check, so packets of an unacceptable version never
  // change the client state.
  if (!version_acceptable(packet.header.version, kScannerProtocolVersion)) return;
  if (!client_accepts(client.state, packet.command())) return;
  const ByteView payload = packet.payload;
  switch (static_cast<Command>(packet.command())) {
    case Command::ScannerIdentity:
      check_scanner_identity(payload);
      break;
    case Command::UsageInfo:
    case Command::PropertiesInfo:
      check_records(payload);
      break;
    case Command::ScanStarted:
      check_exact(payload, kScanStartedSize, decode_scan_started, encode_scan_started);
      if (const auto started = decode_scan_started(payload)) {
        client.state = kStateScanning;
        // The line size from ScanStarted stays in the model for the packets that follow.
        client.bytes_per_line = started->bytes_per_line;
      }
      break;
    case Command::ImageBlock:
      check_image_block(payload);
      // A block whose `more` is 0 ends the scan; earlier blocks leave the client in scanning.
      if (const auto block = decode_image_block(payload); block && block->header.more == 0) {
        client.state = kStateIdle;
      }
      break;
    case Command::FileChunk:
      check_file_chunk(payload);
      break;
    case Command::ScanError:
      // ScanError ends the scan, then shares the error-code check with LoginRefused through the
      // fallthrough.
      client.state = kStateIdle;
      [[fallthrough]];
    case Command::LoginRefused:
      check_exact(payload, kErrorCodeSize, decode_error_code,
                  [](uint16_t v) { return encode_error_code(static_cast<ServiceErrorCode>(v)); });
      break;
    case Command::ForwardResult9:
    case Command::ForwardResult23:
    case Command::ForwardResult24:
      // The three forwarded-call results share one payload layout, so they share one check.
      check_fixed(payload, kForwardResultSize, decode_forward_result, encode_forward_result);
      break;
    case Command::ForwardResult25:
      check_fixed(payload, kForwardResult25Size, decode_forward_result25, encode_forward_result25);
      break;
    case Command::IdleWarning:
      check_exact(payload, kIdleWarningSize, decode_idle_warning, encode_idle_warning);
      break;
    default:
      break;
  }
}

}  // namespace fuzz
