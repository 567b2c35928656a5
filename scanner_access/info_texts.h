// Texts of the two information windows of remote mode (scanner information
// and scanner probe), built from the default scanner's record. A host that
// runs a Qt GUI gets the dialogs (qt/qt_plugin_abi.h); any other host gets
// the texts as one message through user_messages.h.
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

// Both show their window modally over `owner` (the caller's QWidget*, or
// null) and return 1 when it is closed with OK, 2 when closed otherwise; 1
// when the texts went out as a message.
int show_remote_scanner_info(const protocol::ScannerInfoRecord& record, void* owner);
int show_remote_probe(const protocol::ScannerInfoRecord& record, void* owner);

}  // namespace talvik::client
