// Dead-peer detection on a real loopback connection: the probe times are the
// limits unless the system probes sooner, and unacknowledged data is given up
// after the whole probing time.
#include "common/dead_peer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/socket.h"

namespace {

int tcp_option(int fd, int option) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(fd, IPPROTO_TCP, option, &value, &size), 0);
  return value;
}

// A connected stream socket on loopback (the listener is kept with it).
struct Connection {
  talvik::Socket listener;
  talvik::Socket client;
  Connection() {
    EXPECT_EQ(listener.create(talvik::Socket::Kind::Stream), talvik::kSocketOk);
    EXPECT_EQ(listener.listen(), talvik::kSocketOk);
    EXPECT_EQ(client.connect("127.0.0.1", listener.local()->port), talvik::kSocketOk);
  }
  int fd() const { return client.fd(); }
};

struct LimitsCase {
  const char* name;
  talvik::DeadPeerLimits limits;
  // -1: the system's value, read from a fresh socket.
  int idle, interval, probes;
};

void PrintTo(const LimitsCase& c, std::ostream* out) {
  *out << c.name;
}

class DeadPeer : public testing::TestWithParam<LimitsCase> {};

TEST_P(DeadPeer, ProbesAndGivesUpDataWithinTheLimits) {
  Connection system;
  const int system_values[] = {tcp_option(system.fd(), TCP_KEEPIDLE), tcp_option(system.fd(), TCP_KEEPINTVL),
                               tcp_option(system.fd(), TCP_KEEPCNT)};
  Connection c;
  ASSERT_TRUE(talvik::enable_dead_peer_detection(c.fd(), GetParam().limits));
  int on = 0;
  socklen_t size = sizeof on;
  ASSERT_EQ(::getsockopt(c.fd(), SOL_SOCKET, SO_KEEPALIVE, &on, &size), 0);
  EXPECT_EQ(on, 1);
  const int expected[] = {GetParam().idle, GetParam().interval, GetParam().probes};
  const int options[] = {TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT};
  int actual[3];
  for (int i = 0; i < 3; ++i) {
    actual[i] = tcp_option(c.fd(), options[i]);
    EXPECT_EQ(actual[i], expected[i] < 0 ? system_values[i] : expected[i]) << "option " << i;
  }
  EXPECT_EQ(tcp_option(c.fd(), TCP_USER_TIMEOUT), (actual[0] + actual[1] * actual[2]) * 1000);
}

const LimitsCase kCases[] = {
    // The defaults: two minutes of silence end a connection.
    {"defaults", {}, 60, 10, 6},
    {"short", {2, 1, 2}, 2, 1, 2},
    // Limits above what the system does keep the system's (sooner) values.
    {"system_is_sooner", {1000000, 1000, 1000}, -1, -1, -1},
};

INSTANTIATE_TEST_SUITE_P(Faults, DeadPeer, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeadPeer, RefusesWhatIsNotATcpConnection) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_FALSE(talvik::enable_dead_peer_detection(pipe_fds[0]));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
