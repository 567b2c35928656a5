/*
 * Implements the commands of svc_probe. ProbeClient owns one TCP socket and a packet reader that
 * collects received bytes until whole packets can be taken out. ProbeScript turns each text
 * command line into a request, waits for the answer and renders it as the one line of text the
 * tests compare. run connects again on demand before any verb that needs TCP, while connect, udp
 * and sleep work without it. Scan verbs depend on order: begin stores the bytes per line and line
 * count that image later uses to decide when to stop.
 */
#include "probe_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/protocol/payloads.h"
#include "common/protocol/records.h"
#include "common/system.h"

namespace talvik::hallbeck::test {

using protocol::Command;

namespace {

// The wait for an answer to any request verb, and the default wait of the file verb.
constexpr int kAnswerTimeoutMs = 30000;
// 300 << 20 = 314572800 bytes, handed to the packet reader when the client is built.
constexpr uint32_t kProbeMaxPayload = 300u << 20;

// Two lowercase digits per byte, high nibble first: the bytes 0x0a 0xff give "0aff".
std::string hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Reads two hex digits at a time, so "0aff" gives 0x0a 0xff. An odd last digit is dropped, and a
// non-hex pair makes std::stoul throw.
std::vector<uint8_t> unhex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

// The first word that starts with the key and "=" wins. For key "res", the word "res=600" gives
// "600", while "resolution=1" does not match.
std::string key_value(const std::vector<std::string>& words, const std::string& key,
                      const std::string& fallback) {
  for (const auto& word : words) {
    if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
  }
  return fallback;
}

// Base 0 accepts "0x10" (16) and "010" (octal, 8) as well as decimal. An absent key parses the
// fallback, and a bad value throws.
long number(const std::vector<std::string>& words, const std::string& key, long fallback) {
  return std::stol(key_value(words, key, std::to_string(fallback)), nullptr, 0);
}

}  // namespace

// Whitespace-separated words; runs of spaces yield no empty words, and a blank line gives none.
std::vector<std::string> split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Appends the decoded fields only when the payload decodes, as in "packet IdleWarning idle=1
// left=1", or the error code after ScanError and LoginRefused. Other packets give just their
// command name.
std::string describe(const protocol::Packet& packet) {
  std::string text = std::string("packet ") + protocol::command_name(packet.command());
  if (packet.is(Command::IdleWarning)) {
    if (const auto warning = protocol::decode_idle_warning(packet.payload)) {
      text +=
          " idle=" + std::to_string(warning->idle_minutes) + " left=" + std::to_string(warning->minutes_left);
    }
  } else if (packet.is(Command::ScanError) || packet.is(Command::LoginRefused)) {
    if (const auto code = protocol::decode_error_code(packet.payload)) text += " " + std::to_string(*code);
  }
  return text;
}

ProbeClient::ProbeClient() : reader_(kProbeMaxPayload) {}
ProbeClient::~ProbeClient() {
  close();
}

// Any earlier socket is closed first. A size stored by set_receive_buffer is applied before
// connect so the connection is set up with it. On success the reader is cleared and closed_ reset,
// so bytes and end-of-stream from an old connection do not leak into the new one.
bool ProbeClient::connect(const std::string& address, uint16_t port) {
  close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer_ > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_, sizeof receive_buffer_);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close();
    return false;
  }
  closed_ = false;
  reader_.clear();
  return true;
}

