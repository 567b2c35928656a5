/*
 * Translates between SANE and the scanner manager. Statuses become manager codes and short
 * messages, and sample buffers are rewritten in place into the block's layout. ToneMap resamples
 * the block's tone tables once into a dense per-channel lookup table, so apply() only has to index
 * it for each sample.
 */
#include "sane_scanner/conversions.h"

#include <algorithm>
#include <bit>

#include "common/scanner_manager/command_block.h"

namespace talvik::sane_scanner {

namespace sm = scanner_manager;

// NO_DOCS and CANCELLED share one code, so the caller cannot tell an empty feeder from a stop
// here; status_text still tells them apart.
int32_t manager_status(SANE_Status status) {
  switch (status) {
    case SANE_STATUS_GOOD:
    case SANE_STATUS_EOF:
      return sm::kStatusOk;
    case SANE_STATUS_JAMMED:
      return sm::kStatusPaperJam;
    // An empty feeder or a scan stopped at the device ends the scan without
    // a fault: the server reports a stop, which the user is not warned of.
    case SANE_STATUS_NO_DOCS:
    case SANE_STATUS_CANCELLED:
      return sm::kStatusCancelled;
    case SANE_STATUS_NO_MEM:
      return sm::kStatusOutOfMemory;
    default:  // cover open, busy, I/O error, access denied, unsupported, inval
      return sm::kStatusFailed;
  }
}

const char* status_text(SANE_Status status) {
  switch (status) {
    case SANE_STATUS_GOOD:
    case SANE_STATUS_EOF:
      return "No error.";
    case SANE_STATUS_JAMMED:
      return "Paper jam.";
    case SANE_STATUS_NO_DOCS:
      return "The document feeder is empty.";
    case SANE_STATUS_CANCELLED:
      return "The scan was stopped.";
    case SANE_STATUS_COVER_OPEN:
      return "The scanner cover is open.";
    case SANE_STATUS_DEVICE_BUSY:
      return "The scanner is busy.";
    case SANE_STATUS_IO_ERROR:
      return "The scanner does not answer.";
    case SANE_STATUS_NO_MEM:
      return "Out of memory.";
    case SANE_STATUS_ACCESS_DENIED:
      return "Access to the scanner denied.";
    case SANE_STATUS_UNSUPPORTED:
      return "Function not available.";
    // Reached by SANE_STATUS_INVAL and by every status not listed above.
    default:
      return "Illegal setting.";
  }
}

void to_block_samples(uint8_t* data, size_t bytes, int bits) {
  // Any other depth, and 16 bits on a little-endian machine, needs no change; at 16 bits an odd
  // trailing byte is left as is.
  if (bits == 1) {
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(~data[i]);
  } else if (bits == 16 && std::endian::native == std::endian::big) {
    for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(data[i], data[i + 1]);
  }
}

ToneMap::ToneMap(const uint8_t* table, uint32_t entries, int bits, int channels)
    : bits_(bits), channels_(channels) {
  // With no table, zero entries or a depth other than 8 or 16 bits, lut_ stays empty, active() is
  // false and apply() returns at once.
  if (table == nullptr || entries == 0 || (bits != 8 && bits != 16)) return;
  const uint32_t max = bits == 16 ? 65535u : 255u;
  const bool wide = bits > 8;
  lut_.resize(static_cast<size_t>(channels) * (max + 1));
  for (int c = 0; c < channels; ++c) {
    for (uint32_t v = 0; v <= max; ++v) {
      // Scales v from 0..max onto 0..entries-1, truncating. With 1024 entries at 8 bits, v = 128
      // gives 128 x 1023 / 255 = 513.
      const size_t index = static_cast<size_t>(c) * entries + uint64_t{v} * (entries - 1) / max;
      const uint32_t value = wide ? uint32_t(table[2 * index] | table[2 * index + 1] << 8) : table[index];
      lut_[c * (max + 1) + v] = static_cast<uint16_t>(std::min(value, max));
    }
  }
}

void ToneMap::apply(uint8_t* line, uint32_t pixels) const {
  if (lut_.empty()) return;
  const size_t count = size_t{pixels} * channels_;
  if (bits_ == 8) {
    // Samples are interleaved, so k % channels_ picks the table: with three channels, sample 4 is
    // channel 1 of pixel 1.
    for (size_t k = 0; k < count; ++k) line[k] = static_cast<uint8_t>(lut_[(k % channels_) * 256 + line[k]]);
    return;
  }
  for (size_t k = 0; k < count; ++k) {
    const uint16_t v = static_cast<uint16_t>(line[2 * k] | line[2 * k + 1] << 8);
    const uint16_t out = lut_[(k % channels_) * 65536 + v];
    line[2 * k] = static_cast<uint8_t>(out);
    line[2 * k + 1] = static_cast<uint8_t>(out >> 8);
  }
}

}  // namespace talvik::sane_scanner
