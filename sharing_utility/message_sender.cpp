#include "sharing_utility/message_sender.h"

#include "common/main_loop.h"
#include "common/named_event.h"
#include "common/protocol/records.h"
#include "common/system.h"
#include "common/user_messages.h"
#include "common/window_link.h"
#include "sharing_utility/message_rules.h"
#include "sharing_utility/utility_strings.h"

namespace talvik::orvella {

namespace {

// A started relay needs a moment before its window answers; the utility waits
// for it as for a program that has reached its message loop.
constexpr int kRelayStartWaitMs = 5000;

void warn(unsigned id) {
  talvik::show_message(
      {text_of(text::kTitle), text_of(id), talvik::MessageIcon::Exclamation, talvik::MessageButtons::Ok});
}

// False only when the relay's file is missing.
bool ensure_relay(const std::filesystem::path& program_folder) {
  if (talvik::NamedEvent::exists(kRelayEvent)) return true;
  const std::filesystem::path relay = program_folder / "Dunmere";
  if (!std::filesystem::exists(relay)) return false;
  if (talvik::start_program(relay)) {
    talvik::run_until([] { return talvik::window_exists(kRelayWindow); }, kRelayStartWaitMs);
  }
  return true;
}

}  // namespace

std::string fit_utf8(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  // Step back over continuation bytes (10xxxxxx) to the start of a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

SendResult send_message(const std::filesystem::path& program_folder, const ScannerList& list,
                        const std::string& destination, const std::string& message) {
  if (!ensure_relay(program_folder)) {
    warn(text::kRelayMissing);
    return SendResult::relay_missing;
  }
  if (destination.empty()) {
    warn(text::kDestinationEmpty);
    return SendResult::no_destination;
  }
  const std::string address = destination_address(list, destination);
  if (message.empty()) {
    warn(text::kMessageEmpty);
    return SendResult::no_message;
  }
  const talvik::protocol::Bytes record = talvik::protocol::encode_message_hand_off(
      {address, fit_utf8(message, talvik::protocol::kHandOffMessageWidth - 1)});
  if (!talvik::send_copy_data(kRelayWindow, 0, record)) return SendResult::not_delivered;
  const auto sent = talvik::send_to_window(kRelayWindow, kRelaySendMessage);
  return sent.value_or(0) != 0 ? SendResult::delivered : SendResult::not_delivered;
}

}  // namespace talvik::orvella
