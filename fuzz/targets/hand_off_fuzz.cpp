// The MessageHandOff record from a copy-data block of any size, through the
// utility's codec (common/protocol/records.h) and the relay's own
// (message_relay/hand_off.h): only 1056-byte blocks are records, both read
// the same texts, inside their fields, and lay them out alike.
#include "support/packet_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::check_hand_off(fuzz::ByteView(data, size));
  return 0;
}
