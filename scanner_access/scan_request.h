// Pure pieces of a remote scan start: the ScanSettings copied from a start
// block (function codes 3 and 29) and the response time-outs of the scan.
#pragma once

#include <cstdint>

#include "common/protocol/payloads.h"
#include "common/scanner_manager/command_block.h"

namespace talvik::client {

// The settings of a start block. `setup` holds what function code 11 stored:
// its file mode and set-up value are kept, every field the block does not give is zero.
protocol::ScanSettings settings_from_block(scanner_manager::ScanBlock block,
                                           const protocol::ScanSettings& setup);

// Extra response time for a large image, in milliseconds: grows with the
// estimated image size, +240000 when the default scanner is this PC's own, at
// least 330000 when the caller set the scan time-out option (function code 23).
uint32_t extra_scan_time_ms(const protocol::ScanSettings& settings, bool default_local,
                            bool timeout_option_set);

struct ScanTimeouts {
  uint32_t response_ms = 0;  // between answers once the scan runs
  uint32_t start_ms = 0;     // first answer after BeginScan
};
ScanTimeouts scan_timeouts(const protocol::ScanSettings& settings, uint32_t base_response_ms,
                           uint32_t base_start_ms, bool default_local, bool timeout_option_set);

}  // namespace talvik::client
