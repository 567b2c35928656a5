/*
 * Streams a file as FileChunk packets built one at a time in a buffer the caller owns.
 * build_file_chunk reads up to kMaxFileChunk bytes straight into the payload area after both
 * headers and only then writes the headers. Because of this, the length fields always match what
 * was actually read. send_file_chunks repeats that, hands each packet to send and adds up the
 * payload bytes sent.
 */
#include "sharing_server/file_chunks.h"

#include "common/protocol/byte_order.h"
#include "common/protocol/packet.h"
#include "common/protocol/payloads.h"

namespace talvik::hallbeck {

namespace {
constexpr size_t kHead = protocol::kHeaderSize + protocol::kFileChunkHeaderSize;
}

size_t build_file_chunk(std::istream& in, uint32_t total, uint8_t* packet, uint16_t version) {
  using namespace protocol;
  in.read(reinterpret_cast<char*>(packet + kHead), kMaxFileChunk);
  const auto length = static_cast<uint32_t>(in.gcount());
  // A zero-byte read means end of file, so no empty chunk is ever built.
  if (length == 0) return 0;
  std::span<uint8_t> out(packet, kHead + length);
  encode_header(out.first<kHeaderSize>(),
                {version, code(Command::FileChunk), static_cast<uint32_t>(kFileChunkHeaderSize + length)});
  store_u32(out, kHeaderSize, total);
  // The chunk header holds the whole file size first, then this chunk's payload length.
  store_u32(out, kHeaderSize + 4, length);
  return out.size();
}

ChunkResult send_file_chunks(std::istream& in, uint32_t total, uint8_t* packet, uint16_t version,
                             const std::function<bool(std::span<const uint8_t>)>& send, const bool& cancel,
                             const std::function<bool()>& paused) {
  ChunkResult result;
  for (;;) {
    if (paused && paused()) return result;
    const size_t size = build_file_chunk(in, total, packet, version);
    if (size == 0) break;
    const auto length = static_cast<uint32_t>(size - kHead);
    if (!send(std::span<const uint8_t>(packet, size))) {
      result.broken = true;
      break;
    }
    result.sent += length;
    // A short chunk means the stream ran out. For example, a 70000-byte file goes as 32768, 32768
    // and 4464 bytes, then the loop stops. Cancel is checked only after a chunk went out.
    if (length < protocol::kMaxFileChunk || cancel) break;
  }
  // Reached only by break: a pause returns earlier, with done and broken both false.
  result.done = !result.broken;
  return result;
}

}  // namespace talvik::hallbeck