// fd_ of -1 marks that there is no socket; receive then returns at once when its buffer holds no
// packet.
void ProbeClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Without a socket the size is kept for the next connect; with one it applies now. The stall verb
// asks for 1 byte, so little unread data can queue on the client side.
void ProbeClient::set_receive_buffer(int bytes) {
  if (fd_ < 0) {
    receive_buffer_ = bytes;
    return;
  }
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// send may write only part of the buffer, so the loop continues from where it stopped.
// MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE. Any
// error or zero-byte send gives false.
bool ProbeClient::send_bytes(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

// Frames the payload with the protocol version and the command before sending it whole.
bool ProbeClient::send(Command command, std::span<const uint8_t> payload) {
  return send_bytes(protocol::build_packet(protocol::kScannerProtocolVersion, command, payload));
}

// Complete packets already in the reader come first, even after the peer closed, so answers that
// arrived before the close are still returned. Otherwise it polls for the time left, and a poll
// timeout or interruption loops back to the deadline check. recv fills the reader's free space and
// commits it; 0 or an error marks closed_.
std::optional<protocol::Packet> ProbeClient::receive(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (auto packet = reader_.next()) return packet;
    if (fd_ < 0 || closed_) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const auto space = reader_.free_space();
    const ssize_t got = ::recv(fd_, space.data(), space.size(), 0);
    if (got <= 0) {
      closed_ = true;
      continue;
    }
    reader_.commit(static_cast<size_t>(got));
  }
}

std::optional<protocol::Packet> ProbeScript::answer() {
  return client_.receive(kAnswerTimeoutMs);
}

// Runs one command line and returns its answer text. connect, udp and sleep run without a TCP
// connection; every later verb first connects to the last address and port when not connected.
// "connect ADDR PORT" remembers them, and a bare "connect" reconnects.
std::string ProbeScript::run(const std::string& line) {
  const auto words = split(line);
  if (words.empty()) return "empty";
  const std::string& verb = words[0];
  auto arg = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
  if (verb == "connect") {
    if (words.size() >= 3) {
      address_ = words[1];
      port_ = static_cast<uint16_t>(std::stoul(words[2]));
    }
    return client_.connect(address_, port_) ? "connected" : "connect failed";
  }
  if (verb == "udp") return udp(words);
  if (verb == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(arg(1))));
    return "slept";
  }
  if (!client_.connected() && !client_.connect(address_, port_)) return "connect failed";
  if (verb == "identify") return identify();
  if (verb == "usage") return usage();
  if (verb == "props") return properties();
  if (verb == "login") return login(words);
  if (verb == "begin") return begin(words);
  if (verb == "read") return read(static_cast<uint32_t>(std::stoul(arg(1))));
  if (verb == "image") {
    // "image 33 out" or "image 33,5,70 out": the counts asked in turn, round again
    std::vector<uint32_t> counts;
    std::istringstream list(arg(1));
    for (std::string count; std::getline(list, count, ',');) counts.push_back(std::stoul(count));
    return image(counts, arg(2));
  }
  if (verb == "file") return file(arg(1), words.size() > 2 ? std::stoi(arg(2)) : kAnswerTimeoutMs);
  if (verb == "expect") return expect(std::stoi(arg(1)));
  if (verb == "close") {
    client_.close();
    return "closed";
  }
  if (verb == "stall") {
    client_.set_receive_buffer(1);
    return "stalled";
  }
  // fwd9, fwd23 and fwd24 are told apart in forward; any other word starting with fwd sends
  // ForwardCall25.
  if (verb.rfind("fwd", 0) == 0) return forward(words);
  // The remaining verbs only send and read no answer; an unknown verb falls through to the failure
  // text.
  bool sent = false;
  if (verb == "end") sent = client_.send(Command::EndScan);
  if (verb == "reject") sent = client_.send(Command::Reject);
  if (verb == "release")
    sent =
        client_.send(Command::Release, protocol::encode_release(static_cast<uint16_t>(std::stoul(arg(1)))));
  // Any argument other than "0", a missing one included, answers yes.
  if (verb == "answer") sent = client_.send(Command::IdleAnswer, protocol::encode_idle_answer(arg(1) != "0"));
  if (verb == "raw") sent = client_.send_bytes(unhex(arg(1)));
  if (verb == "sendfile") sent = client_.send(Command::SendImageFile);
  return sent ? "sent" : "unknown or failed: " + line;
}

// A non-identity answer is described as a packet. An empty payload means no identity at all, and a
// decoded record that is not present gives unavailable.
std::string ProbeScript::identify() {
  client_.send(Command::QueryScanner, protocol::encode_query());
  const auto packet = answer();
  if (!packet) return "timeout";
  if (!packet->is(Command::ScannerIdentity)) return describe(*packet);
  if (packet->payload.empty()) return "identity none";
  const auto id = protocol::decode_scanner_identity(packet->payload);
  if (!id.present()) return "identity unavailable";
  std::ostringstream out;
  out << "identity slot=" << id.slot << " id=" << id.device_id << " fw=" << id.firmware_version
      << " code=" << id.device_code << " model=" << id.model_name;
  return out.str();
}

