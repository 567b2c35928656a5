// Every payload, record and hand-off decoder on the same arbitrary bytes,
// each checked against an independent reading of its layout and against its
// encoder (support/packet_checks.cpp).
#include "support/packet_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::check_all_decoders(fuzz::ByteView(data, size));
  return 0;
}
