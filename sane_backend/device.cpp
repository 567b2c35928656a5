/*
 * Drives one opened scanner of a sharing server for a SANE front end. Device::open logs in, reads
 * the scanner's properties and starts a worker thread; from then on only the worker uses the
 * connection, while the front end's thread calls control, start, read and cancel. The two sides
 * meet through mutex_ and changed_, which carry the start request and its answer, the queue of
 * converted image chunks and the end status. They also meet through two pipes: control_ wakes the
 * worker for start, cancel, room and close, and ready_ holds a byte while read has something to
 * return, which is the descriptor select_fd hands out. A scan runs start, then read until EOF or
 * an error; cancel or a new start ends an unfinished one.
 */
#include "sane_backend/device.h"

#include <fcntl.h>
#include <poll.h>
#include <sane/saneopts.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "common/protocol/byte_order.h"
#include "sane_backend/log.h"

namespace talvik::sane_backend {
namespace {

using protocol::Command;
using protocol::ServiceErrorCode;

// The limit for the connect and for each request made while opening.
constexpr int kConnectTimeoutMs = 5000;
// A scan's first answer waits for the scanner's warm-up; later ones come at once.
constexpr int kStartTimeoutMs = 60000;
// While reads are outstanding, the worker gives up when this much time passes without a block.
constexpr int kBlockTimeoutMs = 30000;
// About this much image data per ImageBlock, as the client's own default.
constexpr uint32_t kBlockBytes = 1 << 20;
// ReadLines sent ahead of the blocks taken: the server works on the next block
// while the one before it is on the wire and the front end takes the one
// before that.
constexpr int kReadsInFlight = 3;
// Caps the packets taken per wake of the worker, so the control pipe is polled again between
// bursts of image data.
constexpr int kReceivesPerWake = 64;
// The smallest resolution offered, unless the scanner's optical resolution is lower; a preview
// scans at no more than kPreviewResolution.
constexpr SANE_Word kMinResolution = 50;
constexpr SANE_Word kPreviewResolution = 75;
constexpr uint16_t kDepth16Flags = 0xAA80;  // the depth flags 16 bits per channel needs
constexpr uint16_t kSourceAdapter = 1;      // source modes of ScanSettings
constexpr uint16_t kSourceFeeder = 2;

// The source names the front end sees. source_ is compared with them by content in set_area_ranges
// and scan_settings.
const char* const kSourceFlatbed = "Flatbed";
const char* const kSourceAdf = "ADF";
const char* const kSourceTransparency = "Transparency Adapter";

// Maps a server error code to a SANE status. Unknown codes, and the 0 that a missing or unreadable
// code becomes, give SANE_STATUS_IO_ERROR.
SANE_Status status_of(uint16_t code) {
  switch (static_cast<ServiceErrorCode>(code)) {
    case ServiceErrorCode::PaperJam:
      return SANE_STATUS_JAMMED;
    case ServiceErrorCode::ScanStopped:
      return SANE_STATUS_CANCELLED;
    case ServiceErrorCode::ScannerBusy:
    case ServiceErrorCode::UsedByAnotherUser:
      return SANE_STATUS_DEVICE_BUSY;
    case ServiceErrorCode::ServerOutOfMemory:
      return SANE_STATUS_NO_MEM;
    default:
      return SANE_STATUS_IO_ERROR;
  }
}

// Bytes of one SANE line. Depth 1 packs eight pixels per byte and is only used with one channel,
// so 1000 pixels give 125 bytes. The same 1000 pixels in colour give 3000 bytes at 8 bits and 6000
// at 16.
uint32_t sane_line_bytes(uint32_t pixels, int channels, int depth) {
  if (depth == 1) return (pixels + 7) / 8;
  return pixels * static_cast<uint32_t>(channels) * static_cast<uint32_t>(depth / 8);
}

// Sets fd to -1 after closing it, so a second call does nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

uint32_t fixed_mm_to_mil(SANE_Fixed mm) {
  if (mm <= 0) return 0;
  const uint64_t unit = 254ull * 65536;
  return static_cast<uint32_t>((uint64_t(mm) * 10000 + unit / 2) / unit);
}

// The reverse conversion, truncated: 1000 becomes 1000 * 254 * 65536 / 10000 = 1664614, that is
// 25.4 mm.
SANE_Fixed mil_to_fixed_mm(uint32_t mil) {
  return static_cast<SANE_Fixed>(uint64_t{mil} * 254 * 65536 / 10000);
}

// Turns `lines` wire lines of `wire_line` bytes into SANE lines of `sane_line` bytes, dropping
// each wire line's trailing bytes. It may run in place with in == out: each output byte lies at or
// before the input bytes still to be read, so the forward copies never overwrite data they still
// need. 1-bit data is inverted byte by byte.
void to_sane_lines(const uint8_t* in, uint8_t* out, uint32_t lines, uint32_t wire_line, uint32_t sane_line,
                   int depth) {
  for (uint32_t line = 0; line < lines; ++line) {
    const uint8_t* from = in + size_t{line} * wire_line;
    uint8_t* to = out + size_t{line} * sane_line;
    if (depth == 1) {
      for (uint32_t i = 0; i < sane_line; ++i) to[i] = static_cast<uint8_t>(~from[i]);
    } else if (depth == 16 && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
      // 16-bit samples are swapped only on a big-endian host, so the output is in host byte order,
      // as SANE frames are.
      for (uint32_t i = 0; i + 1 < sane_line; i += 2) {
        const uint8_t low = from[i], high = from[i + 1];
        to[i] = high;
        to[i + 1] = low;
      }
    } else if (to != from) {
      // In place, a later line's source and destination overlap, hence memmove; the first line,
      // where they coincide, is skipped.
      std::memmove(to, from, sane_line);
    }
  }
}

// ---- opening ----

Device::Device(std::string name) : name_(std::move(name)), computer_(computer_name()) {}

// Opens the connection, checks that a scanner is shared, logs in with the scanner's slot, reads
// the properties and starts the worker. Any failure returns before `d` is released, so the
// unique_ptr deletes the half-built device. Release, which frees the slot the login took, is sent
// only when the properties query fails after a successful login.
OpenResult Device::open(const std::string& name, const std::string& address, uint16_t port,
                        const std::string& password) {
  std::unique_ptr<Device> d(new Device(name));
  Connection& wire = d->wire_;
  if (!wire.open(address, port, kConnectTimeoutMs)) return {SANE_STATUS_IO_ERROR};
  const auto identity =
      wire.request(Command::QueryScanner, protocol::encode_query(), Command::ScannerIdentity);
  if (!identity) return {SANE_STATUS_IO_ERROR};
  d->identity_ = protocol::decode_scanner_identity(identity->payload);
  if (!d->identity_.present()) {
    debug(1, "%s has no scanner ready", name.c_str());
    return {SANE_STATUS_IO_ERROR};
  }
  // The login names the slot from the identity answer, the share password and this computer's
  // name.
  const protocol::Login login{d->identity_.slot, password, d->computer_};
  const auto answer = wire.request(Command::Login, protocol::encode_login(login), Command::LoginAccepted,
                                   Command::LoginRefused);
  if (!answer) return {SANE_STATUS_IO_ERROR};
  // A refusal with WrongPassword gives SANE_STATUS_ACCESS_DENIED. Other codes go through
  // status_of, and when the scanner is busy the server is asked who uses it, for the log only.
  if (answer->is(Command::LoginRefused)) {
    const uint16_t code = protocol::decode_error_code(answer->payload).value_or(0);
    if (code == static_cast<uint16_t>(ServiceErrorCode::WrongPassword)) {
      debug(1, "%s refused the password", name.c_str());
      return {SANE_STATUS_ACCESS_DENIED};
    }
    const SANE_Status status = status_of(code);
    if (status == SANE_STATUS_DEVICE_BUSY) {
      const auto usage = wire.request(Command::QueryUsage, protocol::encode_query(), Command::UsageInfo);
      const auto record = usage ? protocol::UsageRecord::from_bytes(usage->payload) : std::nullopt;
      if (record && record->in_use()) {
        debug(1, "%s: the scanner is used by %s (PC %s)", name.c_str(), record->user_name().c_str(),
              record->user_address().c_str());
      } else {
        debug(1, "%s: the scanner is busy", name.c_str());
      }
    } else {
      debug(1, "%s refused the login (%u)", name.c_str(), code);
    }
    return {status};
  }
  const auto properties =
      wire.request(Command::QueryProperties, protocol::encode_query(), Command::PropertiesInfo);
  const auto record = properties ? protocol::PropertiesRecord::from_bytes(properties->payload) : std::nullopt;
  if (!record || !record->available()) {
    debug(1, "%s gave no scanner properties", name.c_str());
    wire.send(Command::Release, protocol::encode_release(d->identity_.slot));
    return {SANE_STATUS_IO_ERROR};
  }
  d->properties_ = *record;
  d->build_options();
  // The connection takes its receive buffers from spare_, the blocks read has already emptied, so
  // a long scan reuses a few vectors instead of allocating one per block. An empty vector comes
  // back when none is spare. The callback takes mutex_ because read returns buffers to spare_ from
  // the front end's thread.
  wire.set_lines_buffers([device = d.get()] {
    std::lock_guard lock(device->mutex_);
    std::vector<uint8_t> bytes;
    if (!device->spare_.empty()) {
      bytes = std::move(device->spare_.back());
      device->spare_.pop_back();
    }
    return bytes;
  });
  // Both pipes are non-blocking, so a writer never waits on a full pipe, and handle_control and
  // update_ready can drain them without blocking.
  if (::pipe2(d->control_, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(d->ready_, O_CLOEXEC | O_NONBLOCK) != 0)
    return {SANE_STATUS_NO_MEM};
  try {
    // The worker gets a raw pointer; the destructor joins it before any member it uses goes away.
    d->worker_ = std::thread([device = d.get()] { device->run(); });
  } catch (...) {
    return {SANE_STATUS_NO_MEM};
  }
  debug(2, "opened %s (%s:%u): %s", name.c_str(), address.c_str(), port, d->identity_.model_name.c_str());
  return {SANE_STATUS_GOOD, d.release()};
}

// A running worker is told to close under mutex_, woken through the control pipe, then joined; it
// releases the scanner and closes the connection itself before it ends. The pipes are closed only
// after the join, because the worker polls control_[0] until then.
Device::~Device() {
  if (worker_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      close_wanted_ = true;
    }
    [[maybe_unused]] auto ignored = ::write(control_[1], "w", 1);
    worker_.join();
  }
  close_fd(control_[0]);
  close_fd(control_[1]);
  close_fd(ready_[0]);
  close_fd(ready_[1]);
}

// ---- options ----

void Device::build_options() {
  // SANE string lists end with a null pointer, and the option descriptors point at these vectors'
  // data.
  modes_ = {SANE_VALUE_SCAN_MODE_COLOR, SANE_VALUE_SCAN_MODE_GRAY, SANE_VALUE_SCAN_MODE_LINEART, nullptr};
  // A SANE word list starts with its count: {1, 8} offers 8 alone, and {2, 8, 16} offers 8 and 16.
  depths_ = {1, 8};
  // 16 bits are offered only when every bit of kDepth16Flags is set in the scanner's depth flags.
  if ((properties_.depth_flags() & kDepth16Flags) == kDepth16Flags) depths_ = {2, 8, 16};
  sources_ = {kSourceFlatbed};
  if (properties_.has_feeder()) sources_.push_back(kSourceAdf);
  if (properties_.has_adapter()) sources_.push_back(kSourceTransparency);
  sources_.push_back(nullptr);
  // An optical resolution of 0 falls back to 1200 dpi. The range then runs in steps of 1 from 50,
  // or from the maximum when that is lower, up to the maximum.
  const SANE_Word optical = properties_.optical_resolution() ? properties_.optical_resolution() : 1200;
  resolution_range_ = {std::min(kMinResolution, optical), optical, 1};

  auto& o = options_;
  o[kOptionCount] = {SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS, SANE_DESC_NUM_OPTIONS,
                     SANE_TYPE_INT,         SANE_UNIT_NONE,         sizeof(SANE_Word),
                     SANE_CAP_SOFT_DETECT,  SANE_CONSTRAINT_NONE,   {}};
  o[kModeGroup] = {"", SANE_I18N("Scan Mode"), "", SANE_TYPE_GROUP, SANE_UNIT_NONE, 0,
                   0,  SANE_CONSTRAINT_NONE,   {}};
  const SANE_Int settable = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
  // A string option's size must hold its longest value plus the terminating NUL.
  size_t longest = 0;
  for (auto* m : modes_)
    if (m) longest = std::max(longest, std::strlen(m) + 1);
  o[kMode] = {SANE_NAME_SCAN_MODE,
              SANE_TITLE_SCAN_MODE,
              SANE_DESC_SCAN_MODE,
              SANE_TYPE_STRING,
              SANE_UNIT_NONE,
              static_cast<SANE_Int>(longest),
              settable,
              SANE_CONSTRAINT_STRING_LIST,
              {}};
  o[kMode].constraint.string_list = modes_.data();
  o[kDepth] = {SANE_NAME_BIT_DEPTH,
               SANE_TITLE_BIT_DEPTH,
               SANE_DESC_BIT_DEPTH,
               SANE_TYPE_INT,
               SANE_UNIT_BIT,
               sizeof(SANE_Word),
               settable,
               SANE_CONSTRAINT_WORD_LIST,
               {}};
  o[kDepth].constraint.word_list = depths_.data();
  o[kResolution] = {SANE_NAME_SCAN_RESOLUTION,
                    SANE_TITLE_SCAN_RESOLUTION,
                    SANE_DESC_SCAN_RESOLUTION,
                    SANE_TYPE_INT,
                    SANE_UNIT_DPI,
                    sizeof(SANE_Word),
                    settable,
                    SANE_CONSTRAINT_RANGE,
                    {}};
  o[kResolution].constraint.range = &resolution_range_;
  longest = 0;
  for (auto* s : sources_)
    if (s) longest = std::max(longest, std::strlen(s) + 1);
  o[kSource] = {SANE_NAME_SCAN_SOURCE,
                SANE_TITLE_SCAN_SOURCE,
                SANE_DESC_SCAN_SOURCE,
                SANE_TYPE_STRING,
                SANE_UNIT_NONE,
                static_cast<SANE_Int>(longest),
                settable,
                SANE_CONSTRAINT_STRING_LIST,
                {}};
  o[kSource].constraint.string_list = sources_.data();
  // Only a scanner with a feeder or a transparency unit has a choice.
  if (sources_.size() <= 2) o[kSource].cap |= SANE_CAP_INACTIVE;
  o[kPreview] = {SANE_NAME_PREVIEW, SANE_TITLE_PREVIEW,   SANE_DESC_PREVIEW,
                 SANE_TYPE_BOOL,    SANE_UNIT_NONE,       sizeof(SANE_Word),
                 settable,          SANE_CONSTRAINT_NONE, {}};
  o[kGeometryGroup] = {"", SANE_I18N("Geometry"), "", SANE_TYPE_GROUP, SANE_UNIT_NONE, 0,
                       0,  SANE_CONSTRAINT_NONE,  {}};
  const struct {
    Option option;
    const char *name, *title, *desc;
    SANE_Range* range;
  } geometry[] = {
      {kTopLeftX, SANE_NAME_SCAN_TL_X, SANE_TITLE_SCAN_TL_X, SANE_DESC_SCAN_TL_X, &x_range_},
      {kTopLeftY, SANE_NAME_SCAN_TL_Y, SANE_TITLE_SCAN_TL_Y, SANE_DESC_SCAN_TL_Y, &y_range_},
      {kBottomRightX, SANE_NAME_SCAN_BR_X, SANE_TITLE_SCAN_BR_X, SANE_DESC_SCAN_BR_X, &x_range_},
      {kBottomRightY, SANE_NAME_SCAN_BR_Y, SANE_TITLE_SCAN_BR_Y, SANE_DESC_SCAN_BR_Y, &y_range_},
  };
  // The four geometry options share one shape and differ in name and range: left and right use
  // x_range_, top and bottom use y_range_.
  for (const auto& g : geometry) {
    o[g.option] = {g.name,
                   g.title,
                   g.desc,
                   SANE_TYPE_FIXED,
                   SANE_UNIT_MM,
                   sizeof(SANE_Word),
                   settable,
                   SANE_CONSTRAINT_RANGE,
                   {}};
    o[g.option].constraint.range = g.range;
  }

  // The defaults of a new handle are colour, the glass, 8 bits, 300 dpi clamped into the range,
  // and the whole area.
  mode_ = SANE_VALUE_SCAN_MODE_COLOR;
  source_ = kSourceFlatbed;
  depth_ = 8;
  resolution_ = std::clamp<SANE_Word>(300, resolution_range_.min, resolution_range_.max);
  // The ranges come first, because area_ takes the full width and length from them.
  set_area_ranges();
  area_[0] = area_[1] = 0;
  area_[2] = x_range_.max;
  area_[3] = y_range_.max;
}

// The glass, or the feeder's (second) or the transparency unit's (third)
// area when the server gives one.
void Device::set_area_ranges() {
  // Uses the glass by default; a feeder or transparency area replaces it only when the server
  // gives both its width and its length.
  uint32_t width = properties_.max_width();
  uint32_t length = properties_.max_length();
  if (source_ == kSourceAdf && properties_.second_area_width() && properties_.second_area_length()) {
    width = properties_.second_area_width();
    length = properties_.second_area_length();
  } else if (source_ == kSourceTransparency && properties_.third_area_width() &&
             properties_.third_area_length()) {
    width = properties_.third_area_width();
    length = properties_.third_area_length();
  }
  // The ranges are converted from thousandths of an inch to SANE millimetres; a quant of 0 lets
  // coordinates take any value inside them.
  x_range_ = {0, mil_to_fixed_mm(width), 0};
  y_range_ = {0, mil_to_fixed_mm(length), 0};
  // Line art has a fixed depth of 1, so the depth option is inactive while line art is chosen and
  // active otherwise.
  const bool lineart = mode_ == SANE_VALUE_SCAN_MODE_LINEART;
  options_[kDepth].cap =
      lineart ? (options_[kDepth].cap | SANE_CAP_INACTIVE) : (options_[kDepth].cap & ~SANE_CAP_INACTIVE);
}

const SANE_Option_Descriptor* Device::descriptor(SANE_Int option) const {
  // An out-of-range option number gives nullptr.
  if (option < 0 || option >= kOptions) return nullptr;
  return &options_[option];
}

SANE_Status Device::control(SANE_Int option, SANE_Action action, void* value, SANE_Int* info) {
  // info is cleared first, so every error return leaves it at 0.
  if (info) *info = 0;
  if (option < 0 || option >= kOptions || value == nullptr) return SANE_STATUS_INVAL;
  const SANE_Option_Descriptor& d = options_[option];
  if (d.type == SANE_TYPE_GROUP) return SANE_STATUS_INVAL;
  if (action == SANE_ACTION_GET_VALUE) {
    auto word = static_cast<SANE_Word*>(value);
    switch (option) {
      // Strings are copied whole into `value`, which the front end sized from the descriptor;
      // words are stored in place.
      case kOptionCount:
        *word = kOptions;
        break;
      case kMode:
        std::strcpy(static_cast<char*>(value), mode_.c_str());
        break;
      case kSource:
        std::strcpy(static_cast<char*>(value), source_.c_str());
        break;
      // Line art always reports 1, while depth_ keeps the depth chosen for the other modes.
      case kDepth:
        *word = mode_ == SANE_VALUE_SCAN_MODE_LINEART ? 1 : depth_;
        break;
      case kResolution:
        *word = resolution_;
        break;
      case kPreview:
        *word = preview_;
        break;
      // Only the four geometry options reach here: their offsets from kTopLeftX index area_ as
      // left, top, right and bottom.
      default:
        *word = area_[option - kTopLeftX];
    }
    return SANE_STATUS_GOOD;
  }
  // Setting needs a settable, active option and no scan in progress; a running scan keeps the
  // settings it started with.
  if (action != SANE_ACTION_SET_VALUE || !SANE_OPTION_IS_SETTABLE(d.cap)) return SANE_STATUS_INVAL;
  if (!SANE_OPTION_IS_ACTIVE(d.cap)) return SANE_STATUS_INVAL;
  if (scanning_) return SANE_STATUS_DEVICE_BUSY;
  return set_value(option, value, info);
}

SANE_Status Device::set_value(SANE_Int option, void* value, SANE_Int* info) {
  const SANE_Option_Descriptor& d = options_[option];
  SANE_Int flags = 0;
  if (d.type == SANE_TYPE_STRING) {
    const char* text = static_cast<const char*>(value);
    const char* chosen = nullptr;
    // Searches the option's list case-insensitively and keeps the list's own spelling. When that
    // spelling differs from the request, it is copied back into `value` with SANE_INFO_INEXACT.
    for (auto* item = d.constraint.string_list; *item; ++item) {
      if (strcasecmp(*item, text) == 0) chosen = *item;
    }
    if (!chosen) return SANE_STATUS_INVAL;
    if (std::strcmp(chosen, text) != 0) {
      flags |= SANE_INFO_INEXACT;
      std::strcpy(static_cast<char*>(value), chosen);  // same length: only the case differs
    }
    std::string& target = option == kMode ? mode_ : source_;
    // Reloads are reported only when the value really changed; choosing the current mode again in
    // a different case gives SANE_INFO_INEXACT alone.
    if (target != chosen) flags |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
    target = chosen;
    // The mode or source may have changed, so the ranges are recomputed and each corner is clamped
    // into its new range (even indices are x, odd ones y). A shorter feeder area therefore pulls
    // the bottom edge up.
    set_area_ranges();
    for (int i = 0; i < 4; ++i) {
      const SANE_Range& r = i % 2 == 0 ? x_range_ : y_range_;
      area_[i] = std::clamp(area_[i], r.min, r.max);
    }
  } else {
    SANE_Word word = *static_cast<SANE_Word*>(value);
    // A boolean must be exactly SANE_FALSE or SANE_TRUE.
    if (d.type == SANE_TYPE_BOOL && word != SANE_FALSE && word != SANE_TRUE) return SANE_STATUS_INVAL;
    if (d.constraint_type == SANE_CONSTRAINT_RANGE) {
      const SANE_Range& r = *d.constraint.range;
      SANE_Word v = std::clamp(word, r.min, r.max);
      // The value is clamped, then rounded to the nearest step from r.min: with the resolution
      // range 50..1200 in steps of 1, 2000 becomes 1200 and is reported inexact. The geometry
      // ranges have a quant of 0, so those values are only clamped.
      if (r.quant > 0) v = r.min + (v - r.min + r.quant / 2) / r.quant * r.quant;
      if (v != word) flags |= SANE_INFO_INEXACT;
      word = v;
    } else if (d.constraint_type == SANE_CONSTRAINT_WORD_LIST) {
      const SANE_Word* list = d.constraint.word_list;
      // The nearest listed value wins, and on a tie the earlier one stays: asking for 12 from {8,
      // 16} gives 8.
      SANE_Word best = list[1];
      for (SANE_Word i = 1; i <= list[0]; ++i) {
        if (std::abs(list[i] - word) < std::abs(best - word)) best = list[i];
      }
      if (best != word) flags |= SANE_INFO_INEXACT;
      word = best;
    }
    switch (option) {
      case kDepth:
        depth_ = word;
        break;
      case kResolution:
        resolution_ = word;
        break;
      case kPreview:
        preview_ = word;
        break;
      default:
        area_[option - kTopLeftX] = word;
    }
    // An adjusted value is written back, so the front end sees what was set.
    if (flags & SANE_INFO_INEXACT) *static_cast<SANE_Word*>(value) = word;
    // Any word option can change the image size or format, so the parameters are always reloaded.
    flags |= SANE_INFO_RELOAD_PARAMS;
  }
  if (info) *info = flags;
  return SANE_STATUS_GOOD;
}

uint32_t Device::effective_resolution() const {
  // A preview scans at no more than 75 dpi, and the result is never below 1.
  const SANE_Word dpi = preview_ ? std::min(resolution_, kPreviewResolution) : resolution_;
  return static_cast<uint32_t>(std::max<SANE_Word>(dpi, 1));
}

protocol::ScanSettings Device::scan_settings() const {
  protocol::ScanSettings s;
  s.resolution = effective_resolution();
  // Source mode 0 is the glass.
  s.source_mode = source_ == kSourceAdf ? kSourceFeeder : source_ == kSourceTransparency ? kSourceAdapter : 0;
  if (mode_ == SANE_VALUE_SCAN_MODE_LINEART) {
    s.image_type = protocol::kImageTypeLineart;
    s.bits_per_channel = 1;
  } else {
    s.image_type =
        mode_ == SANE_VALUE_SCAN_MODE_COLOR ? protocol::kImageTypeColour : protocol::kImageTypeSingle;
    s.bits_per_channel = static_cast<uint16_t>(depth_);
  }
  // As the scanning application's own start block gives it: no mode flags.
  s.mode_value = 1;
  s.slot = identity_.slot;
  // Area edges go to the server in thousandths of an inch.
  s.left = fixed_mm_to_mil(area_[0]);
  s.top = fixed_mm_to_mil(area_[1]);
  s.right = fixed_mm_to_mil(area_[2]);
  s.bottom = fixed_mm_to_mil(area_[3]);
  s.computer_name = computer_;
  return s;
}

SANE_Parameters Device::estimate() const {
  const auto s = scan_settings();
  SANE_Parameters p{};
  const bool colour = s.image_type == protocol::kImageTypeColour;
  p.format = colour ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
  p.last_frame = SANE_TRUE;
  p.depth = s.bits_per_channel;
  // Pixels and lines are the area in thousandths of an inch times dpi, divided by 1000: 8500 wide
  // at 300 dpi gives 2550 pixels, and 7650 bytes per line in 8-bit colour. An inverted area gives
  // 0. This is only an estimate; start replaces it with the size the server announces.
  const uint32_t width = s.right > s.left ? s.right - s.left : 0;
  const uint32_t height = s.bottom > s.top ? s.bottom - s.top : 0;
  p.pixels_per_line = static_cast<SANE_Int>(uint64_t{width} * s.resolution / 1000);
  p.lines = static_cast<SANE_Int>(uint64_t{height} * s.resolution / 1000);
  p.bytes_per_line = static_cast<SANE_Int>(sane_line_bytes(p.pixels_per_line, colour ? 3 : 1, p.depth));
  return p;
}

// While scanning, returns the figures the server announced at start; otherwise the estimate from
// the current options.
SANE_Status Device::parameters(SANE_Parameters* params) {
  if (params == nullptr) return SANE_STATUS_INVAL;
  *params = scanning_ ? started_params_ : estimate();
  return SANE_STATUS_GOOD;
}

// ---- the front end's side of a scan ----

SANE_Status Device::start() {
  const auto settings = scan_settings();
  // An area with no width or height is refused before any server request.
  if (settings.right <= settings.left || settings.bottom <= settings.top) return SANE_STATUS_INVAL;
  // A scan whose image was not read to its end is over now.
  if (scanning_) cancel();
  // Until the new scan has started, read and the calls that check scanning_ see no scan.
  scanning_ = false;
  // The request is handed over under mutex_. cancelled_ is cleared here, so a cancel from before
  // this start does not end the new scan.
  std::unique_lock lock(mutex_);
  start_settings_ = settings;
  start_wanted_ = true;
  start_done_ = false;
  cancelled_ = 0;
  // The lock is released before the wake-up byte goes out and taken again to wait, because the
  // worker needs mutex_ to read the request.
  lock.unlock();
  [[maybe_unused]] auto ignored = ::write(control_[1], "w", 1);
  lock.lock();
  // worker_done_ ends the wait when the worker has stopped and will never answer.
  changed_.wait(lock, [this] { return start_done_ || worker_done_; });
  if (!start_done_) return SANE_STATUS_IO_ERROR;
  if (start_status_ != SANE_STATUS_GOOD) return start_status_;
  started_params_ = start_params_;
  scanning_ = true;
  // Every scan starts in blocking mode; set_io_mode may change that afterwards.
  non_blocking_ = false;
  return SANE_STATUS_GOOD;
}

SANE_Status Device::read(SANE_Byte* data, SANE_Int max_length, SANE_Int* length) {
  if (length) *length = 0;
  if (data == nullptr || length == nullptr || max_length < 0) return SANE_STATUS_INVAL;
  while (true) {
    // A cancel, possibly made from a signal handler, wins over any data still queued.
    if (cancelled_) {
      scanning_ = false;
      return SANE_STATUS_CANCELLED;
    }
    if (!scanning_) return SANE_STATUS_EOF;
    {
      std::lock_guard lock(mutex_);
      // Takes whole and partial chunks in order until `max_length` bytes are copied. A partly read
      // chunk keeps its offset for the next call, and emptied chunks go back to spare_.
      if (!queue_.empty()) {
        size_t taken = 0;
        const size_t wanted = static_cast<size_t>(max_length);
        while (taken < wanted && !queue_.empty()) {
          Chunk& chunk = queue_.front();
          const size_t n = std::min(wanted - taken, chunk.bytes.size() - chunk.offset);
          std::memcpy(data + taken, chunk.bytes.data() + chunk.offset, n);
          chunk.offset += n;
          taken += n;
          if (chunk.offset == chunk.bytes.size()) {
            recycle(std::move(chunk.bytes));
            queue_.pop_front();
          }
        }
        queued_ -= taken;
        update_ready();
        // The worker stopped asking for lines because too much was queued. Once the queue is down
        // to one read's worth, an "r" byte wakes it to send more ReadLines.
        if (waiting_for_room_ && queued_ <= room_) {
          waiting_for_room_ = false;
          [[maybe_unused]] auto ignored = ::write(control_[1], "r", 1);
        }
        *length = static_cast<SANE_Int>(taken);
        return SANE_STATUS_GOOD;
      }
      // The queue is empty and the image is over. The end status, SANE_STATUS_EOF after a complete
      // image, is returned once and ends the scan; later reads give SANE_STATUS_EOF.
      if (ended_) {
        scanning_ = false;
        return ended_with_;
      }
    }
    // In non-blocking mode, an empty queue returns success with length 0.
    if (non_blocking_) return SANE_STATUS_GOOD;
    pollfd p{ready_[0], POLLIN, 0};
    // Waits until the worker queues data or ends the image. An interrupted poll goes round the
    // loop again, so a cancel made in a signal handler is seen.
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return SANE_STATUS_IO_ERROR;
  }
}

void Device::cancel() {
  // Only sets the flag, writes to the non-blocking pipe and restores errno, so it can run in a
  // signal handler.
  const int saved = errno;
  cancelled_ = 1;
  if (control_[1] >= 0) [[maybe_unused]]
    auto ignored = ::write(control_[1], "c", 1);
  errno = saved;
}

SANE_Status Device::set_io_mode(SANE_Bool non_blocking) {
  // The I/O mode can be set only after start.
  if (!scanning_) return SANE_STATUS_INVAL;
  non_blocking_ = non_blocking == SANE_TRUE;
  return SANE_STATUS_GOOD;
}

SANE_Status Device::select_fd(SANE_Int* fd) {
  if (fd == nullptr || !scanning_) return SANE_STATUS_INVAL;
  *fd = ready_[0];
  return SANE_STATUS_GOOD;
}

// ---- the queue ----

void Device::update_ready() {
  // Keeps exactly one byte in the ready pipe while read has data or an end status to return, and
  // none otherwise, so readiness of select_fd's descriptor matches what read will do. Callers hold
  // mutex_.
  const bool wanted = !queue_.empty() || ended_;
  char byte = 0;
  if (wanted && !ready_byte_) ready_byte_ = ::write(ready_[1], "r", 1) == 1;
  if (!wanted && ready_byte_) ready_byte_ = ::read(ready_[0], &byte, 1) != 1;
}

// Callers hold mutex_, because the buffer callback set in open takes from spare_ under it.
void Device::recycle(std::vector<uint8_t>&& bytes) {
  // A few blocks' worth: as many as can be queued at once.
  if (spare_.size() < kReadsInFlight + 1) spare_.push_back(std::move(bytes));
}

// Marks the image over with `status`. With `discard`, the queued data is dropped too (cancel and
// errors); without it, read still hands out every queued byte before returning the status.
void Device::end_image(SANE_Status status, bool discard) {
  std::lock_guard lock(mutex_);
  if (discard) {
    for (auto& chunk : queue_) recycle(std::move(chunk.bytes));
    queue_.clear();
    queued_ = 0;
  }
  ended_ = true;
  ended_with_ = status;
  waiting_for_room_ = false;
  update_ready();
}

// ---- the worker ----

void Device::run() {
  // Signals are the front end's: they never run on this thread.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  while (true) {
    // The worker waits on the control pipe and on the connection at once.
    pollfd fds[2] = {{control_[0], POLLIN, 0}, {wire_.fd(), POLLIN, 0}};
    // A timeout applies only while an answer is due: during Starting, or in Transfer with
    // ReadLines outstanding; otherwise the worker waits indefinitely. A deadline already past
    // gives 0, and so an immediate timeout.
    int timeout = -1;
    if (phase_ == Phase::Starting || (phase_ == Phase::Transfer && reads_in_flight_ > 0)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    // On a timeout during Starting, the server is told to end the scan and start() gets
    // SANE_STATUS_IO_ERROR. During a transfer the scan is finished with an error, EndScan
    // included.
    if (ready == 0) {
      debug(1, "%s: the server stopped answering", name_.c_str());
      if (phase_ == Phase::Starting) {
        wire_.send(Command::EndScan);
        complete_start(SANE_STATUS_IO_ERROR);
      } else {
        finish(SANE_STATUS_IO_ERROR, true);
      }
      continue;
    }
    // Control is handled before packets, so a start or cancel takes effect first; close_wanted_ is
    // read only after the pipe has been drained.
    if (ready > 0 && fds[0].revents) {
      handle_control();
      std::lock_guard lock(mutex_);
      if (close_wanted_) break;
    }
    if (ready > 0 && fds[1].revents && wire_.is_open()) {
      // A false result is treated as the server having closed, but the packets already received
      // are still handled first.
      const bool alive = wire_.receive(kReceivesPerWake);
      while (wire_.is_open()) {
        auto packet = wire_.next();
        if (!packet) break;
        handle_packet(*packet);
      }
      if (wire_.is_open() && !wire_.stream_ok()) drop_connection("sent a bad stream");
      if (wire_.is_open() && !alive) drop_connection("closed the connection");
    }
    // Runs on every wake, so reads resume after room was made, a short block came or a scan
    // started.
    send_read_lines();
  }
  // On leaving the loop, a waiting start() is answered and an unfinished scan is cancelled, with
  // EndScan unless the server had finished. Then the slot is released and the connection closed.
  if (phase_ == Phase::Starting) complete_start(SANE_STATUS_CANCELLED);
  if (phase_ != Phase::Idle) finish(SANE_STATUS_CANCELLED, !server_done_);
  if (wire_.is_open()) {
    wire_.send(Command::Release, protocol::encode_release(identity_.slot));
    wire_.close();
  }
  std::lock_guard lock(mutex_);
  // worker_done_ lets a start() that was never answered stop waiting and return
  // SANE_STATUS_IO_ERROR.
  worker_done_ = true;
  changed_.notify_all();
}

void Device::handle_control() {
  char bytes[64];
  // Empties the pipe, so several wake-ups give one pass; the requests themselves are read from the
  // shared flags.
  while (::read(control_[0], bytes, sizeof bytes) > 0) {
  }
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    start = start_wanted_;
    start_wanted_ = false;
  }
  if (start) begin_scan();
  // A cancel ends the scan in whatever phase it is in; during Starting, the server is told to end
  // it and start() gets SANE_STATUS_CANCELLED.
  if (cancelled_ && phase_ != Phase::Idle) {
    debug(2, "%s: scan cancelled", name_.c_str());
    if (phase_ == Phase::Starting) {
      wire_.send(Command::EndScan);
      complete_start(SANE_STATUS_CANCELLED);
    } else {
      finish(SANE_STATUS_CANCELLED, !server_done_);
    }
  }
}

void Device::begin_scan() {
  // The image before was neither read to its end nor cancelled.
  if (phase_ == Phase::Starting) complete_start(SANE_STATUS_CANCELLED);
  if (phase_ != Phase::Idle) finish(SANE_STATUS_CANCELLED, !server_done_);
  protocol::ScanSettings settings;
  {
    std::lock_guard lock(mutex_);
    // Data of an earlier image is dropped and the end mark cleared, so read sees only the new
    // scan.
    settings = start_settings_;
    for (auto& chunk : queue_) recycle(std::move(chunk.bytes));
    queue_.clear();
    queued_ = 0;
    ended_ = false;
    waiting_for_room_ = false;
    update_ready();
  }
  // The phase is set before sending, so a failed send goes through complete_start and back to
  // Idle.
  phase_ = Phase::Starting;
  const auto payload = protocol::encode_begin_scan(settings, 0, {});
  if (!payload || !wire_.is_open() || !wire_.send(Command::BeginScan, *payload)) {
    complete_start(SANE_STATUS_IO_ERROR);
    return;
  }
  // The first answer may wait for the scanner to warm up, hence the long deadline.
  deadline_ = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
}

// Answers the waiting start(). A failure also ends the image, discarding anything queued, and
// returns the worker to Idle.
void Device::complete_start(SANE_Status status) {
  if (status != SANE_STATUS_GOOD) {
    end_image(status, true);
    phase_ = Phase::Idle;
  }
  std::lock_guard lock(mutex_);
  start_done_ = true;
  start_status_ = status;
  changed_.notify_all();
}

void Device::handle_packet(Received& packet) {
  // Packets of a version the scanner protocol does not accept are ignored.
  if (!protocol::version_acceptable(packet.header.version, protocol::kScannerProtocolVersion)) return;
  switch (static_cast<Command>(packet.command())) {
    case Command::ScanStarted:
      return scan_started(packet.payload);
    case Command::ImageBlock:
      return image_block(packet);
    // A server error ends the scan without EndScan, since the server has stopped on its own.
    case Command::ScanError: {
      const SANE_Status status = status_of(protocol::decode_error_code(packet.payload).value_or(0));
      debug(1, "%s: the scan failed on the server (%s)", name_.c_str(), status_text(status));
      if (phase_ == Phase::Starting) complete_start(status);
      if (phase_ == Phase::Transfer) finish(status, false);
      return;
    }
    case Command::Reject:
      // The server scans no more (a read beyond a short image is refused so too).
      if (phase_ == Phase::Starting) complete_start(SANE_STATUS_IO_ERROR);
      if (phase_ == Phase::Transfer && !server_done_) finish(SANE_STATUS_IO_ERROR, false);
      return;
    case Command::IdleWarning:
      return wire_.answer_idle_warning(packet.payload);
    case Command::ConnectionClosed:
      return drop_connection("ended the connection");
    default:
      return;  // late answers of a cancelled scan among them
  }
}

void Device::scan_started(protocol::ByteView payload) {
  if (phase_ != Phase::Starting) return;
  const auto started = protocol::decode_scan_started(payload);
  // Colour with 24 bits per pixel gives depth 8, and with 48 bits depth 16; one channel with 1 bit
  // gives line art.
  const int channels = started && started->colour == 1 ? 3 : 1;
  const int depth = started ? started->bits_per_pixel / channels : 0;
  // SANE can carry depths 1, 8 and 16, with 1 bit only in grey, and the wire line must hold at
  // least the SANE line. Extra wire bytes are dropped by to_sane_lines.
  const bool usable = started && started->pixels_per_line > 0 && started->lines > 0 &&
                      started->bits_per_pixel % channels == 0 && (depth == 1 || depth == 8 || depth == 16) &&
                      !(depth == 1 && channels != 1) &&
                      started->bytes_per_line >= sane_line_bytes(started->pixels_per_line, channels, depth);
  if (!usable) {
    debug(1, "%s: the server announced an image SANE cannot carry", name_.c_str());
    wire_.send(Command::EndScan);
    complete_start(SANE_STATUS_IO_ERROR);
    return;
  }
  started_ = *started;
  depth_of_scan_ = depth;
  sane_line_ = sane_line_bytes(started_.pixels_per_line, channels, depth);
  // About 1 MiB per ReadLines, at least one line and at most 65535, and never more than the image:
  // 7650 bytes per line give 1048576 / 7650 = 137 lines.
  const uint32_t lines =
      std::clamp<uint32_t>(kBlockBytes / std::max<uint32_t>(started_.bytes_per_line, 1), 1, UINT16_MAX);
  lines_per_read_ = static_cast<uint16_t>(std::min(lines, started_.lines));
  // The connection is told the lines and bytes per line of the blocks to come.
  wire_.allow_image_block(lines_per_read_, started_.bytes_per_line);
  lines_asked_ = lines_received_ = 0;
  asked_.clear();
  reads_in_flight_ = 0;
  server_done_ = false;
  SANE_Parameters p{};
  p.format = channels == 3 ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
  p.last_frame = SANE_TRUE;
  p.bytes_per_line = static_cast<SANE_Int>(sane_line_);
  p.pixels_per_line = static_cast<SANE_Int>(started_.pixels_per_line);
  p.lines = static_cast<SANE_Int>(started_.lines);
  p.depth = depth;
  debug(2, "%s: scan started, %u x %u pixels, %d bits, %u bytes per line", name_.c_str(),
        started_.pixels_per_line, started_.lines, started_.bits_per_pixel, started_.bytes_per_line);
  phase_ = Phase::Transfer;
  {
    std::lock_guard lock(mutex_);
    start_params_ = p;
    // room_ is one read's worth of SANE bytes; more than this in the queue holds back further
    // ReadLines.
    room_ = size_t{lines_per_read_} * sane_line_;
  }
  complete_start(SANE_STATUS_GOOD);
}

// Keeps up to kReadsInFlight ReadLines outstanding until every line has been asked for. `asked_`
// records each count in order, and image_block matches each block to the oldest count.
void Device::send_read_lines() {
  if (phase_ != Phase::Transfer || server_done_ || !wire_.is_open()) return;
  while (reads_in_flight_ < kReadsInFlight && lines_asked_ < started_.lines) {
    {
      // Lines the front end has not taken yet hold back the next reads.
      std::lock_guard lock(mutex_);
      // When the front end is behind, waiting_for_room_ lets read wake the worker once it has
      // taken enough.
      if (queued_ > room_) {
        waiting_for_room_ = true;
        return;
      }
    }
    // The last request asks only for the rest: 3300 lines at 137 per read end with 3300 - 24 * 137
    // = 12.
    const uint16_t count =
        static_cast<uint16_t>(std::min<uint32_t>(lines_per_read_, started_.lines - lines_asked_));
    if (!wire_.send(Command::ReadLines, protocol::encode_read_lines(count))) {
      drop_connection("cannot be written to");
      return;
    }
    // The block deadline starts with the first outstanding read, and each block received renews
    // it.
    if (reads_in_flight_ == 0) deadline_ = Clock::now() + std::chrono::milliseconds(kBlockTimeoutMs);
    asked_.push_back(count);
    lines_asked_ += count;
    ++reads_in_flight_;
  }
}

// Each block answers the oldest outstanding ReadLines. A block of a scan that has already ended,
// or one with no request outstanding, is dropped.
void Device::image_block(Received& packet) {
  if (phase_ != Phase::Transfer || asked_.empty()) return;  // a block of a scan already ended
  const uint32_t asked = asked_.front();
  asked_.pop_front();
  --reads_in_flight_;
  const auto& head = packet.payload;
  std::optional<protocol::ImageBlockHeader> block;
  // The header must have exactly the expected size; its three 32-bit fields fill the block header.
  if (head.size() == protocol::kImageBlockHeaderSize) {
    block = protocol::ImageBlockHeader{protocol::load_u32(head, 0), protocol::load_u32(head, 4),
                                       protocol::load_u32(head, 8)};
  }
  // A block is rejected when its data size disagrees with its header, its line length differs from
  // the announced one, or it brings more lines than were asked. The scan then ends with an error
  // and EndScan.
  if (!block || block->data_size() != packet.lines.size() ||
      (block->lines > 0 && block->bytes_per_line != started_.bytes_per_line) || block->lines > asked) {
    debug(1, "%s: the server sent a block that does not fit the image", name_.c_str());
    finish(SANE_STATUS_IO_ERROR, true);
    return;
  }
  deadline_ = Clock::now() + std::chrono::milliseconds(kBlockTimeoutMs);
  // Lines beyond the announced height are not queued. When 137 lines were asked and 100 came,
  // lines_asked_ falls by 37 below, and send_read_lines asks for them again.
  const uint32_t lines = std::min(block->lines, started_.lines - lines_received_);
  // Lines a short block did not bring are asked for again.
  lines_asked_ -= asked - lines;
  lines_received_ += lines;
  if (lines > 0) {
    // In place: SANE's lines are never longer than the wire's.
    std::vector<uint8_t> bytes = std::move(packet.lines);
    // The lines are converted in place and the vector shrunk to the SANE length, which is never
    // longer than the wire's.
    to_sane_lines(bytes.data(), bytes.data(), lines, started_.bytes_per_line, sane_line_, depth_of_scan_);
    bytes.resize(size_t{lines} * sane_line_);
    std::lock_guard lock(mutex_);
    queued_ += bytes.size();
    queue_.push_back({std::move(bytes), 0});
    update_ready();
  } else {
    std::lock_guard lock(mutex_);
    recycle(std::move(packet.lines));
  }
  // The image is over when the server says no more follows or every line has come. Fewer lines
  // than announced end it with SANE_STATUS_IO_ERROR instead of EOF. Queued data is kept for read.
  if (block->more == 0 || lines_received_ >= started_.lines) {
    server_done_ = true;
    SANE_Status status = SANE_STATUS_EOF;
    if (lines_received_ < started_.lines) {
      debug(1, "%s: the image ended after %u of %u lines", name_.c_str(), lines_received_, started_.lines);
      status = SANE_STATUS_IO_ERROR;
    }
    end_image(status, false);
    phase_ = Phase::Idle;
  }
}

// Ends the scan on this side. EndScan is sent only when asked for and the connection is open,
// queued data is discarded, and outstanding reads are forgotten, so late blocks are dropped.
void Device::finish(SANE_Status status, bool end_on_server) {
  if (end_on_server && wire_.is_open()) wire_.send(Command::EndScan);
  end_image(status, true);
  asked_.clear();
  reads_in_flight_ = 0;
  server_done_ = true;
  phase_ = Phase::Idle;
}

// The connection is closed first and finish is told to send no EndScan; a waiting start() or an
// ongoing transfer then fails with SANE_STATUS_IO_ERROR.
void Device::drop_connection(const char* why) {
  debug(1, "%s %s", name_.c_str(), why);
  wire_.close();
  if (phase_ == Phase::Starting) complete_start(SANE_STATUS_IO_ERROR);
  if (phase_ == Phase::Transfer) finish(SANE_STATUS_IO_ERROR, false);
}

}  // namespace talvik::sane_backend
