#include "scanner_access/client_strings.h"

namespace talvik::client {

StringTable& texts() {
  static StringTable table{
      {103, "Windows sockets initialization failed."},
      {104, "Cannot find the default scanner!\nYou have to run Orvella to set the default scanner."},
      {105, "Talvik TCP Scan Manager"},
      {107, "Flatbed"},
      {108, "ADF"},
      {109, "TMA"},
      {111, "The local scanner will be set as the default scanner."},
      {113, "The port %d is currently used by another application."},
      {114, "Network failed."},
      {115, "The destination address is invalid."},
      {116, "The network is busy."},
      {117, "The destination is not available."},
      {118, "Insufficient memory."},
      {119,
       "You have been idle for %d minutes,\nthe scanner connection will be automatically terminated in %d "
       "minutes unless further service is requested. \nDo you still want to use the scanner now?"},
      {120, "Scanner not found."},
      {121, "The scanner is busy."},
      {122, "The scanner is currently being used by %s. \nPlease try again later."},
      {123, "The server has insufficient memory."},
      {124, "The server has insufficient disk space."},
      {125, "Unknown error is encountered."},
      {126, "Scan failure."},
      {127, "Cannot find the default scanner."},
      {128, "Unknown function code."},
      {129, "Cannot connect to the default scanner."},
      {130,
       "No response from server. Network time out.\nMay be caused by insufficient memory.\nTry running "
       "Pictrel 5 under stand-alone mode."},
      {132, "Password in error."},
      {133, "Socket \"Receive\" operation in error."},
      {134, "Socket \"Send\" operation in error."},
      {135, "Cancel scan."},
      {136, "Protocol state error."},
      {137, "You have to run Orvella to search for scanners on LAN."},
      {138, "another user"},
      {139, "Talvik Pictrel 5"},
      {140, "Talvik Kestrane"},
      {141, "Talvik Merrowby"},
      {142, "Talvik Orvella"},
      {143, "Talvik Orvella Server"},
      {144, "1091"},
      {145, "the user on"},
      {147, "Paper jam."},
      {148, "Illegal setting."},
  };
  return table;
}

std::string text(unsigned id) {
  return texts().get(id);
}

}  // namespace talvik::client
