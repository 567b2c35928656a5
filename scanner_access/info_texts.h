// Texts of the two information windows of remote mode (scanner information
// and scanner probe), built from the default scanner's record. Until the Qt
// dialogs exist they are shown as one message through user_messages.h.
#pragma once

#include <string>

#include "common/protocol/records.h"

namespace talvik::client {

struct ScannerInfoTexts {
  std::string model;
  std::string scanner_id;
  std::string firmware;   // "%d.%02d"
  std::string equipment;  // "Flatbed[, ADF][, TMA]"
  std::string driver;     // empty when the driver version is unknown
  std::string location;   // the server's computer name
};

ScannerInfoTexts scanner_info_texts(const protocol::ScannerInfoRecord& record);

// Both return 1 (the OK of the window).
int show_remote_scanner_info(const protocol::ScannerInfoRecord& record);
int show_remote_probe(const protocol::ScannerInfoRecord& record);

}  // namespace talvik::client
