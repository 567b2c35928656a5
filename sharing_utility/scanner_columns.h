// The twelve text columns of one scanner-view item, built from the item's
// ScannerInfoRecord. The rest of the utility reads an item's fields back from
// these texts by column number.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/protocol/records.h"

namespace talvik::orvella {

enum Column : size_t {
  kColLabel = 0,   // "owner: model"
  kColStatus = 1,  // READY, USED, PROTECTED or empty
  kColModel = 2,
  kColResolution = 3,
  kColArea = 4,
  kColAccessory = 5,
  kColOwner = 6,
  kColOwnerAddress = 7,
  kColUser = 8,
  kColUserAddress = 9,
  kColPassword = 10,
  kColLocal = 11,  // "Local" or empty
};
inline constexpr size_t kColumnCount = 12;

// Column headings (hidden in icon mode; kept for the list's columns).
extern const std::array<const char*, kColumnCount> kColumnHeadings;

inline constexpr const char* kStatusReady = "READY";
inline constexpr const char* kStatusUsed = "USED";
inline constexpr const char* kStatusProtected = "PROTECTED";
inline constexpr const char* kLocalMarker = "Local";

using Columns = std::array<std::string, kColumnCount>;

Columns columns_from_record(const talvik::protocol::ScannerInfoRecord& record);

// Single columns, for tests and for the icon refresh.
std::string status_text(uint16_t state);
// Width and length in thousandths of an inch: 8.5" x 11.7" (21.6cm x 29.7cm).
std::string area_text(uint32_t width, uint32_t length);
std::string accessory_text(uint8_t feeder, uint8_t adapter);

}  // namespace talvik::orvella
