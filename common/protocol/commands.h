// Connection states of the scanner service and the commands each side accepts
// in them. A command that its receiver does not accept in its state is
// answered with Reject and otherwise ignored.
#pragma once

#include <cstdint>

namespace talvik::protocol {

// The same three states on both sides of a connection.
enum ConnectionState : int {
  kStateNotConnected = 0,
  kStateIdle = 2,      // connected, no scan running
  kStateScanning = 3,  // from an accepted BeginScan to the end of the image
};

// Commands the client library handles from the server in `state`.
bool client_accepts(int state, uint16_t command);
// Commands the sharing server handles from a client in `state`.
bool server_accepts(int state, uint16_t command);

// Reason carried by ScanError and LoginRefused (u16).
enum class ServiceErrorCode : uint16_t {
  ScannerNotFound = 0,
  ScannerBusy = 1,  // a scan is running
  UsedByAnotherUser = 2,
  ScanFailure = 3,
  ServerOutOfMemory = 4,
  ServerOutOfDiskSpace = 5,  // the image file could not be written or opened
  WrongPassword = 6,
  NoResponse = 7,  // set by the client itself on a time-out, never sent
  PaperJam = 8,
  ScanStopped = 9,  // stopped on the server; the client shows no message
};

}  // namespace talvik::protocol
