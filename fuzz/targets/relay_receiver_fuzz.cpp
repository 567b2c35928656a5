// The relay's receiving side, its own code (message_relay/relay_listener.cpp
// with the PeerNameTable), over in-memory connections: the input opens
// connections from a few peer addresses, delivers bytes in pieces and closes
// them. A plain model cuts the same bytes; the texts the listener hands on,
// with their sender names, must be the model's (the first identity from an
// address names it for good), and every connection must be gone at the end.
//
// Input: operations of support/operations.h (peer address = argument % 3,
// connection = argument % connections opened).
#include <map>
#include <string>
#include <vector>

#include "common/protocol/byte_order.h"
#include "common/protocol/limits.h"
#include "common/protocol/relay.h"
#include "message_relay/peer_names.h"
#include "message_relay/relay_listener.h"
#include "support/check.h"
#include "support/memory_socket.h"
#include "support/operations.h"
#include "support/reference_cutter.h"

namespace {

using namespace talvik::protocol;

constexpr uint16_t kMessagePort = 302;
constexpr const char* kPeers[] = {"10.77.0.2", "10.77.0.3", "10.77.0.4"};
constexpr size_t kNameChars = kComputerNameWidth - 1;

struct ModelConnection {
  int peer = -1;
  std::string address;
  fuzz::ReferenceCutter cutter{[](uint16_t) { return kMaxRelayTextPayload; }};
  bool dead = false;
};

class Harness {
 public:
  Harness()
      : listener_(peers_, {[this](const talvik::dunmere::ReceivedText& text) { received_.push_back(text); },
                           [this](intptr_t id) { posted_drops_.push_back(id); }}) {
    FUZZ_CHECK(listener_.listen(kMessagePort) == talvik::kSocketOk);
  }
  ~Harness() { fuzz::MemoryNetwork::reset(); }

  void open(size_t which) {
    ModelConnection connection;
    connection.address = kPeers[which % std::size(kPeers)];
    connection.peer = fuzz::MemoryNetwork::connect(kMessagePort, connection.address, 40000);
    FUZZ_CHECK(connection.peer >= 0);
    connections_.push_back(std::move(connection));
    run_posted();
  }

  void deliver(size_t which, std::span<const uint8_t> bytes) {
    if (connections_.empty() || bytes.empty()) return;
    ModelConnection& connection = connections_[which % connections_.size()];
    fuzz::MemoryNetwork::deliver(connection.peer, bytes);
    if (!connection.dead) expect(connection, bytes);
    check_received();
    run_posted();
  }

  void close(size_t which) {
    if (connections_.empty()) return;
    ModelConnection& connection = connections_[which % connections_.size()];
    fuzz::MemoryNetwork::close_peer(connection.peer);
    connection.dead = true;
    run_posted();
  }

  void finish() {
    for (size_t i = 0; i < connections_.size(); ++i) close(i);
    FUZZ_CHECK(listener_.connection_count() == 0);
    FUZZ_CHECK(peers_.size() == names_.size());
  }

 private:
  void expect(ModelConnection& connection, std::span<const uint8_t> bytes) {
    connection.cutter.append(bytes);
    while (auto packet = connection.cutter.next()) {
      if (packet->command() == kRelayIdentity) {
        // Only a whole identity names its sender; the first one wins.
        const ByteView payload = packet->payload;
        if (payload.size() == kRelayIdentitySize) {
          names_.emplace(
              connection.address,
              load_text(payload, kRelayNameOffset, payload.size() - kRelayNameOffset).substr(0, kNameChars));
        }
      } else if (packet->command() == kRelayText) {
        const auto known = names_.find(connection.address);
        expected_.push_back({connection.address, known == names_.end() ? "" : known->second,
                             decode_relay_text(packet->payload)});
      }
    }
    if (connection.cutter.fault() != StreamFault::None) connection.dead = true;
  }

  // Texts handed on since the last check, against the model's.
  void check_received() {
    FUZZ_CHECK(received_.size() == expected_.size());
    for (size_t i = checked_; i < received_.size(); ++i) {
      FUZZ_CHECK(received_[i].address == expected_[i].address);
      FUZZ_CHECK(received_[i].name == expected_[i].name);
      FUZZ_CHECK(received_[i].text == expected_[i].text);
      FUZZ_CHECK(received_[i].name.size() <= kNameChars);
    }
    checked_ = received_.size();
  }

  // Message 1087 of the main window: closed connections are destroyed later.
  void run_posted() {
    for (intptr_t id : posted_drops_) listener_.drop(id);
    posted_drops_.clear();
  }

  talvik::dunmere::PeerNameTable peers_;
  std::vector<talvik::dunmere::ReceivedText> received_;
  std::vector<intptr_t> posted_drops_;
  talvik::dunmere::RelayListener listener_;
  std::vector<ModelConnection> connections_;
  std::map<std::string, std::string> names_;
  std::vector<talvik::dunmere::ReceivedText> expected_;
  size_t checked_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness harness;
  fuzz::for_each_operation(
      std::span<const uint8_t>(data, size), [&](size_t peer) { harness.open(peer); },
      [&](size_t connection, std::span<const uint8_t> bytes) { harness.deliver(connection, bytes); },
      [&](size_t connection) { harness.close(connection); });
  harness.finish();
  return 0;
}
