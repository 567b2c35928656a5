/*
 * Holds one anonymous memory mapping that reserve grows in place or moves with mremap, and that
 * release unmaps.
 */
#include "sharing_server/block_buffer.h"

#include <sys/mman.h>

namespace talvik::hallbeck {

uint8_t* BlockBuffer::reserve(size_t size) {
  // The mapping never shrinks. After a move the old address is invalid, so pointers from earlier
  // calls must not be kept.
  if (data_ != nullptr && size_ >= size) return data_;
  void* mapped = data_ != nullptr
                     ? mremap(data_, size_, size, MREMAP_MAYMOVE)
                     : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // On failure data_ and size_ are left as they were, so the old mapping stays valid.
  if (mapped == MAP_FAILED) return nullptr;
  data_ = static_cast<uint8_t*>(mapped);
  size_ = size;
  return data_;
}

void BlockBuffer::release() {
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace talvik::hallbeck
