/*
 * Turns one ScannerInfoRecord into the twelve display strings of a scanner item, filled column by
 * column in Column order. Status, area and accessory texts come from helpers that the header also
 * exposes for tests and the icon refresh. Decimal numbers go through std::to_chars, so the point
 * never depends on the locale.
 */
#include "sharing_utility/scanner_columns.h"

#include <charconv>

#include "sharing_utility/utility_strings.h"

namespace talvik::orvella {

// One heading per Column value, in the same order, so kColumnHeadings[kColOwner] is "Owner".
const std::array<const char*, kColumnCount> kColumnHeadings = {
    "Scanner", "Status",     "Model", "Resolution", "Scanning Area", "Accessory",
    "Owner",   "Owner's IP", "User",  "User's IP",  "Password",      "Local"};

namespace {

constexpr double kInchesPerThousandth = 0.001;
constexpr double kCentimetresPerInch = 2.54;

// One decimal, independent of the process locale (Qt sets LC_ALL from the
// environment, which would turn the point into a comma).
std::string one_decimal(double value) {
  char buffer[32];
  // to_chars writes no terminator, so the string is built from the buffer up to result.ptr. A
  // fixed precision of 1 rounds: 11.69 becomes "11.7".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  return {buffer, result.ptr};
}

}  // namespace

// Only the states 0, 1 and 2 have a text. Any other state gives an empty column, which
// ScannerList::information treats as unknown and replaces with the previous status.
std::string status_text(uint16_t state) {
  switch (state) {
    case 0:
      return kStatusReady;
    case 1:
      return kStatusUsed;
    case 2:
      return kStatusProtected;
    default:
      return {};
  }
}

// For example, 8500 x 14000 gives 8.5 and 14.0 inches, then 21.59 and 35.56 cm, so the text is
// 8.5" x 14.0" (21.6cm x 35.6cm).
std::string area_text(uint32_t width, uint32_t length) {
  const double width_inches = width * kInchesPerThousandth;
  const double length_inches = length * kInchesPerThousandth;
  return one_decimal(width_inches) + "\" x " + one_decimal(length_inches) + "\" (" +
         one_decimal(width_inches * kCentimetresPerInch) + "cm x " +
         one_decimal(length_inches * kCentimetresPerInch) + "cm)";
}

std::string accessory_text(uint8_t feeder, uint8_t adapter) {
  // The feeder wins when both flags are set, so only one accessory is ever named.
  if (feeder != 0) return text_of(text::kFeeder);
  if (adapter != 0) return text_of(text::kAdapter);
  return text_of(text::kNoAccessory);
}

Columns columns_from_record(const talvik::protocol::ScannerInfoRecord& record) {
  Columns columns;
  columns[kColLabel] = record.server_name() + ": " + record.model_name();
  columns[kColStatus] = status_text(record.state());
  columns[kColModel] = record.model_name();
  columns[kColResolution] = std::to_string(record.optical_resolution()) + " dpi";
  columns[kColArea] = area_text(record.max_width(), record.max_length());
  columns[kColAccessory] = accessory_text(record.has_feeder(), record.has_adapter());
  columns[kColOwner] = record.server_name();
  columns[kColOwnerAddress] = record.server_address();
  columns[kColUser] = record.user_name();
  columns[kColUserAddress] = record.user_address();
  columns[kColPassword] = record.share_password();
  // Only local() == 1 marks the item. ScannerItem::local() later compares this column with
  // kLocalMarker.
  columns[kColLocal] = record.local() == 1 ? kLocalMarker : "";
  return columns;
}

}  // namespace talvik::orvella
