/*
 * Builds the server's English string table on the first call and hands every caller the same
 * table, keyed by the StringId numbers. The window, for example, reads entry 14 as its protocol
 * version.
 */
#include "sharing_server/server_strings.h"

namespace talvik::hallbeck {

StringTable& strings() {
  // A function-local static is built only once, and that first construction is thread-safe in C++.
  // Because the function returns a non-const reference, any later change to the table reaches
  // every caller.
  static StringTable table{
      {kStrSocketsFailed, "Windows sockets initialization failed."},
      {kStrCaption, "Talvik Orvella Server"},
      {kStrPortInUse, "The port %d is currently used by another application."},
      {kStrNetworkFailed, "The network failed."},
      {kStrNoMemory, "Insufficient memory."},
      {kStrAskEndSession,
       "Someone is currently using your shared scanner.\nDo you really want to close your Windows?"},
      {kStrAskClose,
       "Someone is currently using your shared scanner.\nDo you really want to close your Orvella server?"},
      {kStrProtocolVersion, "1091"},
      {kStrPortPrompt, "When running the Orvella server, please enter a new port number."},
      {kStrPortLabel, "Port Number:"},
      {kStrPortRange, "(0 ... 65535)"},
      {kStrPortNote, "Note that all Talvik Orvella users/servers must share a common port number."},
      {kStrNotPositive, "Please enter a positive integer."},
      {kStrOutOfRange, "Please enter an integer between %1 and %2."},
  };
  return table;
}

}  // namespace talvik::hallbeck
