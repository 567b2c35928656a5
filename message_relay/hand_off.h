// The hand-off from the sharing utility: the MessageHandOff record
// (common/protocol/records.h) passed with WM_COPYDATA to the window titled
// "Dunmere", followed by message 1084. The relay recognises the record by its
// size alone.
#pragma once

#include <cstdint>

#include "common/protocol/records.h"

namespace talvik::dunmere {

using HandOff = talvik::protocol::MessageHandOff;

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

}  // namespace talvik::dunmere
