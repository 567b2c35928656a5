// Writes the seed corpora: the packets, datagrams, records and settings files
// the system itself produces, built with the protocol's own encoders.
//
//   make_seeds <corpus folder>      (scripts/fuzz.sh --seeds runs it)
//
// Seeds of stream_reader start with its two configuration bytes (side and
// outstanding lines, receive-size seed); those of relay_receiver are
// operations (open, deliver, close); those of profile start with the key to
// write and the value.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/protocol/packet.h"
#include "common/protocol/payloads.h"
#include "common/protocol/records.h"
#include "common/protocol/relay.h"

namespace {

namespace fs = std::filesystem;
using namespace talvik::protocol;

// Every packet framed through packet() carries the current version; the seeds that test a newer
// version add one explicitly.
constexpr uint16_t kVersion = kScannerProtocolVersion;

// Set by main before any generator runs, since write_seed places every file under it.
fs::path g_root;

// Each target gets its own subfolder, created on demand; trunc means a rerun, or a repeated name,
// replaces the file instead of appending to it.
void write_seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path folder = g_root / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Concatenates in argument order; empty parts add nothing.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Raw characters with no terminator or length, so "test" gives exactly 4 bytes.
Bytes text_bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// The payload defaults to empty for commands such as EndScan or Reject that are sent bare.
Bytes packet(Command command, const Bytes& payload = {}) {
  return build_packet(kVersion, command, payload);
}

// ---- What the client sends ----

ScanSettings grey_settings() {
  // An 8-bit grey scan at 300 dpi over the area 0..1000 on both axes; colour16_settings starts
  // from it.
  ScanSettings s;
  s.resolution = 300;
  s.bits_per_channel = 8;
  s.image_type = 0;
  s.left = 0;
  s.top = 0;
  s.right = 1000;  // one inch square
  s.bottom = 1000;
  s.tone_entries = tone_table_entries(1);  // size code 1: 256 entries
  s.computer_name = "PC2";
  return s;
}

// Only the fields set here change, so the area, tone size code and computer name stay those of the
// grey settings.
ScanSettings colour16_settings() {
  ScanSettings s = grey_settings();
  s.resolution = 150;
  s.bits_per_channel = 16;
  s.image_type = 1;
  s.file_mode = 1;
  s.option = 1;
  return s;
}

// The table's size depends on the entry count, image type and bit depth; each byte holds the low
// byte of its index, so byte 300 holds 44.
Bytes tone_table(const ScanSettings& s) {
  Bytes table(tone_table_bytes(s.tone_entries, s.image_type, s.bits_per_channel));
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i);
  return table;
}

// The encoder's optional is taken without a check, so only the two fixed settings above, which it
// accepts, are passed; the tone table comes from the same settings, so its size matches them.
Bytes begin_scan(const ScanSettings& s) {
  return *encode_begin_scan(s, 0, tone_table(s));
}

// Password "secret" is the one usage() and the orvella profile seed carry; the wrong_password seed
// uses another to reach the refusal path.
Bytes login() {
  return encode_login(Login{0, "secret", "PC2"});
}

// Scanner, usage and properties queries, the order the sessions below open with.
Bytes client_identification() {
  return join({packet(Command::QueryScanner, encode_query()), packet(Command::QueryUsage, encode_query()),
               packet(Command::QueryProperties, encode_query())});
}

// ---- What the server answers ----

ScannerIdentity identity() {
  return ScannerIdentity{0, 0x0A31, "Virtual Flatbed 600", 0x0102, 0x4D2, 0, 0};
}

// Only an in-use slot names its user, so usage(false) leaves address and name unset.
UsageRecord usage(bool in_use) {
  UsageRecord u;
  u.set_slot_index(0);
  u.set_in_use(in_use ? 1 : 0);
  u.set_feature_a(1);
  if (in_use) {
    u.set_user_address("10.77.0.3");
    u.set_user_name("PC3");
  }
  u.set_password("secret");
  u.set_status(0);
  return u;
}

PropertiesRecord properties() {
  PropertiesRecord p;
  p.set_max_width(8500);
  p.set_max_length(11690);
  p.set_second_area_width(8500);
  p.set_second_area_length(14000);
  p.set_optical_resolution(600);
  p.set_option_value(1);
  p.set_has_feeder(1);
  p.set_status(0);
  p.set_mode_bits(3);
  p.set_driver_version(0x0201);
  return p;
}

