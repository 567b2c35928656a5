/*
 * Turns a scanner's info record into display texts and shows them. They go to the Qt plugin's
 * dialog when one can be shown, otherwise out as a single message that counts as closed with OK.
 */
#include "scanner_access/info_texts.h"

#include "common/strings.h"
#include "scanner_access/client_messages.h"
#include "scanner_access/client_strings.h"
#include "scanner_access/qt/qt_plugin_loader.h"

namespace talvik::client {
namespace {

constexpr int kDialogOk = 1;

// The Probe button does not search: it sends the user to the utility.
void tell_to_search_with_utility() {
  try {
    show_text_id(kTextRunUtilityToSearch);
  } catch (...) {
    // Called from the plugin's C code: nothing may leave.
  }
}

std::string version_text(uint16_t value) {
  // The high byte is the major number and the low byte the two-digit minor: 0x0105 (261) gives
  // "1.05".
  return format("%d.%02d", value >> 8, value & 0xFF);
}

}  // namespace

ScannerInfoTexts scanner_info_texts(const protocol::ScannerInfoRecord& record) {
  ScannerInfoTexts t;
  t.model = record.model_name();
  t.scanner_id = format("%d", record.slot_index());
  t.firmware = version_text(record.chain_value());
  t.equipment = text(kTextFlatbed);
  // The flatbed is always listed, and the feeder and adapter follow in that order,
  // comma-separated.
  if (record.has_feeder()) t.equipment += ", " + text(kTextFeeder);
  if (record.has_adapter()) t.equipment += ", " + text(kTextAdapter);
  // A zero version leaves the text empty, which drops the driver line from both the dialog and the
  // message.
  if (record.driver_version() != 0) t.driver = version_text(record.driver_version());
  t.location = record.server_name();
  return t;
}

int show_remote_scanner_info(const protocol::ScannerInfoRecord& record, void* owner) {
  const auto t = scanner_info_texts(record);
  // A value means the dialog was shown and closed; nullopt falls through to the plain message.
  if (const auto closed = show_qt_scanner_info(owner, t)) return *closed;
  std::string body = "Model: " + t.model + "\nSCSI ID: " + t.scanner_id + "\nFirmware: " + t.firmware +
                     "\nEquipment: " + t.equipment;
  if (!t.driver.empty()) body += "\nDriver: " + t.driver;
  show_text(body);
  return kDialogOk;
}

int show_remote_probe(const protocol::ScannerInfoRecord& record, void* owner) {
  const auto t = scanner_info_texts(record);
  if (const auto closed = show_qt_scanner_probe(owner, t, &tell_to_search_with_utility)) return *closed;
  show_text("Location: " + t.location + "\nModel: " + t.model + "\nFirmware: " + t.firmware +
            "\nEquipment: " + t.equipment);
  return kDialogOk;
}

}  // namespace talvik::client
