// The relay protocol on loopback: what a Send puts on the wire, and how the
// receiving side cuts, names and hands on what arrives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/main_loop.h"
#include "common/protocol/packet.h"
#include "common/protocol/relay.h"
#include "common/socket.h"
#include "common/system.h"
#include "message_relay/relay_listener.h"
#include "message_relay/relay_send.h"
#include "relay_test_support.h"

namespace talvik::dunmere {
namespace {

// Before any message box: the sink reads the environment once.
const bool kLogSet = !message_log().empty();

// Builds a packet with any version and command and the string's characters as payload bytes, so
// unusual versions, commands and payloads can be sent.
std::vector<uint8_t> packet(uint16_t version, uint16_t command, const std::string& payload) {
  return talvik::protocol::build_packet(version, command,
                                        {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
}

// An identity payload of kIdentityPayloadSize zero bytes with the name written at
// kIdentityNameOffset; the zero bytes after the name end the string.
std::vector<uint8_t> identity(const std::string& name, uint16_t version = 100) {
  std::string payload(kIdentityPayloadSize, '\0');
  payload.replace(kIdentityNameOffset, name.size(), name);
  return packet(version, kCmdRelayIdentity, payload);
}

// Concatenates packets so they go out in one send.
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(RelayPackets, IdentityIs143BytesWithTheNameAfter102ZeroBytes) {
  std::vector<uint8_t> bytes = talvik::protocol::build_relay_identity("SCANHOST");
  // A 9-byte header comes first: '^', then version 100 and command 1 as little-endian 16-bit
  // values, then a 32-bit length of 134. It is followed by 102 zero bytes and the NUL-terminated
  // name, so 9 + 134 = 143.
  ASSERT_EQ(bytes.size(), 143u);
  EXPECT_EQ(bytes[0], '^');
  EXPECT_EQ(bytes[1] | bytes[2] << 8, 100);
  EXPECT_EQ(bytes[3] | bytes[4] << 8, 1);
  EXPECT_EQ(bytes[5] | bytes[6] << 8 | bytes[7] << 16 | bytes[8] << 24, 134);
  for (size_t i = 9; i < 9 + 102; ++i) ASSERT_EQ(bytes[i], 0) << "payload byte " << i - 9;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[9 + 102])), "SCANHOST");
}

TEST(RelayPackets, LongComputerNameIsCutAndTerminated) {
  std::vector<uint8_t> bytes = talvik::protocol::build_relay_identity(std::string(40, 'N'));
  ASSERT_EQ(bytes.size(), 143u);
  // A 40-character name keeps only 31 characters, so the terminator still fits in the 32 bytes
  // after the zeros.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[9 + 102])), std::string(31, 'N'));
}

TEST(RelaySend, WireCarriesIdentityThenTextAndAnEmptyTextHasLengthZero) {
  talvik::Socket server;
  // Port 0 lets the system choose a free port, which is read back through local().
  ASSERT_EQ(server.create(talvik::Socket::Kind::Stream, 0), 1);
  ASSERT_EQ(server.listen(), 1);
  uint16_t port = server.local()->port;
  // An empty text still sends both packets.
  ASSERT_EQ(deliver_text("127.0.0.1", port, ""), 1);
  talvik::Socket connection;
  ASSERT_TRUE(talvik::run_until([&] { return server.accept(connection) == 1; }, 5000));
  std::vector<uint8_t> wire;
  ASSERT_TRUE(talvik::run_until(
      [&] {
        uint8_t chunk[512];
        long got = connection.recv(chunk);
        if (got > 0) wire.insert(wire.end(), chunk, chunk + got);
        // A negative recv only means no data yet, and run_until calls the lambda again; 0 means
        // the sender closed after its last byte.
        return got == 0;
      },
      5000));
  // After the 143-byte identity comes only a 9-byte text header: the magic, command 21 in its low
  // byte, and four length bytes whose OR is zero.
  ASSERT_EQ(wire.size(), 143u + 9u);
  EXPECT_EQ(wire[143], '^');
  EXPECT_EQ(wire[143 + 3], 21);
  EXPECT_EQ(wire[143 + 5] | wire[143 + 6] | wire[143 + 7] | wire[143 + 8], 0);
}

// A receiver that reads nothing does not hold the sender: what the kernel does
// not take at once goes out from the main loop, and the connection closes after
// the last byte.
TEST(RelaySend, AReceiverThatDoesNotReadDoesNotHoldTheSender) {
  talvik::Socket server;
  ASSERT_EQ(server.create(talvik::Socket::Kind::Stream, 0), 1);
  server.set_receive_buffer(4096);  // accepted connections start with a small window
  ASSERT_EQ(server.listen(), 1);
  const std::string text(8 << 20, 'x');  // far more than the kernel's buffers take
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(deliver_text("127.0.0.1", server.local()->port, text), 1);
  // deliver_text must return within two seconds although nothing reads. lingering_deliveries()
  // then shows one delivery still pending; had the kernel taken all 8 MiB at once, nothing would
  // be proven.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(lingering_deliveries(), 1u) << "the kernel took everything at once: the case is not made";
  talvik::Socket connection;
  ASSERT_TRUE(talvik::run_until([&] { return server.accept(connection) == 1; }, 5000));
  std::vector<uint8_t> wire;
  std::vector<uint8_t> chunk(1 << 16);
  ASSERT_TRUE(talvik::run_until(
      [&] {
        for (;;) {
          const long got = connection.recv(chunk);
          if (got == 0) return true;
          // Returning false on a negative recv lets run_until retry later, while the main loop
          // sends more of the pending bytes.
          if (got < 0) return false;
          wire.insert(wire.end(), chunk.begin(), chunk.begin() + got);
        }
      },
      20000));
  // The bytes must be the identity with this computer's name followed by the whole text packet,
  // none lost or reordered across the pending sends.
  EXPECT_TRUE(wire == join({talvik::protocol::build_relay_identity(talvik::computer_name()),
                            talvik::protocol::build_relay_text(text)}))
      << wire.size() << " bytes";
  // The pending delivery goes away once its last byte is out.
  EXPECT_TRUE(talvik::run_until([] { return lingering_deliveries() == 0; }, 5000));
}

TEST(RelayReceive, IdentityAndTextInOneReadAreHandledInOrder) {
  Receiver receiver;
  ASSERT_TRUE(receiver.listening);
  // Identity and text go out in one send. The text gets the sender's address and the identity's
  // name.
  ASSERT_TRUE(receiver.send_raw(join({identity("PC1"), packet(100, kCmdRelayText, "hello")})));
  ASSERT_TRUE(receiver.wait_texts(1));
  EXPECT_EQ(receiver.texts[0].address, "127.0.0.1");
  EXPECT_EQ(receiver.texts[0].name, "PC1");
  EXPECT_EQ(receiver.texts[0].text, "hello");
  EXPECT_TRUE(receiver.wait_closed(1));
}

TEST(RelayReceive, TwoTextsInOneConnectionBothArriveInOrder) {
  Receiver receiver;
  ASSERT_TRUE(receiver.listening);
  ASSERT_TRUE(
      receiver.send_raw(join({identity("PC1"), packet(100, kCmdRelayText, "first"),
                              packet(100, 77, "ignored command"), packet(100, kCmdRelayText, "second")})));
  ASSERT_TRUE(receiver.wait_texts(2));
  EXPECT_EQ(receiver.texts[0].text, "first");
  EXPECT_EQ(receiver.texts[1].text, "second");
  EXPECT_TRUE(receiver.wait_closed(1));
  EXPECT_EQ(receiver.texts.size(), 2u);
}

TEST(RelayReceive, APacketSplitAcrossWritesIsHandledOnce) {
  Receiver receiver;
  ASSERT_TRUE(receiver.listening);
  std::vector<uint8_t> bytes = join({identity("SPLIT"), packet(100, kCmdRelayText, "in pieces")});
  talvik::Socket socket;
  ASSERT_EQ(socket.connect("127.0.0.1", receiver.port()), 1);
  for (size_t at = 0; at < bytes.size(); at += 7) {
    ASSERT_TRUE(socket.send_all(std::span(bytes).subspan(at, std::min<size_t>(7, bytes.size() - at))));
    // A condition that is never true just runs the main loop briefly, giving the receiver a chance
    // to read each 7-byte piece before the next one goes out.
    talvik::run_until([] { return false; }, 2);
  }
  ASSERT_TRUE(receiver.wait_texts(1));
  EXPECT_EQ(receiver.texts[0].name, "SPLIT");
  EXPECT_EQ(receiver.texts[0].text, "in pieces");
}

TEST(RelayReceive, ASecondIdentityFromAKnownAddressKeepsTheFirstName) {
  Receiver receiver;
  ASSERT_TRUE(receiver.listening);
  ASSERT_TRUE(receiver.send_raw(join({identity("FIRST"), packet(100, kCmdRelayText, "one")})));
  ASSERT_TRUE(receiver.wait_texts(1));
  ASSERT_TRUE(receiver.send_raw(join({identity("SECOND"), packet(100, kCmdRelayText, "two")})));
  ASSERT_TRUE(receiver.wait_texts(2));
  EXPECT_EQ(receiver.texts[1].name, "FIRST");
}

TEST(RelayReceive, AShortIdentityNamesNobody) {
  Receiver receiver;
  ASSERT_TRUE(receiver.listening);
  // A forged 102-byte identity first: it must not take the address's name.
  ASSERT_TRUE(receiver.send_raw(join({packet(100, kCmdRelayIdentity, std::string(102, '\0')),
                                      identity("REAL"), packet(100, kCmdRelayText, "hello")})));
  ASSERT_TRUE(receiver.wait_texts(1));
  // The short identity is ignored, and the full one after it names the sender.
  EXPECT_EQ(receiver.texts[0].name, "REAL");
}

TEST(RelayReceive, TextWithoutIdentityHasAnEmptySender) {
  Receiver receiver;
  ASSERT_TRUE(receiver.listening);
  ASSERT_TRUE(receiver.send_raw(packet(100, kCmdRelayText, "anonymous")));
  ASSERT_TRUE(receiver.wait_texts(1));
  // With no identity before it, a text gets an empty name.
  EXPECT_EQ(receiver.texts[0].name, "");
  EXPECT_EQ(receiver.texts[0].text, "anonymous");
}

TEST(RelayReceive, AnyVersionIsAccepted) {
  Receiver receiver;
  ASSERT_TRUE(receiver.listening);
  ASSERT_TRUE(receiver.send_raw(
      join({identity("OLD", 0), packet(0, kCmdRelayText, "v0"), packet(1091, kCmdRelayText, "v1091"),
            packet(65535, kCmdRelayText, "v65535")})));
  ASSERT_TRUE(receiver.wait_texts(3));
  EXPECT_EQ(receiver.texts[0].name, "OLD");
  EXPECT_EQ(receiver.texts[2].text, "v65535");
}

TEST(RelayReceive, AHugeDeclaredLengthDropsTheStream) {
  Receiver receiver;
  ASSERT_TRUE(receiver.listening);
  talvik::Socket socket;
  ASSERT_EQ(socket.connect("127.0.0.1", receiver.port()), 1);
  std::vector<uint8_t> header = packet(100, kCmdRelayText, "");
  // Overwrites the four little-endian length bytes, so the header declares 0x7FFFFFFF payload
  // bytes.
  header[5] = header[6] = header[7] = 0xFF;
  header[8] = 0x7F;  // about 2 GiB announced
  ASSERT_TRUE(socket.send_all(header));
  // The receiver ends the connection itself, without waiting for the payload.
  EXPECT_TRUE(receiver.wait_closed(1));
  // No text comes from the refused header.
  EXPECT_TRUE(receiver.texts.empty());
}

TEST(RelayReceive, AStreamWithoutTheMagicIsDropped) {
  Receiver receiver;
  ASSERT_TRUE(receiver.listening);
  std::vector<uint8_t> bad = packet(100, kCmdRelayText, "lost");
  // Only the first byte, the magic, is changed. The valid packet after it is lost too, because the
  // whole stream is dropped.
  bad[0] = 'X';
  ASSERT_TRUE(receiver.send_raw(join({bad, packet(100, kCmdRelayText, "also lost")})));
  EXPECT_TRUE(receiver.wait_closed(1));
  EXPECT_TRUE(receiver.texts.empty());
}

TEST(RelayReceive, RecordWritesThePeerPortUnderItsAddress) {
  // The process id in the file name keeps concurrent runs from sharing one file.
  fs::path ini = fs::temp_directory_path() / ("relay-record-" + std::to_string(::getpid()) + ".ini");
  Receiver receiver;
  ASSERT_TRUE(receiver.listening);
  receiver.listener().record_connections_in(ini);
  talvik::Socket socket;
  ASSERT_EQ(socket.connect("127.0.0.1", receiver.port()), 1);
  // The client's own port is the value the receiver must record for this connection.
  uint16_t local_port = socket.local()->port;
  ASSERT_TRUE(socket.send_all(packet(100, kCmdRelayText, "logged")));
  ASSERT_TRUE(receiver.wait_texts(1));
  std::ifstream in(ini);
  std::string contents((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(contents.find("[Connection]"), std::string::npos);
  // The file must hold a [Connection] section with a line pairing the peer address with its port.
  EXPECT_NE(contents.find("127.0.0.1=" + std::to_string(local_port)), std::string::npos);
  fs::remove(ini);
}

// One failing delivery. name becomes the instance's suffix through the last argument of
// INSTANTIATE_TEST_SUITE_P, and expected_text is the error expected after the title.
struct FailureCase {
  const char* name;
  std::string destination;
  bool refuse;  // send to a loopback port nobody listens on
  const char* expected_text;
};

class RelaySendFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(RelaySendFailure, ShowsTheErrorBoxAndReturns0) {
  const FailureCase& c = GetParam();
  uint16_t port = 302;
  if (c.refuse) {
    // The socket is bound but not listening, so while it stays open in this scope, connections to
    // its port are refused.
    talvik::Socket unused;  // a port that is free now and refuses connections
    ASSERT_EQ(unused.create(talvik::Socket::Kind::Stream, 0), 1);
    port = unused.local()->port;
  }
  // send_text returns 0 and leaves its message box text in last_message(): the title, a tab, then
  // the error.
  EXPECT_EQ(send_text(c.destination, port, "hello"), 0);
  EXPECT_EQ(last_message(), std::string("Talvik Dunmere\t") + c.expected_text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelaySendFailure,
    testing::Values(FailureCase{"Refused", "127.0.0.1", true,
                                "The destination server is not responding.  Data can't be sent."},
                    // This namespace has loopback only: any other address is unreachable.
                    FailureCase{"Unreachable", "10.200.0.9", false,
                                "Network failed.  Please check the TCP/IP connection."},
                    FailureCase{"Empty", "", false, "Network failed.  Please check the TCP/IP connection."},
                    FailureCase{"UnknownName", "no-such-pc.invalid", false,
                                "Network failed.  Please check the TCP/IP connection."}),
    [](const auto& info) { return info.param.name; });

TEST(RelaySend, DeliversToAListeningRelay) {
  Receiver receiver;
  ASSERT_TRUE(receiver.listening);
  EXPECT_EQ(send_text("127.0.0.1", receiver.port(), "Your scan is ready"), 1);
  ASSERT_TRUE(receiver.wait_texts(1));
  EXPECT_EQ(receiver.texts[0].text, "Your scan is ready");
  // A successful send returns 1, and the text carries this computer's name taken from the identity
  // sent before it.
  EXPECT_EQ(receiver.texts[0].name, talvik::computer_name());
}

}  // namespace
}  // namespace talvik::dunmere