// The size is computed in size_t so lines × bytes_per_line cannot wrap; byte 40 holds 280 mod 256
// = 24. The seeds set `more` on every block of a scan except the last.
Bytes image_block(uint32_t lines, uint32_t bytes_per_line, uint32_t more) {
  Bytes data(static_cast<size_t>(lines) * bytes_per_line);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  return *encode_image_block(ImageBlockHeader{lines, bytes_per_line, more}, data);
}

// Every byte is 0xD8; the seeds send 1000 and then 500 bytes so the chunks add up to the declared
// total of 1500.
Bytes file_chunk(uint32_t total, uint32_t length) {
  Bytes chunk(length, 0xD8);
  return *encode_file_chunk(total, chunk);
}

// Bytes count up from 1.
Bytes forward24_data() {
  ForwardData data{};
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  return encode_forward_call24(data);
}

// ---- stream_reader: [side | lines << 1][receive-size seed][stream] ----

Bytes stream_seed(bool client, uint8_t lines, uint8_t size_seed, const Bytes& stream) {
  // Bit 0 is the side and the line count sits above it, so a client with 8 lines gives (8 << 1) |
  // 1 = 17; counts above 127 lose their top bit.
  return join({Bytes{static_cast<uint8_t>((lines << 1) | (client ? 1 : 0)), size_seed}, stream});
}

// Server seeds hold what a client sends and client seeds what a server answers, each in session
// order.
void stream_reader_seeds() {
  const auto grey = grey_settings();
  const auto colour = colour16_settings();
  // A whole client session: identification, login, the forwarded calls, a scan read in two
  // requests of 100 and 200 lines, end, idle answer and release.
  write_seed("stream_reader", "server_line_scan",
             stream_seed(false, 0, 0x5A,
                         join({client_identification(), packet(Command::Login, login()),
                               packet(Command::ForwardCall9, encode_forward_call9({1, 0x10000})),
                               packet(Command::ForwardCall23, encode_forward_call23({1, 2, 3})),
                               packet(Command::ForwardCall24, forward24_data()),
                               packet(Command::ForwardCall25), packet(Command::BeginScan, begin_scan(grey)),
                               packet(Command::ReadLines, encode_read_lines(100)),
                               packet(Command::ReadLines, encode_read_lines(200)), packet(Command::EndScan),
                               packet(Command::IdleAnswer, encode_idle_answer(true)),
                               packet(Command::Release, encode_release(0))})));
  write_seed("stream_reader", "server_file_scan_colour16",
             stream_seed(false, 0, 0,
                         join({packet(Command::QueryScanner, encode_query()), packet(Command::Login, login()),
                               packet(Command::BeginScanWithProgress, begin_scan(colour)),
                               packet(Command::SendImageFile), packet(Command::Reject),
                               packet(Command::Release, encode_release(0))})));
  // The bare "test" probe first, then a real packet on the same stream.
  write_seed(
      "stream_reader", "server_probe_then_query",
      stream_seed(false, 0, 3, join({text_bytes("test"), packet(Command::QueryScanner, encode_query())})));

  // 300 bytes per line for 300 pixels; the two blocks below carry 4 and 6 lines of 300 bytes, 10
  // in all, matching the last field.
  const ScanStarted started{8, 0, 300, 300, 10};
  write_seed("stream_reader", "client_line_scan",
             stream_seed(true, 8, 0x21,
                         join({packet(Command::ScannerIdentity, encode_scanner_identity(identity())),
                               packet(Command::UsageInfo, usage(false).to_vector()),
                               packet(Command::PropertiesInfo, properties().to_vector()),
                               packet(Command::LoginAccepted),
                               packet(Command::ForwardResult9, encode_forward_result(true)),
                               packet(Command::ForwardResult25, encode_forward_result25({true, {}})),
                               packet(Command::ScanStarted, encode_scan_started(started)),
                               packet(Command::ImageBlock, image_block(4, 300, 1)),
                               packet(Command::ImageBlock, image_block(6, 300, 0)),
                               packet(Command::IdleWarning, encode_idle_warning({25, 5}))})));
  // 24-bit colour: 150 pixels × 3 bytes gives the 450 bytes per line.
  write_seed(
      "stream_reader", "client_file_scan",
      stream_seed(true, 0, 0x77,
                  join({packet(Command::ScanStarted, encode_scan_started(ScanStarted{24, 1, 450, 150, 150})),
                        packet(Command::FileChunk, file_chunk(1500, 1000)),
                        packet(Command::FileChunk, file_chunk(1500, 500))})));
  // Answers a server gives when it cannot serve: an empty identity, an all-default one,
  // not-available records, two login refusals, a scan error and a close.
  write_seed(
      "stream_reader", "client_refusals",
      stream_seed(true, 0, 0,
                  join({packet(Command::ScannerIdentity),
                        packet(Command::ScannerIdentity, encode_scanner_identity(ScannerIdentity{})),
                        packet(Command::UsageInfo, UsageRecord::not_available().to_vector()),
                        packet(Command::PropertiesInfo, PropertiesRecord::not_available().to_vector()),
                        packet(Command::LoginRefused, encode_error_code(ServiceErrorCode::WrongPassword)),
                        packet(Command::LoginRefused, encode_error_code(ServiceErrorCode::UsedByAnotherUser)),
                        packet(Command::ScanError, encode_error_code(ServiceErrorCode::PaperJam)),
                        packet(Command::ConnectionClosed)})));
  // One version above the current one.
  write_seed(
      "stream_reader", "client_newer_version",
      stream_seed(true, 0, 9,
                  build_packet(kVersion + 1, Command::ScannerIdentity, encode_scanner_identity(identity()))));
}

