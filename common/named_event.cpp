#include "common/named_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "common/unix_name.h"

namespace talvik {
namespace {

constexpr int kBacklog = 64;

}  // namespace

// The listening socket and the thread that closes every connection at once:
// a test of the name needs only the connection itself, and the queue must
// never fill up however often the name is tested.
struct NamedEvent::Holding {
  UniqueFd listener;
  UniqueFd stop{::eventfd(0, EFD_CLOEXEC)};
  std::thread thread;

  explicit Holding(UniqueFd fd) : listener(std::move(fd)) {
    thread = std::thread([this] { answer_tests(); });
  }
  ~Holding() {
    const uint64_t one = 1;
    if (::write(stop.get(), &one, sizeof one) != sizeof one) {
      // Without the wake-up the thread would never end: fall back on shutting the socket down.
      ::shutdown(listener.get(), SHUT_RDWR);
    }
    thread.join();
  }

  void answer_tests() {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0 || (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) return;
      UniqueFd tester(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    }
  }
};

NamedEvent::NamedEvent() = default;

NamedEvent::~NamedEvent() {
  close();
}

NamedEvent::NamedEvent(NamedEvent&& other) noexcept : holding_(std::move(other.holding_)) {}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
  if (this != &other) {
    close();
    holding_ = std::move(other.holding_);
  }
  return *this;
}

bool NamedEvent::create(const std::string& name) {
  close();
  // Non-blocking, so that the thread's accept never waits on a tester that left.
  UniqueFd fd = listen_as_holder("event", name, true, kBacklog);
  if (!fd) return false;
  holding_ = std::make_unique<Holding>(std::move(fd));
  return true;
}

void NamedEvent::close() {
  holding_.reset();
}

bool NamedEvent::exists(const std::string& name) {
  // Connecting never binds the name, so testing cannot create the event.
  return static_cast<bool>(connect_to_holder("event", name));
}

std::optional<uid_t> NamedEvent::holder(const std::string& name) {
  local_trust::Credentials credentials;
  if (!connect_to_holder("event", name, &credentials)) return std::nullopt;
  return credentials.uid;
}

}  // namespace talvik
