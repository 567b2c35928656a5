/*
 * Sends one text over one TCP connection. The destination, an address or a computer name, is
 * resolved with the discovery lookup; the socket then connects with a time-out and queues an
 * identity packet followed by a text packet. When the queue empties at once, the socket is shut
 * down and released. Otherwise the delivery waits in the lingering list until its queue reports
 * the last byte or gives up, and an idle callback then frees it. send_text wraps this with logging
 * and an error box.
 */
#include "message_relay/relay_send.h"

#include <glib.h>

#include <array>
#include <list>
#include <memory>
#include <optional>

#include "common/log.h"
#include "common/output_queue.h"
#include "common/protocol/byte_order.h"
#include "common/protocol/packet.h"
#include "common/protocol/relay.h"
#include "common/socket.h"
#include "common/system.h"
#include "common/user_messages.h"
#include "message_relay/name_lookup.h"
#include "message_relay/relay_strings.h"

namespace talvik::dunmere {

using talvik::protocol::kRelayProtocolVersion;

namespace {

// A single lookup shared by all deliveries; set_name_lookup overwrites it, and each later
// deliver_text reads the new value.
DiscoveryLookup& name_lookup() {
  static DiscoveryLookup lookup;
  return lookup;
}

// A delivery whose bytes the kernel did not take at once drains from the main
// loop and is closed after its last byte, or given up after the send
// time-out: the relay never waits for a slow receiver.
struct Lingering {
  talvik::Socket socket;
  std::unique_ptr<talvik::OutputQueue> output;
  std::string destination;
};

std::list<std::unique_ptr<Lingering>>& lingering() {
  // Allocated and never freed, so the list stays valid whatever the order of static destruction at
  // exit.
  static auto* deliveries = new std::list<std::unique_ptr<Lingering>>;
  return *deliveries;
}

// Destroyed from an idle callback: a queue must not be destroyed from its own hook.
void end_later(Lingering* delivery) {
  delivery->socket.shutdown_both();
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        // Finds the delivery by pointer identity; erasing its unique_ptr destroys the socket and
        // queue together.
        lingering().remove_if([data](const auto& d) { return d.get() == data; });
        return G_SOURCE_REMOVE;
      },
      delivery, nullptr);
  // Attached to the calling thread's default context, so the removal runs on that thread's main
  // loop. Both unrefs release this function's references, and the attached source keeps its own.
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(idle, context);
  g_source_unref(idle);
  g_main_context_unref(context);
}

}  // namespace

void set_name_lookup(const DiscoveryLookup& lookup) {
  name_lookup() = lookup;
}

size_t lingering_deliveries() {
  return lingering().size();
}

int deliver_text(const std::string& destination, uint16_t port, const std::string& text,
                 int connect_timeout_ms) {
  // An empty destination fails with 0 before any socket is created.
  if (destination.empty()) return talvik::kSocketFailed;
  talvik::Socket socket;
  int result = socket.create(talvik::Socket::Kind::Stream);
  if (result != talvik::kSocketOk) return result;
  std::optional<std::string> address = resolve_destination(destination, name_lookup());
  if (!address) return talvik::kSocketFailed;
  result = socket.connect(*address, port, connect_timeout_ms);
  if (result != talvik::kSocketOk) return result;
  auto delivery = std::make_unique<Lingering>();
  delivery->socket = std::move(socket);
  delivery->destination = *address;
  delivery->output = std::make_unique<talvik::OutputQueue>(delivery->socket, kSendQueueBound, kSendTimeoutMs);
  // Identity goes first, then text; the && skips the text when the identity push fails.
  const bool written =
      delivery->output->push(talvik::protocol::build_relay_identity(talvik::computer_name())) &&
      delivery->output->push(talvik::protocol::build_relay_text(text));
  if (!written) return talvik::kSocketFailed;
  // An empty queue means the kernel took every byte, so shutting down here is enough and the
  // delivery is freed on return.
  if (delivery->output->empty()) {
    delivery->socket.shutdown_both();
    return talvik::kSocketOk;
  }
  // Close after the last byte, from the main loop.
  Lingering* held = delivery.get();
  // The first hook is left empty. The give-up hook logs before ending, and the last-byte hook ends
  // quietly; both free the delivery through end_later.
  held->output->set_hooks({{},
                           [held] {
                             talvik::log::warn("[%s] the receiver took no text; given up",
                                               held->destination.c_str());
                             end_later(held);
                           },
                           [held] { end_later(held); }});
  // The list owns the delivery from here on, which keeps held valid for the hooks until end_later
  // removes it.
  lingering().push_back(std::move(delivery));
  return talvik::kSocketOk;
}

std::string delivery_failure_text(int code) {
  switch (code) {
    // Refused maps to not-responding and no-buffers maps to no-memory; every other code, 0
    // included, maps to the network text.
    case talvik::kSocketRefused:
      return text(kStrNotResponding);
    case talvik::kSocketNoBuffers:
      return text(kStrNoMemory);
    default:
      return text(kStrNetworkFailed);
  }
}

// The 1 or 0 returned here is the window-message result that a hand-off tool reports.
int send_text(const std::string& destination, uint16_t port, const std::string& message) {
  int result = deliver_text(destination, port, message);
  if (result == talvik::kSocketOk) {
    talvik::log::info("[%s:%u] sent %zu bytes of text", destination.c_str(), port, message.size());
    return 1;
  }
  talvik::log::warn("[%s:%u] send failed (code %d)", destination.c_str(), port, result);
  talvik::MessageBox box;
  box.caption = text(kStrCaption);
  box.text = delivery_failure_text(result);
  box.icon = talvik::MessageIcon::Exclamation;
  talvik::show_message(box);
  return 0;
}

}  // namespace talvik::dunmere