// ---- payloads: each payload alone ----

void payload_seeds() {
  // Payloads without packet framing; each name becomes a file name, so a repeated name would
  // replace the earlier seed.
  const auto grey = grey_settings();
  const auto colour = colour16_settings();
  const std::pair<const char*, Bytes> seeds[] = {
      {"query", encode_query()},
      {"scanner_identity", encode_scanner_identity(identity())},
      {"usage_in_use", usage(true).to_vector()},
      {"properties", properties().to_vector()},
      {"scan_settings", encode_scan_settings(grey)},
      {"begin_scan_grey", begin_scan(grey)},
      {"begin_scan_colour16", begin_scan(colour)},
      {"scan_started", encode_scan_started(ScanStarted{24, 1, 900, 300, 300})},
      {"image_block", image_block(2, 16, 1)},
      {"read_lines", encode_read_lines(64)},
      {"scan_error", encode_error_code(ServiceErrorCode::ScanFailure)},
      {"file_chunk", file_chunk(100, 100)},
      {"login", login()},
      {"release", encode_release(0)},
      {"forward_call9", encode_forward_call9({1, 0x10000})},
      {"forward_call23", encode_forward_call23({1, 2, 3})},
      {"forward_call24", forward24_data()},
      {"forward_result", encode_forward_result(true)},
      {"forward_result25", encode_forward_result25({true, {}})},
      {"idle_warning", encode_idle_warning({25, 5})},
      {"discovery_record", encode_discovery_record(DiscoveryRecord{"", 300, "SCANHOST"})},
      {"relay_text", text_bytes("The scanner is free now.")},
      {"hand_off", encode_message_hand_off(MessageHandOff{"10.77.0.2", "Scan is done"})},
  };
  for (const auto& [name, bytes] : seeds) write_seed("payloads", name, bytes);
}

// ---- discovery: whole datagrams ----

void discovery_seeds() {
  // Requests from a client and from the server's own name, a reply, a reply from a newer version,
  // and the bare probe text.
  write_seed("discovery", "request_from_pc2",
             build_discovery_datagram(kVersion, Command::DiscoveryRequest, DiscoveryRecord{"", 0, "PC2"}));
  write_seed(
      "discovery", "request_from_server_itself",
      build_discovery_datagram(kVersion, Command::DiscoveryRequest, DiscoveryRecord{"", 0, "SCANHOST"}));
  write_seed(
      "discovery", "reply",
      build_discovery_datagram(kVersion, Command::DiscoveryReply, DiscoveryRecord{"", 300, "SCANHOST"}));
  write_seed(
      "discovery", "reply_newer_version",
      build_discovery_datagram(kVersion + 1, Command::DiscoveryReply, DiscoveryRecord{"", 300, "SCANHOST"}));
  write_seed("discovery", "network_test_probe", text_bytes("test"));
}