std::string ProbeScript::usage() {
  client_.send(Command::QueryUsage, protocol::encode_query());
  const auto packet = answer();
  if (!packet) return "timeout";
  if (!packet->is(Command::UsageInfo)) return describe(*packet);
  const auto record = protocol::UsageRecord::from_bytes(packet->payload);
  if (!record) return "usage badsize";
  if (!record->available()) return "usage unavailable";
  std::ostringstream out;
  out << "usage slot=" << record->slot_index() << " inuse=" << record->in_use()
      << " a=" << int(record->feature_a()) << " b=" << int(record->feature_b())
      << " address=" << record->user_address() << " name=" << record->user_name()
      << " password=" << record->password();
  return out.str();
}

std::string ProbeScript::properties() {
  client_.send(Command::QueryProperties, protocol::encode_query());
  const auto packet = answer();
  if (!packet) return "timeout";
  if (!packet->is(Command::PropertiesInfo)) return describe(*packet);
  const auto p = protocol::PropertiesRecord::from_bytes(packet->payload);
  if (!p) return "props badsize";
  if (!p->available()) return "props unavailable";
  std::ostringstream out;
  out << "props slot=" << p->slot_index() << " res=" << p->optical_resolution() << " width=" << p->max_width()
      << " length=" << p->max_length() << " width2=" << p->second_area_width()
      << " length2=" << p->second_area_length() << " width3=" << p->third_area_width()
      << " length3=" << p->third_area_length() << " feeder=" << int(p->has_feeder())
      << " adapter=" << int(p->has_adapter()) << " feederprop=" << int(p->feeder_property())
      << " option=" << p->option_value() << " modes=" << int(p->mode_bits())
      << " driver=" << p->driver_version();
  return out.str();
}

std::string ProbeScript::login(const std::vector<std::string>& words) {
  if (words.size() < 4) return "usage: login SLOT PASS NAME";
  // A password of "-" is sent as empty, so "login 0 - PC2" logs into slot 0 with no password as
  // PC2.
  protocol::Login request{static_cast<uint16_t>(std::stoul(words[1])), words[2] == "-" ? "" : words[2],
                          words[3]};
  client_.send(Command::Login, protocol::encode_login(request));
  const auto packet = answer();
  if (!packet) return "timeout";
  if (packet->is(Command::LoginAccepted)) return "login accepted";
  if (packet->is(Command::LoginRefused))
    return "login refused " + std::to_string(*protocol::decode_error_code(packet->payload));
  return describe(*packet);
}

// Every setting falls back to a default when its key=value word is absent, so "begin res=600
// right=8268 bottom=11693" changes only three of them; the computer name defaults to this PC's.
std::string ProbeScript::begin(const std::vector<std::string>& words) {
  protocol::ScanSettings s;
  s.resolution = static_cast<uint32_t>(number(words, "res", 100));
  s.source_mode = static_cast<uint16_t>(number(words, "source", 0));
  s.bits_per_channel = static_cast<uint16_t>(number(words, "bits", 8));
  s.image_type = static_cast<uint16_t>(number(words, "type", 1));
  s.file_mode = static_cast<uint16_t>(number(words, "option", 0));
  s.setup_value = static_cast<uint16_t>(number(words, "value", 0));
  s.mode_value = static_cast<uint16_t>(number(words, "mode", 1));
  s.left = static_cast<uint32_t>(number(words, "left", 0));
  s.top = static_cast<uint32_t>(number(words, "top", 0));
  s.right = static_cast<uint32_t>(number(words, "right", 1000));
  s.bottom = static_cast<uint32_t>(number(words, "bottom", 1000));
  s.tone_entries = static_cast<uint32_t>(number(words, "tone", 0));
  s.computer_name = key_value(words, "name", computer_name());
  const auto table_bytes = protocol::tone_table_bytes(s.tone_entries, s.image_type, s.bits_per_channel);
  const long shorten = number(words, "short", 0);  // bytes left out of the table (bad requests)
  // The table size follows from the tone entries, image type and bits. short=N removes N bytes,
  // clamped at zero, so the server receives a table that is too short.
  std::vector<uint8_t> table(static_cast<size_t>(table_bytes - std::min<uint64_t>(table_bytes, shorten)));
  // Filled with 255, 254, ... 0, repeating every 256 bytes.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(255 - i % 256);
  auto payload = protocol::encode_scan_settings(s);
  // The encoded settings are padded with zeros or cut to the fixed part's size, and the table
  // follows right after.
  payload.resize(protocol::kBeginScanFixedSize, 0);
  payload.insert(payload.end(), table.begin(), table.end());
  const bool progress = number(words, "progress", 0) != 0;
  client_.send(progress ? Command::BeginScanWithProgress : Command::BeginScan, payload);
  const auto packet = answer();
  if (!packet) return "timeout";
  if (packet->is(Command::ScanStarted)) {
    const auto started = protocol::decode_scan_started(packet->payload);
    bytes_per_line_ = started->bytes_per_line;
    lines_total_ = started->lines;
    std::ostringstream out;
    out << "started bpp=" << started->bits_per_pixel << " colour=" << started->colour
        << " bpl=" << started->bytes_per_line << " ppl=" << started->pixels_per_line
        << " lines=" << started->lines;
    return out.str();
  }
  if (packet->is(Command::ScanError))
    return "scanerror " + std::to_string(*protocol::decode_error_code(packet->payload));
  return describe(*packet);
}

