// The socket wrapper: TCP and UDP over POSIX sockets, with notifications on the
// thread's GLib main context and the result codes the programs share.
//
// Result codes (one mapping from errno, in socket.cpp):
//   1 success, 0 other failure, -1 address in use, -2 invalid argument,
//  -3 timed out, -4 connection refused, -5 no buffer space.
//
// Contracts:
// - Callbacks run on the thread that installed them, from the main context.
//   A callback must not destroy the Socket it belongs to; defer that with a
//   posted message (the programs destroy closed connections that way).
// - send_all() is the blocking send of a whole packet: it returns true only
//   when every byte was accepted. It waits at most send_timeout_ms for the peer
//   to make room (a peer that never reads cannot hold the sender forever; a
//   slow reader that keeps draining can).
// - send_some() never blocks: it hands the kernel what it takes now (-1 with
//   would_block() = nothing now). on_writable() then tells when more fits;
//   programs that serve many peers on one thread queue their output that way
//   (common/output_queue.h) instead of waiting in send_all().
// - Receiving never blocks: recv() returns what is there (0 = orderly close,
//   -1 with would_block() = nothing now).
// - Notifications follow the Windows rule: after on_readable fired, the next
//   one waits until the program called recv()/recv_from()/accept() again, so a
//   handler that runs a nested loop before reading is not called again and
//   again; data that remains after a read is notified again.
// - Stream sockets have TCP_NODELAY (packets are small request/answer pairs);
//   a bound stream socket has SO_REUSEADDR so that a restarted server can listen
//   on its port at once while old connections linger in TIME_WAIT.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace talvik {

enum SocketResult : int {
  kSocketOk = 1,
  kSocketFailed = 0,
  kSocketAddressInUse = -1,
  kSocketInvalidArgument = -2,
  kSocketTimedOut = -3,
  kSocketRefused = -4,
  kSocketNoBuffers = -5,
};
int socket_result_from_errno(int error);

struct Endpoint {
  std::string address;  // dotted decimal IPv4
  uint16_t port = 0;
};

class Socket {
 public:
  enum class Kind { Stream, Datagram };

  Socket();
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;

  // Creates the socket bound to `port` on all local addresses (0 = any port).
  // A port in use gives kSocketAddressInUse.
  int create(Kind kind, uint16_t port = 0);
  int listen(int backlog = 5);
  // Accepts a pending connection into `into` (a fresh Socket: handlers set on it
  // before are dropped).
  int accept(Socket& into);
  // Blocking connect with a bounded wait (connect_timeout_ms); creates a stream
  // socket first when none exists.
  int connect(const std::string& address, uint16_t port, int connect_timeout_ms = 10000);
  bool send_all(std::span<const uint8_t> bytes, int send_timeout_ms = 30000);
  // One non-blocking send of at most a piece of `bytes`; the count taken, or -1.
  long send_some(std::span<const uint8_t> bytes);
  long recv(std::span<uint8_t> buffer);
  bool would_block() const;
  int enable_broadcast();
  // A fixed receive buffer (the kernel may cap it), which also ends the
  // kernel's own sizing of it; before connect() it also sets the window scale.
  void set_receive_buffer(int bytes);
  long send_to(std::span<const uint8_t> bytes, const std::string& address, uint16_t port);
  long recv_from(std::span<uint8_t> buffer, Endpoint& from);
  void shutdown_both();
  void close();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::optional<Endpoint> peer() const;
  std::optional<Endpoint> local() const;
  int last_error() const { return last_error_; }

  // Notifications on the main context. on_readable fires while data (or, on a
  // listening socket, a connection) is pending; on_closed fires once when the
  // peer closed or the connection broke (after buffered data was read).
  void on_readable(std::function<void()> handler);
  void on_closed(std::function<void()> handler);
  // Fires while the socket can take more bytes or has broken (a send then
  // reports why), until it is set to an empty handler.
  void on_writable(std::function<void()> handler);

 private:
  struct Watch;
  void rearm();
  int fail(int error);
  int fd_ = -1;
  Kind kind_ = Kind::Stream;
  bool listening_ = false;
  int last_error_ = 0;
  std::unique_ptr<Watch> watch_;
};

}  // namespace talvik
