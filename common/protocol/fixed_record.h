// Byte-array records with named accessors: the records that are stored and
// sent whole (usage and properties records, the scanner information record)
// keep their exact wire bytes, so nothing is lost between receiving and
// resending, and every accessor reads or writes little-endian at its offset.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/byte_order.h"

namespace talvik::protocol {

template <typename Derived, size_t N>
class FixedRecord {
 public:
  static constexpr size_t kSize = N;

  // The record held in exactly N bytes; nullopt for any other size.
  static std::optional<Derived> from_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() != N) return std::nullopt;
    Derived record;
    std::copy(bytes.begin(), bytes.end(), record.data_.begin());
    return record;
  }

  std::span<const uint8_t, N> bytes() const { return data_; }
  std::span<uint8_t, N> mutable_bytes() { return data_; }
  std::vector<uint8_t> to_vector() const { return {data_.begin(), data_.end()}; }
  bool operator==(const FixedRecord&) const = default;

 protected:
  uint8_t u8(size_t offset) const { return data_[offset]; }
  void set_u8(size_t offset, uint8_t value) { data_[offset] = value; }
  int8_t s8(size_t offset) const { return static_cast<int8_t>(data_[offset]); }
  void set_s8(size_t offset, int8_t value) { data_[offset] = static_cast<uint8_t>(value); }
  uint16_t u16(size_t offset) const { return load_u16(data_, offset); }
  void set_u16(size_t offset, uint16_t value) { store_u16(data_, offset, value); }
  uint32_t u32(size_t offset) const { return load_u32(data_, offset); }
  void set_u32(size_t offset, uint32_t value) { store_u32(data_, offset, value); }
  std::string text(size_t offset, size_t width) const { return load_text(data_, offset, width); }
  void set_text(size_t offset, size_t width, std::string_view value) {
    store_text(data_, offset, width, value);
  }

  std::array<uint8_t, N> data_{};
};

}  // namespace talvik::protocol

// Accessor pairs for a FixedRecord field: name() and set_name(value).
#define TALVIK_RECORD_U8(name, offset) \
  uint8_t name() const {               \
    return u8(offset);                 \
  }                                    \
  void set_##name(uint8_t value) {     \
    set_u8(offset, value);             \
  }
#define TALVIK_RECORD_S8(name, offset) \
  int8_t name() const {                \
    return s8(offset);                 \
  }                                    \
  void set_##name(int8_t value) {      \
    set_s8(offset, value);             \
  }
#define TALVIK_RECORD_U16(name, offset) \
  uint16_t name() const {               \
    return u16(offset);                 \
  }                                     \
  void set_##name(uint16_t value) {     \
    set_u16(offset, value);             \
  }
#define TALVIK_RECORD_U32(name, offset) \
  uint32_t name() const {               \
    return u32(offset);                 \
  }                                     \
  void set_##name(uint32_t value) {     \
    set_u32(offset, value);             \
  }
#define TALVIK_RECORD_TEXT(name, offset, width) \
  std::string name() const {                    \
    return text(offset, width);                 \
  }                                             \
  void set_##name(std::string_view value) {     \
    set_text(offset, width, value);             \
  }