std::string ProbeScript::read(uint32_t lines) {
  client_.send(Command::ReadLines, protocol::encode_read_lines(static_cast<uint16_t>(lines)));
  const auto packet = answer();
  if (!packet) return "timeout";
  if (!packet->is(Command::ImageBlock)) return describe(*packet);
  const auto block = protocol::decode_image_block(packet->payload);
  if (!block) return "block malformed";
  std::ostringstream out;
  out << "block lines=" << block->header.lines << " bpl=" << block->header.bytes_per_line
      << " more=" << block->header.more << " bytes=" << block->data.size();
  return out.str();
}

std::string ProbeScript::image(const std::vector<uint32_t>& counts, const std::string& path) {
  std::ofstream out;
  // Blocks are written to a file only when a path other than "-" is given.
  if (!path.empty() && path != "-") out.open(path, std::ios::binary);
  uint32_t total = 0, blocks = 0;
  uint64_t bytes = 0;
  for (;;) {
    const uint32_t lines = counts[blocks % counts.size()];
    client_.send(Command::ReadLines, protocol::encode_read_lines(static_cast<uint16_t>(lines)));
    const auto packet = answer();
    if (!packet) return "timeout after " + std::to_string(total) + " lines";
    if (!packet->is(Command::ImageBlock))
      return describe(*packet) + " after " + std::to_string(total) + " lines";
    const auto block = protocol::decode_image_block(packet->payload);
    if (!block) return "block malformed";
    if (out)
      out.write(reinterpret_cast<const char*>(block->data.data()),
                static_cast<std::streamsize>(block->data.size()));
    total += block->header.lines;
    bytes += block->data.size();
    ++blocks;
    // Stops when the server says no more follow or the line count from begin is reached. For
    // example, 100 lines asked 40 at a time end after blocks of 40, 40 and 20.
    if (block->header.more == 0 || total >= lines_total_) break;
  }
  return "image lines=" + std::to_string(total) + " bytes=" + std::to_string(bytes) +
         " blocks=" + std::to_string(blocks);
}

// Sends one SendImageFile request and gathers FileChunk packets until the bytes received reach the
// total length the latest chunk announces. The answer lists every chunk size, comma-separated; a
// timeout reports what arrived as partial.
std::string ProbeScript::file(const std::string& path, int timeout_ms) {
  client_.send(Command::SendImageFile);
  std::ofstream out;
  if (!path.empty() && path != "-") out.open(path, std::ios::binary);
  uint64_t received = 0;
  std::string chunks;
  for (;;) {
    const auto packet = client_.receive(timeout_ms);
    if (!packet) return "partial received=" + std::to_string(received) + " chunks=" + chunks;
    if (packet->is(Command::ScanError))
      return "scanerror " + std::to_string(*protocol::decode_error_code(packet->payload));
    if (!packet->is(Command::FileChunk)) return describe(*packet);
    const auto chunk = protocol::decode_file_chunk(packet->payload);
    if (!chunk) return "chunk malformed";
    if (out)
      out.write(reinterpret_cast<const char*>(chunk->chunk.data()),
                static_cast<std::streamsize>(chunk->chunk.size()));
    received += chunk->chunk.size();
    chunks += (chunks.empty() ? "" : ",") + std::to_string(chunk->chunk.size());
    if (received >= chunk->total_length) {
      return "file total=" + std::to_string(chunk->total_length) + " chunks=" + chunks;
    }
  }
}

