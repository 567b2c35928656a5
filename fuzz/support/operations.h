// The input of the connection fuzzers: what peers do to a listening program.
// One byte per operation, bits 0-1 the action and bits 2-7 its argument:
//   0 open a connection from peer address `argument`
//   1 deliver to connection `argument` the next u16 (little-endian, & 0x3FFF) bytes
//   2 close connection `argument`
//   3 as 1 with a u8 length
// A length beyond the input takes what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzz {

template <typename Open, typename Deliver, typename Close>
void for_each_operation(std::span<const uint8_t> input, Open open, Deliver deliver, Close close) {
  while (!input.empty()) {
    const uint8_t op = input[0];
    input = input.subspan(1);
    const size_t argument = op >> 2;
    switch (op & 3) {
      case 0:
        open(argument);
        break;
      case 2:
        close(argument);
        break;
      default: {
        const size_t width = (op & 3) == 1 ? 2 : 1;
        if (input.size() < width) return;
        size_t length = width == 2 ? ((input[0] | (input[1] << 8)) & 0x3FFF) : input[0];
        input = input.subspan(width);
        length = length < input.size() ? length : input.size();
        deliver(argument, input.first(length));
        input = input.subspan(length);
      }
    }
  }
}

}  // namespace fuzz
