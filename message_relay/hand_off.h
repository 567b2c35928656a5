// MessageHandOff: the 1056-byte record the sharing utility passes with
// WM_COPYDATA to the window titled "Dunmere", followed by message 1084.
//   offset 0, 32 bytes: destination address or name, NUL-terminated
//   offset 32, 1024 bytes: the message text, NUL-terminated
// The relay recognises the record by its size alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace dunmere {

constexpr size_t kHandOffSize = 1056;
constexpr size_t kDestinationWidth = 32;
constexpr size_t kMessageOffset = 32;
constexpr size_t kMessageWidth = 1024;

// Private messages of the relay's main window.
constexpr uint32_t kMsgSend = 1084;            // send the pending hand-off; result 1 delivered, 0 failed
constexpr uint32_t kMsgQuit = 1085;            // end the relay
constexpr uint32_t kMsgShowReceived = 1086;    // open a window for the next received text
constexpr uint32_t kMsgDropConnection = 1087;  // lparam: connection id
constexpr uint32_t kMsgDropWindow = 1088;      // lparam: received-message window id

constexpr const char* kMainWindowTitle = "Dunmere";

// Each received-message window publishes itself as this prefix and its number.
// WM_COPYDATA of kind kPressReplyData to it puts the bytes into the reply field
// and presses Reply; the result is Reply's (1 sent and closed, 0 not sent).
constexpr const char* kMessageWindowTitlePrefix = "Talvik Dunmere #";
constexpr uintptr_t kPressReplyData = 1;

struct HandOff {
  std::string destination;
  std::string message;
};

// The record's bytes; fields longer than their width are cut and terminated.
std::array<uint8_t, kHandOffSize> encode_hand_off(const HandOff& hand_off);
// nullopt unless the block is exactly kHandOffSize bytes.
std::optional<HandOff> decode_hand_off(std::span<const uint8_t> block);

}  // namespace dunmere
