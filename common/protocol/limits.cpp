/*
 * Maps a command code to the largest payload its receiver accepts, using the limits.h constants.
 * Only the ImageBlock limit depends on the outstanding request.
 */
#include "common/protocol/limits.h"

#include <algorithm>

#include "common/protocol/packet.h"
#include "common/protocol/payloads.h"
#include "common/protocol/relay.h"

namespace talvik::protocol {

uint32_t server_payload_limit(uint16_t command) {
  if (command == code(Command::BeginScan) || command == code(Command::BeginScanWithProgress)) {
    return kMaxBeginScanPayload;
  }
  return kMaxServerRequestPayload;
}

uint32_t image_block_limit(uint32_t lines_requested, uint32_t bytes_per_line) {
  // The product is taken in 64 bits so it cannot wrap before the cap. For example, 100000 lines of
  // 10000 bytes is 1e9, which is cut to 256 MiB before the header size is added.
  const uint64_t data = std::min(static_cast<uint64_t>(lines_requested) * bytes_per_line, kMaxImageBlockData);
  return static_cast<uint32_t>(kImageBlockHeaderSize + data);
}

uint32_t client_payload_limit(uint16_t command, uint32_t lines_requested, uint32_t bytes_per_line) {
  switch (static_cast<Command>(command)) {
    case Command::ImageBlock:
      return image_block_limit(lines_requested, bytes_per_line);
    case Command::FileChunk:
      return kMaxFileChunkPayload;
    case Command::ScannerIdentity:
      return kMaxScannerIdentityPayload;
    // Any code not named above, including one that is not a known command, gets the fixed-answer
    // limit.
    default:
      return kMaxClientAnswerPayload;
  }
}

uint32_t relay_payload_limit(uint16_t command) {
  // Every code other than kRelayText gets the identity limit.
  return command == kRelayText ? kMaxRelayTextPayload : kMaxRelayIdentityPayload;
}

}  // namespace talvik::protocol
