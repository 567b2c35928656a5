// The largest payload each receiver accepts, by command: the one place where
// the protocol's size limits live. A TCP reader drops the stream when a header
// declares more (see PacketStreamReader), so a length field from the network
// never drives an allocation beyond what the receiver could legitimately get.
#pragma once

#include <cstdint>

namespace talvik::protocol {

// Server: the largest BeginScan carries a 16-bit colour tone table
// (65536 entries x 3 channels x 2 bytes) after its 94 fixed bytes.
inline constexpr uint32_t kMaxBeginScanPayload = 94 + 65536 * 3 * 2;
// Server: every other request is at most a Login.
inline constexpr uint32_t kMaxServerRequestPayload = 54;

// Client: the largest fixed answer is UsageInfo.
inline constexpr uint32_t kMaxClientAnswerPayload = 169;
// Client: a ScannerIdentity with extra entries for the server's other six slots.
inline constexpr uint32_t kMaxScannerIdentityPayload = 31 + 6 * 29;
// Client: a FileChunk of one full 32768-byte chunk.
inline constexpr uint32_t kMaxFileChunkPayload = 8 + 32768;
// Client: image data of one block, whatever the request asked for. A 32-bit
// process holding the caller's buffer and the receive buffer cannot take more.
inline constexpr uint64_t kMaxImageBlockData = 256ull << 20;

// Relay: RelayIdentity is a discovery record; a text comes from an edit field
// (texts handed off by the utility are at most 1023 bytes, typed replies are
// bounded by the edit control's 64 KiB).
inline constexpr uint32_t kMaxRelayIdentityPayload = 134;
inline constexpr uint32_t kMaxRelayTextPayload = 65536;

uint32_t server_payload_limit(uint16_t command);

// The ImageBlock limit is what the outstanding ReadLines asked for:
// 12 + lines x bytes per line (bytes per line from ScanStarted).
uint32_t client_payload_limit(uint16_t command, uint32_t lines_requested, uint32_t bytes_per_line);
uint32_t image_block_limit(uint32_t lines_requested, uint32_t bytes_per_line);

uint32_t relay_payload_limit(uint16_t command);

}  // namespace talvik::protocol