// ---- relay_receiver: operations ----

Bytes open_from(uint8_t address) {
  // Relay operations keep their kind in the low two bits (0 open, 1 deliver, 2 close) and the
  // address or connection above them, so open_from(2) gives 8 and values above 63 lose bits.
  return Bytes{static_cast<uint8_t>(address << 2)};
}
// The length follows as two bytes, low first, so 300 bytes give 0x2C, 0x01; a part longer than
// 65535 bytes would have its length cut.
Bytes deliver(uint8_t connection, const Bytes& bytes) {
  return join({Bytes{static_cast<uint8_t>((connection << 2) | 1), static_cast<uint8_t>(bytes.size()),
                     static_cast<uint8_t>(bytes.size() >> 8)},
               bytes});
}
Bytes close_connection(uint8_t connection) {
  return Bytes{static_cast<uint8_t>((connection << 2) | 2)};
}

void relay_seeds() {
  const Bytes identity = build_relay_identity("PC2");
  const Bytes text = build_relay_text("Your scan is ready.");
  write_seed("relay_receiver", "identity_and_text_in_one_read",
             join({open_from(0), deliver(0, join({identity, text})), close_connection(0)}));
  // The text is split after 5 bytes so it spans two deliveries, followed by an empty text.
  write_seed("relay_receiver", "two_texts_in_pieces",
             join({open_from(1), deliver(0, identity), deliver(0, Bytes(text.begin(), text.begin() + 5)),
                   deliver(0, Bytes(text.begin() + 5, text.end())), deliver(0, build_relay_text("")),
                   close_connection(0)}));
  // The seeds number connections in the order they were opened, so the second connection here is 1
  // even though the first was closed.
  write_seed("relay_receiver", "second_identity_keeps_first_name",
             join({open_from(0), deliver(0, join({identity, text})), close_connection(0), open_from(0),
                   deliver(1, join({build_relay_identity("OTHER"), text})), close_connection(1)}));
  // Text with no identity first, then an HTTP request line on a second connection that is never
  // closed.
  write_seed("relay_receiver", "text_without_identity_and_garbage",
             join({open_from(2), deliver(0, text), open_from(2), deliver(1, text_bytes("GET / HTTP/1.0\r\n")),
                   close_connection(0)}));
}

// ---- server_dispatch: the same operations, a client session each ----

void server_dispatch_seeds() {
  // The same operation bytes as relay_receiver, each connection a client session.
  const auto grey = grey_settings();
  const auto colour = colour16_settings();
  const Bytes log_in = join({client_identification(), packet(Command::Login, login())});
  write_seed(
      "server_dispatch", "line_scan",
      join({open_from(0),
            deliver(0, join({log_in, packet(Command::ForwardCall9, encode_forward_call9({1, 0x10000})),
                             packet(Command::ForwardCall25), packet(Command::BeginScan, begin_scan(grey))})),
            deliver(0, packet(Command::ReadLines, encode_read_lines(100))),
            deliver(0, packet(Command::ReadLines, encode_read_lines(300))),
            deliver(0, join({packet(Command::EndScan), packet(Command::Release, encode_release(0))})),
            close_connection(0)}));
  write_seed("server_dispatch", "file_scan_with_progress",
             join({open_from(1),
                   deliver(0, join({log_in, packet(Command::BeginScanWithProgress, begin_scan(colour))})),
                   deliver(0, packet(Command::SendImageFile)), close_connection(0)}));
  // Connection 1 logs in and starts a scan while connection 0 holds one, then logs in again after
  // 0 closes.
  write_seed("server_dispatch", "second_user_while_scanning",
             join({open_from(0), deliver(0, join({log_in, packet(Command::BeginScan, begin_scan(grey))})),
                   open_from(1), deliver(1, log_in), deliver(1, packet(Command::BeginScan, begin_scan(grey))),
                   close_connection(0), deliver(1, log_in)}));
  // A wrong password, a read with no scan started, then the probe text.
  write_seed("server_dispatch", "wrong_password_and_garbage",
             join({open_from(1),
                   deliver(0, join({packet(Command::QueryScanner, encode_query()),
                                    packet(Command::Login, encode_login(Login{0, "wrong", "PC3"})),
                                    packet(Command::ReadLines, encode_read_lines(10))})),
                   deliver(0, text_bytes("test"))}));
}

