#include "sharing_server/file_chunks.h"

#include "common/protocol/byte_order.h"
#include "common/protocol/packet.h"
#include "common/protocol/payloads.h"

namespace talvik::hallbeck {

ChunkResult send_file_chunks(std::istream& in, uint32_t total, uint8_t* packet, uint16_t version,
                             const std::function<bool(std::span<const uint8_t>)>& send, const bool& cancel) {
  using namespace protocol;
  constexpr size_t kHead = kHeaderSize + kFileChunkHeaderSize;
  ChunkResult result;
  for (;;) {
    in.read(reinterpret_cast<char*>(packet + kHead), kMaxFileChunk);
    const auto length = static_cast<uint32_t>(in.gcount());
    if (length == 0) break;
    std::span<uint8_t> out(packet, kHead + length);
    encode_header(out.first<kHeaderSize>(),
                  {version, code(Command::FileChunk), static_cast<uint32_t>(kFileChunkHeaderSize + length)});
    store_u32(out, kHeaderSize, total);
    store_u32(out, kHeaderSize + 4, length);
    if (!send(out)) {
      result.broken = true;
      break;
    }
    result.sent += length;
    if (length < kMaxFileChunk || cancel) break;
  }
  return result;
}

}  // namespace talvik::hallbeck
