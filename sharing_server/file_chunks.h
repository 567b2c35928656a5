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
  bool done = false;    // the last chunk went (end of file, or cancelled)
};

// The next FileChunk packet of `in`, built in `packet`: its size, header
// included; 0 at the end of the file (never an empty chunk).
size_t build_file_chunk(std::istream& in, uint32_t total, uint8_t* packet, uint16_t version);

// `packet` has room for a header, the chunk header and 32768 bytes. The loop
// also stops after a chunk when `cancel` is set. It pauses before a chunk
// while `paused` holds (neither done nor broken then): a later call goes on
// where it stopped.
ChunkResult send_file_chunks(std::istream& in, uint32_t total, uint8_t* packet, uint16_t version,
                             const std::function<bool(std::span<const uint8_t>)>& send, const bool& cancel,
                             const std::function<bool()>& paused = {});

}  // namespace talvik::hallbeck
