// The chunk loop of SendImageFile: the image file goes out in FileChunk
// packets of 32768 bytes (the last one shorter, never an empty one), each
// built in place in one packet buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <span>

namespace talvik::hallbeck {

struct ChunkResult {
  uint32_t sent = 0;
  bool broken = false;  // a send failed: the connection is unusable
};

// `packet` has room for a header, the chunk header and 32768 bytes. The loop
// also stops after a chunk when `cancel` is set.
ChunkResult send_file_chunks(std::istream& in, uint32_t total, uint8_t* packet, uint16_t version,
                             const std::function<bool(std::span<const uint8_t>)>& send, const bool& cancel);

}  // namespace talvik::hallbeck