// Waits for one unasked packet. With none, "closed" means the peer ended the connection and
// "silence" that it is still open, which the idle test uses to see that release keeps the
// connection.
std::string ProbeScript::expect(int timeout_ms) {
  const auto packet = client_.receive(timeout_ms);
  if (packet) return describe(*packet);
  return client_.peer_closed() ? "closed" : "silence";
}

std::string ProbeScript::forward(const std::vector<std::string>& words) {
  auto arg = [&](size_t i) { return i < words.size() ? std::stoul(words[i], nullptr, 0) : 0ul; };
  if (words[0] == "fwd9") {
    client_.send(Command::ForwardCall9, protocol::encode_forward_call9(
                                            {static_cast<uint16_t>(arg(1)), static_cast<uint32_t>(arg(2))}));
  } else if (words[0] == "fwd23") {
    client_.send(Command::ForwardCall23,
                 protocol::encode_forward_call23({static_cast<uint8_t>(arg(1)), static_cast<uint16_t>(arg(2)),
                                                  static_cast<uint16_t>(arg(3))}));
  } else if (words[0] == "fwd24") {
    protocol::ForwardData data{};
    // fwd24 sends the bytes 1, 2, 3 and so on across the whole ForwardData array.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    client_.send(Command::ForwardCall24, protocol::encode_forward_call24(data));
  } else {
    client_.send(Command::ForwardCall25);
  }
  const auto packet = answer();
  if (!packet) return "timeout";
  // A ForwardResult25 answer gives its success flag and its data in hex. Any other answer is read
  // as a plain result flag, or described if it does not decode as one.
  if (packet->is(Command::ForwardResult25)) {
    const auto result = protocol::decode_forward_result25(packet->payload);
    return "result25 " + std::to_string(result->succeeded) + " " + hex(result->data);
  }
  const auto ok = protocol::decode_forward_result(packet->payload);
  if (!ok) return describe(*packet);
  return std::string("result ") + (*ok ? "1" : "0");
}

std::string ProbeScript::udp(const std::vector<std::string>& words) {
  // udp ADDR PORT NAME [size=143] [cmd=0] [version=1091] [timeout=MS]
  if (words.size() < 4) return "usage: udp ADDR PORT NAME";
  protocol::DiscoveryRecord request;
  request.name = words[3];
  // cmd, version and size let a test send a malformed request; size pads the datagram with zeros
  // or cuts it.
  const auto command = static_cast<protocol::Command>(number(words, "cmd", 0));
  auto datagram = protocol::build_discovery_datagram(
      static_cast<uint16_t>(number(words, "version", protocol::kScannerProtocolVersion)), command, request);
  datagram.resize(static_cast<size_t>(number(words, "size", static_cast<long>(datagram.size()))), 0);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::stoul(words[2])));
  inet_pton(AF_INET, words[1].c_str(), &to.sin_addr);
  ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  sockaddr_in mine{};
  socklen_t mine_size = sizeof mine;
  // The local port the kernel picked is reported as myport in a reply line.
  getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_size);
  std::string result = "noreply";
  pollfd p{fd, POLLIN, 0};
  // Waits up to timeout ms, 1500 by default, and reads just the first datagram. It must parse as a
  // DiscoveryReply of the protocol version, otherwise a badreply line with the byte count results;
  // a negative recvfrom result is parsed as zero bytes.
  if (::poll(&p, 1, static_cast<int>(number(words, "timeout", 1500))) > 0) {
    uint8_t buffer[512];
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t got =
        ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    const auto reply = protocol::parse_discovery_datagram(
        std::span(buffer, static_cast<size_t>(std::max<ssize_t>(got, 0))), protocol::Command::DiscoveryReply,
        protocol::kScannerProtocolVersion);
    char address[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    if (reply) {
      result = "reply from=" + std::string(address) + ":" + std::to_string(ntohs(from.sin_port)) +
               " port=" + std::to_string(reply->port) + " name=" + reply->name +
               " addresstext=" + (reply->address.empty() ? "empty" : reply->address) +
               " myport=" + std::to_string(ntohs(mine.sin_port));
    } else {
      result = "badreply size=" + std::to_string(got);
    }
  }
  ::close(fd);
  return result;
}

}  // namespace talvik::hallbeck::test