// ---- client_dispatch: [operation | parameter << 4][u16 length][server bytes] ----

Bytes step(uint8_t operation, uint8_t parameter, const Bytes& answer) {
  // The operation takes the low four bits and the parameter the high four, so kReadLines with 12
  // gives 0xCA; the answer length follows as two bytes, low first.
  return join({Bytes{static_cast<uint8_t>(operation | (parameter << 4)), static_cast<uint8_t>(answer.size()),
                     static_cast<uint8_t>(answer.size() >> 8)},
               answer});
}

void client_dispatch_seeds() {
  // Values run 0 to 15 so each fits the four bits step gives it; reordering them changes what
  // every seed below encodes.
  enum : uint8_t {
    kIdentify,
    kLogIn,
    kUsage,
    kProperties,
    kForward9,
    kForward23,
    kForward24,
    kForward25,
    kLineScan,
    kFileScan,
    kReadLines,
    kFetchFile,
    kEndScan,
    kReconnect,
    kServerCloses,
    kNothing
  };
  // The identification, login, usage and properties answers the file_scan and line_scan seeds
  // start from.
  const Bytes session =
      join({step(kIdentify, 0, packet(Command::ScannerIdentity, encode_scanner_identity(identity()))),
            step(kLogIn, 0, packet(Command::LoginAccepted)),
            step(kUsage, 0, packet(Command::UsageInfo, usage(true).to_vector())),
            step(kProperties, 0, packet(Command::PropertiesInfo, properties().to_vector()))});
  // A grey inch at 100 dpi: 100 lines of 100 bytes; reads of 1 + 7p lines.
  const Bytes started = packet(Command::ScanStarted, encode_scan_started(ScanStarted{8, 0, 100, 100, 100}));
  // Parameters 2 and 12 give 1 + 7·2 = 15 and 1 + 7·12 = 85 lines, together the 100 lines started
  // announces.
  write_seed("client_dispatch", "line_scan",
             join({session, step(kForward9, 0, packet(Command::ForwardResult9, encode_forward_result(true))),
                   step(kForward25, 0, packet(Command::ForwardResult25, encode_forward_result25({true, {}}))),
                   step(kLineScan, 0, started),
                   step(kReadLines, 2, packet(Command::ImageBlock, image_block(15, 100, 1))),
                   step(kReadLines, 12, packet(Command::ImageBlock, image_block(85, 100, 0))),
                   step(kNothing, 0, packet(Command::IdleWarning, encode_idle_warning({25, 5})))}));
  // Both file chunks come back in one answer.
  write_seed("client_dispatch", "file_scan",
             join({session, step(kFileScan, 0, started),
                   step(kFetchFile, 0,
                        join({packet(Command::FileChunk, file_chunk(1500, 1000)),
                              packet(Command::FileChunk, file_chunk(1500, 500))}))}));
  // A refusal or failure answer for each step, then the server closing and a reconnect met by
  // ConnectionClosed.
  write_seed(
      "client_dispatch", "refusals_and_close",
      join({step(kIdentify, 0, packet(Command::ScannerIdentity)),
            step(kLogIn, 0,
                 packet(Command::LoginRefused, encode_error_code(ServiceErrorCode::UsedByAnotherUser))),
            step(kLineScan, 1, packet(Command::ScanError, encode_error_code(ServiceErrorCode::PaperJam))),
            step(kForward23, 0, packet(Command::Reject)), step(kServerCloses, 0, {}),
            step(kReconnect, 0, packet(Command::ConnectionClosed))}));
  // Servers that lie about the line width (each once overflowed the
  // application's buffer; tests/client/session_robustness_test.cpp).
  const auto lying_start = [](uint32_t bytes_per_line, uint32_t pixels) {
    // Keeps the 8-bit grey type and 100 in the last field; only bytes per line and pixels vary.
    return packet(Command::ScanStarted, encode_scan_started(ScanStarted{8, 0, bytes_per_line, pixels, 100}));
  };
  // A second ScanStarted announcing 1000-byte lines arrives inside the first read's answer, ahead
  // of a block of 15 lines of 1000 bytes.
  write_seed(
      "client_dispatch", "regression_second_scan_started",
      join({step(kLineScan, 0, started),
            step(kReadLines, 2,
                 join({lying_start(1000, 1000), packet(Command::ImageBlock, image_block(15, 1000, 1))}))}));
  // 100000 bytes per line claimed for only 100 pixels.
  write_seed("client_dispatch", "regression_width_beyond_pixels",
             join({step(kLineScan, 0, lying_start(100000, 100)),
                   step(kReadLines, 2, packet(Command::ImageBlock, image_block(15, 1000, 1)))}));
  // 65539 is just above 65535, the largest 16-bit value, for both width and pixels.
  write_seed("client_dispatch", "regression_pixels_beyond_sixteen_bits",
             join({step(kLineScan, 0, lying_start(65539, 65539)),
                   step(kReadLines, 0, packet(Command::ImageBlock, image_block(1, 16000, 1)))}));
}

