#include "message_relay/relay_strings.h"

namespace talvik::dunmere {

talvik::StringTable& strings() {
  // The texts keep their two blanks after each full stop: users know them so.
  static talvik::StringTable table{
      {kStrCustom, "Custom ..."},
      {kStrPortInUse, "The port %d is currently used by another application."},
      {kStrCaption, "Talvik Dunmere"},
      {kStrNetworkFailed, "Network failed.  Please check the TCP/IP connection."},
      {kStrPresetExists, "The message already exists in the preset Message List."},
      {kStrNotResponding, "The destination server is not responding.  Data can't be sent."},
      {kStrNoMemory, "Insufficient memory.  Please close some applications and try again."},
      {kStrNoReplyText, "There is no message selected or entered in the Message box."},
      {kStrPortPrompt, "When running the Dunmere, please enter a new port number.\nPort Number:"},
      {kStrPortRange, "(0 ... 65535)"},
      {kStrPortNote, "Note that all users of Talvik Dunmere must share a common port number."},
      {kStrNotInteger, "Please enter an integer."},
      {kStrIntegerRange, "Please enter an integer between %1 and %2."},
  };
  return table;
}

std::string text(unsigned id) {
  return strings().get(id);
}

}  // namespace talvik::dunmere
