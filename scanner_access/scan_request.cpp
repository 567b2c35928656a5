/*
 * Turns a scanner-manager start block into protocol ScanSettings and estimates how much extra
 * response time a scan of that size needs. settings_from_block keeps the file mode and set-up
 * value from the earlier set-up, then reads every other field from the block through ScanLayout
 * keys. Small helpers map flag bits and codes onto protocol values. extra_scan_time_ms derives a
 * sample count from resolution, area and channels and picks a bonus from a threshold table.
 * scan_timeouts adds that one bonus to both base time-outs.
 */
#include "scanner_access/scan_request.h"

#include <array>
#include <iterator>
#include <utility>

namespace talvik::client {
namespace {

namespace sm = talvik::scanner_manager;

// Bits of the scan flags' low byte.
constexpr uint8_t kFlagOptionA = 0x02;
constexpr uint8_t kFlagSource = 0x04;  // the source selector decides
constexpr uint8_t kFlagOptionB = 0x08;
constexpr uint16_t kModeLow = 0x80;
constexpr uint16_t kModeHigh = 0x100;
constexpr uint8_t kSourceFirst = 1;

// When the source flag is clear the selector is ignored and the result is 0. Otherwise the first
// selector value gives 1 and any other value gives 2.
uint16_t source_mode(uint8_t flags, uint8_t selector) {
  if (!(flags & kFlagSource)) return 0;
  return selector == kSourceFirst ? 1 : 2;
}

// The source flag overrides both options and gives 0. Option A wins when both are set, so flags
// 0x0A give 1.
uint8_t option_value(uint8_t flags) {
  if (flags & kFlagSource) return 0;
  if (flags & kFlagOptionA) return 1;
  if (flags & kFlagOptionB) return 2;
  return 0;
}

// The high bit wins when both bits are set, so 0x180 gives 2. Neither bit gives 1, and the low bit
// alone gives 0.
uint16_t mode_value(uint16_t mode_flags) {
  if (mode_flags & kModeHigh) return 2;
  if (mode_flags & kModeLow) return 0;
  return 1;
}

// Any data type other than the two named ones maps to 2, so a non-zero image_type also covers
// unknown codes.
uint16_t image_type(uint16_t data_type) {
  if (data_type == sm::kDataTypeSingle) return 0;
  if (data_type == sm::kDataTypeColour) return 1;
  return 2;
}

// Image size thresholds (samples) and the extra milliseconds they earn, largest first.
constexpr std::array<std::pair<double, uint32_t>, 6> kExtraBySize{{
    {100000000.0, 240000},
    {80000000.0, 180000},
    {60000000.0, 120000},
    {40000000.0, 90000},
    {30000000.0, 60000},
    {20000000.0, 30000},
}};
constexpr uint32_t kExtraDefaultLocal = 240000;  // the local server also renders for its own user
constexpr uint32_t kExtraWithOption = 330000;

}  // namespace

protocol::ScanSettings settings_from_block(sm::ScanBlock b, const protocol::ScanSettings& setup) {
  using L = sm::ScanLayout;
  protocol::ScanSettings s;
  s.file_mode = setup.file_mode;
  s.setup_value = setup.setup_value;
  const uint8_t flags = b.scan_flags();
  s.resolution = b.get(L::kResolution);
  s.source_mode = source_mode(flags, b.get(L::kSourceSelector));
  s.bits_per_channel = b.get(L::kBits);
  s.image_type = image_type(b.get(L::kDataType));
  s.mode_value = mode_value(b.get(L::kModeFlags));
  s.left = b.get(L::kLeft);
  s.top = b.get(L::kTop);
  s.right = b.get(L::kRight);
  s.bottom = b.get(L::kBottom);
  // Keeps the layout's key list and the settings array the same length, so the loop below indexes
  // both within range.
  static_assert(std::size(L::kPassThrough) == std::tuple_size_v<decltype(s.pass_through)>);
  for (size_t i = 0; i < s.pass_through.size(); ++i) s.pass_through[i] = b.get(L::kPassThrough[i]);
  s.tone_entries = sm::tone_entries(b.get(L::kToneSizeCode));
  s.pass_through_value = b.get(L::kPassThroughValue);
  s.option = option_value(flags);
  return s;
}

uint32_t extra_scan_time_ms(const protocol::ScanSettings& settings, bool default_local,
                            bool timeout_option_set) {
  const double r = settings.resolution;
  // The subtraction is done in double, so right < left gives a negative extent instead of an
  // unsigned wrap. The negative size that results then exceeds no threshold.
  const double width = static_cast<double>(settings.right) - static_cast<double>(settings.left);
  const double height = static_cast<double>(settings.bottom) - static_cast<double>(settings.top);
  const double channels = settings.image_type != 0 ? 3.0 : 1.0;
  // Example: resolution 600, extent 8500 by 11000, colour: 3 × 5100 × 6600 = 100,980,000 samples,
  // which exceeds 100,000,000 and earns 240000 ms.
  const double size = channels * (r * width / 1000.0) * (r * height / 1000.0);
  uint32_t extra = 0;
  // The table is sorted largest first, so the first threshold exceeded is the highest one that
  // applies. The test is strict: exactly 20,000,000 samples earn nothing.
  for (const auto& [threshold, milliseconds] : kExtraBySize) {
    if (size > threshold) {
      extra = milliseconds;
      break;
    }
  }
  // The local bonus is added on top of the size bonus, e.g. 240000 + 240000 = 480000.
  if (default_local) extra += kExtraDefaultLocal;
  // The option sets a floor rather than adding. 480000 stays as it is, while 30000 is raised to
  // 330000.
  if (timeout_option_set && extra < kExtraWithOption) extra = kExtraWithOption;
  return extra;
}

ScanTimeouts scan_timeouts(const protocol::ScanSettings& settings, uint32_t base_response_ms,
                           uint32_t base_start_ms, bool default_local, bool timeout_option_set) {
  const uint32_t extra = extra_scan_time_ms(settings, default_local, timeout_option_set);
  return {base_response_ms + extra, base_start_ms + extra};
}

}  // namespace talvik::client
