// "Send": hands a message to the local relay, starting the relay first when it
// does not run. The relay delivers it to the destination PC's relay.
#pragma once

#include <filesystem>
#include <string>

#include "sharing_utility/scanner_list.h"

namespace talvik::orvella {

inline constexpr const char* kRelayEvent = "TalvikDunmereIsRunning";
inline constexpr const char* kRelayWindow = "Dunmere";
inline constexpr uint32_t kRelaySendMessage = 1084;

enum class SendResult {
  relay_missing,   // message 132
  no_destination,  // message 140
  no_message,      // message 137
  not_delivered,   // no relay window, or the relay could not deliver
  delivered,       // the message box is emptied
};

// The longest prefix of `text` that fits `max_bytes` without splitting a
// UTF-8 character (the record's field holds 1023 bytes of text).
std::string fit_utf8(const std::string& text, size_t max_bytes);

// Steps in order: start the relay when needed, check the destination, find
// its address, check the message, hand the record over and send 1084.
SendResult send_message(const std::filesystem::path& program_folder, const ScannerList& list,
                        const std::string& destination, const std::string& message);

}  // namespace talvik::orvella
