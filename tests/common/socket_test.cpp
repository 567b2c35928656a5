/*
 * Checks the Socket wrapper over real loopback connections: the codes reported for refused
 * connects, busy ports and bad addresses, how send_all copes with slow or silent peers, and the
 * readable and closed notifications. Handlers only run while run_until drives the main loop, so
 * every wait on a notification pumps the loop with a deadline, and an extra short run afterwards
 * catches duplicate notifications. listening_port, accept_next and Connection build the listener,
 * client and accepted socket that most tests start from.
 */
#include "common/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/main_loop.h"

namespace talvik {
namespace {

// Creates and listens without naming a port, then reads back the one the system picked; it uses
// EXPECT because ASSERT cannot be used in a function returning a value.
uint16_t listening_port(Socket& listener) {
  EXPECT_EQ(listener.create(Socket::Kind::Stream), kSocketOk);
  EXPECT_EQ(listener.listen(), kSocketOk);
  return listener.local()->port;
}

// Accepts the next connection the way the programs do: when the listener says so.
bool accept_next(Socket& listener, Socket& into, int timeout_ms = 5000) {
  bool accepted = false;
  // The handler runs only while run_until pumps the loop, and the flag it sets ends that wait.
  listener.on_readable([&] { accepted = listener.accept(into) == kSocketOk; });
  const bool done = run_until([&] { return accepted; }, timeout_ms);
  // Clearing the handler stops it from touching the local flag and `into` after this function
  // returns.
  listener.on_readable(nullptr);
  return done;
}

TEST(SocketTest, ConnectToClosedPortIsRefused) {
  Socket probe;
  const uint16_t port = listening_port(probe);
  // Closing the probe leaves a port with no listener on it, so the connect has nothing to reach.
  probe.close();
  Socket client;
  EXPECT_EQ(client.connect("127.0.0.1", port, 2000), kSocketRefused);
}

TEST(SocketTest, PortInUseIsReported) {
  Socket first;
  const uint16_t port = listening_port(first);
  Socket second;
  // The clash may show at create or only at listen; either step must report kSocketAddressInUse.
  int result = second.create(Socket::Kind::Stream, port);
  if (result == kSocketOk) result = second.listen();
  EXPECT_EQ(result, kSocketAddressInUse);

  Socket udp;
  ASSERT_EQ(udp.create(Socket::Kind::Datagram), kSocketOk);
  Socket udp_again;
  // A datagram socket binds inside create, so the clash has to show there.
  EXPECT_EQ(udp_again.create(Socket::Kind::Datagram, udp.local()->port), kSocketAddressInUse);
}

TEST(SocketTest, ListeningPortIsFreeAgainAfterClose) {
  Socket listener;
  const uint16_t port = listening_port(listener);
  Socket client;
  ASSERT_EQ(client.connect("127.0.0.1", port), kSocketOk);
  Socket served;
  ASSERT_TRUE(accept_next(listener, served, 2000));
  served.close();  // the server side closes first: its end lingers in TIME_WAIT
  listener.close();
  Socket restarted;
  // Re-binding must succeed even though the accepted end of the old connection lingers.
  EXPECT_EQ(restarted.create(Socket::Kind::Stream, port), kSocketOk);
  EXPECT_EQ(restarted.listen(), kSocketOk);
}

TEST(SocketTest, BadAddressIsAnInvalidArgument) {
  Socket client;
  // 300 is outside an IPv4 octet's 0 to 255 range, so the address cannot be parsed.
  EXPECT_EQ(client.connect("300.1.2.3", 300), kSocketInvalidArgument);
}

// A reader on another thread that drains slowly, as a busy client would.
TEST(SocketTest, SendAllDeliversMegabytesToASlowReader) {
  // Six MiB plus 17 bytes is far more than socket buffers hold, and the odd tail makes the last
  // chunk an uneven size.
  constexpr size_t kSize = 6 * 1024 * 1024 + 17;
  Socket listener;
  const uint16_t port = listening_port(listener);
  std::vector<uint8_t> data(kSize);
  // The value depends on the position, so lost or reordered chunks change the bytes compared at
  // the end.
  for (size_t i = 0; i < kSize; ++i) data[i] = static_cast<uint8_t>((i * 131) >> 3);
  std::vector<uint8_t> received;
  std::thread reader([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If the connect fails the reader returns with `received` empty, and the size check below
    // reports it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    uint8_t chunk[64 * 1024];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
      received.insert(received.end(), chunk, chunk + n);
      // A 0.5 ms pause after each read of up to 64 KiB keeps the buffers full, so send_all must
      // keep waiting for room.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ::close(fd);
  });
  Socket served;
  ASSERT_TRUE(accept_next(listener, served, 5000));
  EXPECT_TRUE(served.send_all(data, 10000));
  // Closing the served end gives the reader end of file, which ends its loop before the join.
  served.close();
  reader.join();
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
}

TEST(SocketTest, SendAllGivesUpOnAPeerThatNeverReads) {
  Socket listener;
  const uint16_t port = listening_port(listener);
  Socket client;
  ASSERT_EQ(client.connect("127.0.0.1", port), kSocketOk);
  // 64 MiB sent to a peer that is never accepted and never reads fills the buffers, so send_all
  // must give up at its 200 ms limit.
  std::vector<uint8_t> data(64 * 1024 * 1024);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.send_all(data, 200));
  EXPECT_EQ(socket_result_from_errno(client.last_error()), kSocketTimedOut);
  // The five-second ceiling shows the call returned rather than hanging on the full buffer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// open keeps the needed order: listen first, then connect, then accept through the main loop.
struct Connection {
  Socket listener, served, client;
  uint16_t port = 0;
  void open() {
    port = listening_port(listener);
    ASSERT_EQ(client.connect("127.0.0.1", port), kSocketOk);
    ASSERT_TRUE(accept_next(listener, served, 2000));
  }
};

TEST(SocketTest, ClosedFiresOnceAfterTheLastByteWasRead) {
  Connection link;
  link.open();
  std::vector<uint8_t> received;
  int closed = 0;
  size_t received_at_close = 0;
  link.served.on_readable([&] {
    uint8_t buffer[1000];
    // Reads in 1000-byte pieces until recv returns no more data, so all of the 5000 bytes are
    // taken within the notification.
    for (long n; (n = link.served.recv(buffer)) > 0;) received.insert(received.end(), buffer, buffer + n);
  });
  link.served.on_closed([&] {
    ++closed;
    received_at_close = received.size();
  });
  const std::vector<uint8_t> data(5000, 0x5e);
  ASSERT_TRUE(link.client.send_all(data));
  link.client.close();
  ASSERT_TRUE(run_until([&] { return closed > 0; }, 3000));
  // Running the loop another 100 ms lets a second closed notification show up in the count.
  run_until([] { return false; }, 100);
  EXPECT_EQ(closed, 1);
  // All 5000 bytes were already read when closed fired, so the close came after the data.
  EXPECT_EQ(received_at_close, data.size());
}

TEST(SocketTest, ClosedFiresWhenTheConnectionBreaks) {
  Connection link;
  link.open();
  int closed = 0;
  link.served.on_readable([&] {
    uint8_t buffer[100];
    while (link.served.recv(buffer) > 0) {
    }
  });
  link.served.on_closed([&] { ++closed; });
  // An abortive close (RST) instead of an orderly one.
  const linger abort_on_close{1, 0};
  ::setsockopt(link.client.fd(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  link.client.close();
  ASSERT_TRUE(run_until([&] { return closed > 0; }, 3000));
  run_until([] { return false; }, 100);
  EXPECT_EQ(closed, 1);
}

TEST(SocketTest, ReadableWaitsForTheNextRead) {
  Connection link;
  link.open();
  int notified = 0;
  link.served.on_readable([&] { ++notified; });
  const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_TRUE(link.client.send_all(data));
  ASSERT_TRUE(run_until([&] { return notified > 0; }, 2000));
  run_until([] { return false; }, 100);
  // The 10 bytes stay unread during the extra 100 ms, and still only one notification arrives.
  EXPECT_EQ(notified, 1) << "no new notification before the program reads";
  uint8_t part[4];
  // Reading 4 of the 10 bytes leaves 6, which must produce a second notification.
  EXPECT_EQ(link.served.recv(part), 4);
  EXPECT_TRUE(run_until([&] { return notified == 2; }, 2000)) << "data left after a read is notified again";
  uint8_t rest[16];
  EXPECT_EQ(link.served.recv(rest), 6);
  // -1 together with would_block means the buffer is empty, not that the connection closed.
  EXPECT_EQ(link.served.recv(rest), -1);
  EXPECT_TRUE(link.served.would_block());
  run_until([] { return false; }, 100);
  // After the socket is drained, no third notification may follow.
  EXPECT_EQ(notified, 2);
}

TEST(SocketTest, HandlerMayCloseItsSocket) {
  Connection link;
  link.open();
  int notified = 0;
  link.served.on_readable([&] {
    ++notified;
    // Closing from inside its own handler must not lead to another call or to using the closed
    // socket.
    link.served.close();
  });
  const uint8_t data[3] = {1, 2, 3};
  ASSERT_TRUE(link.client.send_all(data));
  ASSERT_TRUE(run_until([&] { return notified > 0; }, 2000));
  run_until([] { return false; }, 50);
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(link.served.valid());
}

TEST(SocketTest, DatagramsCarryTheirSender) {
  Socket receiver, sender;
  ASSERT_EQ(receiver.create(Socket::Kind::Datagram), kSocketOk);
  ASSERT_EQ(sender.create(Socket::Kind::Datagram), kSocketOk);
  // Broadcast only has to be accepted here; the datagram itself goes to loopback.
  EXPECT_EQ(sender.enable_broadcast(), kSocketOk);
  int notified = 0;
  receiver.on_readable([&] { ++notified; });
  const uint8_t test[4] = {'t', 'e', 's', 't'};
  EXPECT_EQ(sender.send_to(test, "127.0.0.1", receiver.local()->port), 4);
  ASSERT_TRUE(run_until([&] { return notified == 1; }, 2000));
  uint8_t buffer[16];
  Endpoint from;
  EXPECT_EQ(receiver.recv_from(buffer, from), 4);
  EXPECT_EQ(from.address, "127.0.0.1");
  // The sender's bound port is reported as the source, so replies can go back to it.
  EXPECT_EQ(from.port, sender.local()->port);
  EXPECT_EQ(std::string(buffer, buffer + 4), "test");
}

}  // namespace
}  // namespace talvik
