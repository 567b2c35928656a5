// One reusable buffer for the largest outgoing packet of a transfer (an
// ImageBlock or a FileChunk), mapped straight from the kernel so that it
// returns to the system as soon as the transfer ends, whatever the allocator's
// thresholds. A buffer moves (with its mapping) into a connection's output
// queue while its packet goes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace talvik::hallbeck {

class BlockBuffer {
 public:
  BlockBuffer() = default;
  ~BlockBuffer() { release(); }
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;
  BlockBuffer(BlockBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  BlockBuffer& operator=(BlockBuffer&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }

  // At least `size` bytes; keeps the mapping when it is large enough, and the
  // bytes it holds when it must grow. Null when the memory is not available
  // (the buffer is then unchanged).
  uint8_t* reserve(size_t size);
  void release();
  size_t capacity() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace talvik::hallbeck