// ---- hand_off: the utility's records ----

void hand_off_seeds() {
  write_seed("hand_off", "address_and_text",
             encode_message_hand_off(MessageHandOff{"10.77.0.2", "Please collect your scan."}));
  // A 1023-byte text with a host name in place of an address.
  write_seed("hand_off", "name_and_long_text",
             encode_message_hand_off(MessageHandOff{"SCANHOST", std::string(1023, 'x')}));
  write_seed("hand_off", "empty", encode_message_hand_off(MessageHandOff{"", ""}));
  // Raw bytes one short of a full record, so the decoder meets a truncated input.
  write_seed("hand_off", "one_byte_short", Bytes(kMessageHandOffSize - 1, 'a'));
}

// ---- profile: [key to write][value length][value][file] ----

Bytes profile_seed(uint8_t key, const std::string& value, const std::string& file) {
  // The value length is one byte, so values up to 255 bytes; "  Lunch?  " gives 10. The file text
  // runs to the end of the seed.
  return join({Bytes{key, static_cast<uint8_t>(value.size())}, text_bytes(value), text_bytes(file)});
}

void profile_seeds() {
  write_seed("profile", "orvella_ini",
             profile_seed(0, "SCANHOST",
                          "; Settings shared by the programs of this PC\n"
                          "[Common]\nIsDefaultLocal=0\nDefaultScannerIP=10.77.0.1\nDefaultHostName=SCANHOST\n"
                          "OrvellaSupportedScanner=2\n\n[ShareScanner]\nShare=1\nPassword=secret\n"
                          "RemotePassword=\n\n[Port]\nTCP=300\nUDP=301\nMSG=302\n\n"
                          "[TimeOut]\nTCP=10000\nUDP=5000\nStartScan=30000\n\n"
                          "[MonitorIdleLocker]\nIdleTime=25\nConfirmTime=5\n\n"
                          "[SSModel]\nScannerCount=2\nModel0=2609\nModel1=2610\n\n[Connection]\nRecord=1\n"
                          "10.77.0.2=40213\n"));
  // CRLF line ends, with a value that has leading and trailing spaces.
  write_seed("profile", "vmsg_ini",
             profile_seed(13, "  Lunch?  ",
                          "[Message]\r\nCount=3\r\nMsg0=The scanner is free now.\r\nMsg1=Please collect your "
                          "scan.\r\nMsg2=Paper jam, please help!\r\n"));
  write_seed(
      "profile", "control_ini",
      profile_seed(15, "PC2",
                   "[ScannerUser]\nnBrovikUser=5\nnTBrovikUser=4\nbRemoteUser=1\nsRemoteUserName=PC2\n"));
  // Spaced section and key names, a value with a newline in it, a comment line, a repeated
  // section, an unclosed header and a key with no value.
  write_seed(
      "profile", "odd_spelling",
      profile_seed(6, "12abc\nUDP=9",
                   "  [ port ]  \nTCP = 12abc\n# comment\n[port]\nTCP=400\n[Common\nIsDefaultLocal\n"));
  // An empty file, so the key is written to a profile that has nothing in it yet.
  write_seed("profile", "missing_file", profile_seed(3, "1", ""));
}

}  // namespace

// Exits with 2 on a wrong argument count before any file is written; the generators do not depend
// on each other's order.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  stream_reader_seeds();
  payload_seeds();
  discovery_seeds();
  relay_seeds();
  server_dispatch_seeds();
  client_dispatch_seeds();
  hand_off_seeds();
  profile_seeds();
  return 0;
}
