// The MessageHandOff record from a copy-data block of any size, through the
// codec the utility and the relay share (common/protocol/records.h): only
// 1056-byte blocks are records, their texts are read inside their fields,
// and a decoded record encodes back to the same record.
#include "support/packet_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::check_hand_off(fuzz::ByteView(data, size));
  return 0;
}
