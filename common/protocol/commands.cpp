/*
 * Lists the commands each side handles in each connection state. client_accepts and server_accepts
 * pick a table by state and search it in order. Any other state, not connected among them, accepts
 * no command.
 */
#include "common/protocol/commands.h"

#include <algorithm>
#include <span>

#include "common/protocol/packet.h"

namespace talvik::protocol {

namespace {

using C = Command;

constexpr Command kClientIdle[] = {
    C::ScannerIdentity, C::UsageInfo,       C::PropertiesInfo,  C::ConnectionClosed,
    C::Reject,          C::LoginAccepted,   C::LoginRefused,    C::ForwardResult9,
    C::IdleWarning,     C::ForwardResult24, C::ForwardResult25, C::ForwardResult23,
};
constexpr Command kClientScanning[] = {
    C::ScanStarted, C::ConnectionClosed, C::ImageBlock, C::ScanError, C::Reject, C::FileChunk, C::IdleWarning,
};
constexpr Command kServerIdle[] = {
    C::QueryScanner,  C::QueryUsage,    C::QueryProperties,       C::BeginScan,  C::Reject,
    C::Login,         C::Release,       C::ForwardCall9,          C::IdleAnswer, C::ForwardCall24,
    C::ForwardCall25, C::ForwardCall23, C::BeginScanWithProgress,
};
// BeginScan is not in this table, so a second BeginScan during a scan is refused like any unlisted
// command.
constexpr Command kServerScanning[] = {
    C::EndScan, C::Reject, C::Release, C::ReadLines, C::SendImageFile, C::IdleAnswer,
};

// Compares each listed command's code with the received number, so a raw u16 from a header is
// checked without first being turned into a Command.
bool listed(std::span<const Command> commands, uint16_t command) {
  return std::any_of(commands.begin(), commands.end(), [command](Command c) { return code(c) == command; });
}

}  // namespace

bool client_accepts(int state, uint16_t command) {
  if (state == kStateIdle) return listed(kClientIdle, command);
  if (state == kStateScanning) return listed(kClientScanning, command);
  return false;
}

bool server_accepts(int state, uint16_t command) {
  if (state == kStateIdle) return listed(kServerIdle, command);
  if (state == kStateScanning) return listed(kServerScanning, command);
  return false;
}

}  // namespace talvik::protocol
