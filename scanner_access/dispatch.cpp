// The function-code dispatch of message 1106.
#include <vector>

#include "common/command_block.h"
#include "common/log.h"
#include "scanner_access/client_library.h"
#include "scanner_access/client_strings.h"
#include "scanner_access/remote_answers.h"
#include "scanner_access/scan_request.h"

namespace talvik::client {
namespace {

namespace cb = talvik::command_block;

// In a call 23, this value in the low byte of the u16 at offset 12 selects the timeout option
// carried at offset 14. Any other value clears the option.
constexpr uint8_t kOptionFromCall23 = 1;

}  // namespace

// last_error_ keeps the text of text_id in the current language, as texts() resolves it at the
// moment of failure.
void ClientLibrary::fail(uint8_t* block, int32_t status, unsigned text_id) {
  cb::set_status(block, status);
  last_error_ = text(text_id);
}

// A null block is ignored and receives no status. An unavailable library fails every code with
// "Cannot find the default scanner." In local mode the block goes untouched to local_, together
// with the caller's instance and data.
void ClientLibrary::dispatch(uint8_t* block) {
  if (!block) return;
  if (!available_) {
    fail(block, cb::kStatusFailed, kTextCannotFindScanner);
  } else if (local_mode_) {
    local_.scanner_call(call_instance_, call_data_, block);
  } else {
    dispatch_remote(block);
  }
}

// Codes handled here return straight from the switch. Every other code is first offered to
// answer_from_record, which answers from the cached current_ record. Only when that gives no
// answer is the code reported as unknown.
void ClientLibrary::dispatch_remote(uint8_t* block) {
  const uint16_t code = cb::function_code(block);
  switch (code) {
    case cb::kOpenScanner:
      answer_open(block);
      return;
    case cb::kStartScan:
      // A scan without progress clears both the progress callback and the timeout option (-1), so
      // settings left by an earlier progress scan or call 23 do not carry over.
      session_.set_scan_options(nullptr, -1);
      start_scan(block);
      return;
    case cb::kStartScanWithProgress:
      // The callback comes from the block, while the timeout option set earlier (by call 23) is
      // kept.
      session_.set_scan_options(
          cb::get_ptr<std::remove_pointer_t<ScanProgressFn>>(block, cb::scan::kProgressCallback),
          session_.timeout_option());
      start_scan(block);
      return;
    case cb::kReadLines:
      session_.set_scan_options(nullptr, -1);
      read_lines(block);
      return;
    case cb::kEndScan:
      session_.set_scan_options(nullptr, -1);
      // Closing the scan reports success whatever close_scan did.
      session_.close_scan();
      cb::set_status(block, cb::kStatusOk);
      return;
    case cb::kScanSetup:
      scan_setup(block);
      return;
    case cb::kImageToFile:
      image_to_file(block);
      return;
    case cb::kCall9:
    case cb::kCall23:
    case cb::kCall24:
    case cb::kCall25:
      forward(block);
      return;
    default:
      break;
  }
  // A nonzero error_text sets last_error_. Zero leaves the previous error text in place.
  if (const auto answer = answer_from_record(block, current_)) {
    cb::set_status(block, answer->status);
    if (answer->error_text) last_error_ = text(answer->error_text);
    return;
  }
  fail(block, cb::kStatusFailed, kTextUnknownFunction);
}

// Every call that talks to the server starts here. Without a connection, the block gets
// kStatusNoScanner and "Cannot connect to the default scanner."
bool ClientLibrary::need_server(uint8_t* block) {
  if (session_.connected()) return true;
  fail(block, cb::kStatusNoScanner, kTextCannotConnect);
  return false;
}

void ClientLibrary::answer_open(uint8_t* block) {
  if (!need_server(block)) return;
  // A nonzero u16 at offset 12 is refused as a failed connection, without contacting the server.
  if (cb::get_u16(block, 12) != 0) {
    fail(block, cb::kStatusNoScanner, kTextCannotConnect);
    return;
  }
  const auto usage = session_.fetch_usage();
  // A fresh usage answer wins when the server sends one marked available. Otherwise the flag falls
  // back to the record cached at discovery. Example: when fetch_usage fails and
  // current_.feature_a() is 3, the flag is true.
  const bool feature_80 = usage && usage->available() ? usage->feature_a() != 0 : current_.feature_a() != 0;
  client::answer_open(block, current_, feature_80);
  cb::set_status(block, cb::kStatusOk);
}

void ClientLibrary::scan_setup(uint8_t* block) {
  // Each setup call starts from default ScanSettings, so a field the block omits is reset.
  // start_scan reads setup_ as the base of the next scan.
  setup_ = protocol::ScanSettings{};
  if (cb::get_u32(block, 12) != 0) setup_.file_mode = 1;
  setup_.setup_value = cb::get_u16(block, 16);
  cb::set_status(block, cb::kStatusOk);
}

// Any result not listed here, kScanNoAnswer included, becomes a protocol error with "Scan
// failure."
void ClientLibrary::set_scan_status(uint8_t* block, int result) {
  switch (result) {
    case RemoteSession::kScanOk:
      cb::set_status(block, cb::kStatusOk);
      break;
    case RemoteSession::kScanWrongState:
      fail(block, cb::kStatusProtocolError, kTextStateError);
      break;
    case RemoteSession::kScanNoMemory:
      fail(block, cb::kStatusOutOfMemory, kTextNoMemory);
      break;
    case RemoteSession::kScanSendFailed:
      fail(block, cb::kStatusProtocolError, kTextSendError);
      break;
    case RemoteSession::kScanCancelled:
      fail(block, cb::kStatusCancelled, kTextCancelScan);
      break;
    default:
      fail(block, cb::kStatusProtocolError, kTextScanFailure);
      break;
  }
}

void ClientLibrary::start_scan(uint8_t* block) {
  if (!need_server(block)) return;
  const auto settings = settings_from_block(block, setup_);
  // An oversized tone count is rejected as out of memory before any table size is computed, so no
  // byte count is derived from it.
  if (settings.tone_entries > protocol::kMaxToneTableEntries) {
    set_scan_status(block, RemoteSession::kScanNoMemory);
    return;
  }
  const auto table_bytes = static_cast<size_t>(
      protocol::tone_table_bytes(settings.tone_entries, settings.image_type, settings.bits_per_channel));
  const auto* table = cb::get_ptr<const uint8_t>(block, cb::scan::kToneTable);
  std::vector<uint8_t> zeros;
  // A block with no tone table but a nonzero size gets a zero-filled table of that size. `zeros`
  // must outlive open_scan, because the view points into it.
  if (!table && table_bytes > 0) {
    zeros.assign(table_bytes, 0);
    table = zeros.data();
  }
  const int result = session_.open_scan(settings, protocol::ByteView(table, table ? table_bytes : 0));
  set_scan_status(block, result);
  if (result != RemoteSession::kScanOk) return;
  const auto& started = session_.scan_started();
  cb::set_u16(block, cb::scan::kPixelsPerLine, static_cast<uint16_t>(started.pixels_per_line));
  cb::set_u16(block, cb::scan::kLines, static_cast<uint16_t>(started.lines));
  // In colour the server reports bits per pixel, while the block takes bits per channel. For
  // example, 24 becomes 8.
  const bool colour = started.colour == 1;
  cb::set_u16(block, cb::scan::kDataType, colour ? cb::scan::kDataTypeColour : cb::scan::kDataTypeSingle);
  cb::set_u16(block, cb::scan::kBits,
              static_cast<uint16_t>(colour ? started.bits_per_pixel / 3 : started.bits_per_pixel));
  // The geometry written back is the one requested in the settings, not a value echoed by the
  // server.
  cb::set_u16(block, cb::scan::kResolution, static_cast<uint16_t>(settings.resolution));
  cb::set_u16(block, cb::scan::kLeft, static_cast<uint16_t>(settings.left));
  cb::set_u16(block, cb::scan::kTop, static_cast<uint16_t>(settings.top));
  cb::set_u16(block, cb::scan::kRight, static_cast<uint16_t>(settings.right));
  cb::set_u16(block, cb::scan::kBottom, static_cast<uint16_t>(settings.bottom));
}

// The line count requested sits at offset 14 and the destination pointer at offset 10. The lines
// delivered and the lines still to come are written at 18 and 22, but only on success.
void ClientLibrary::read_lines(uint8_t* block) {
  if (!need_server(block)) return;
  uint32_t lines = 0;
  uint32_t more = 0;
  const int result =
      session_.fetch_lines(cb::get_u16(block, 14), cb::get_ptr<uint8_t>(block, 10), lines, more);
  set_scan_status(block, result);
  if (result != RemoteSession::kScanOk) return;
  cb::set_u32(block, 18, lines);
  cb::set_u32(block, 22, more);
}

void ClientLibrary::image_to_file(uint8_t* block) {
  if (!need_server(block)) return;
  const auto* path = cb::get_ptr<const char>(block, 10);
  if (!path) {
    // A missing file path is reported as kScanNoAnswer, which set_scan_status turns into "Scan
    // failure."
    set_scan_status(block, RemoteSession::kScanNoAnswer);
    return;
  }
  const auto callback = cb::get_ptr<std::remove_pointer_t<FileProgressFn>>(block, 18);
  set_scan_status(block, session_.fetch_file(path, callback));
}

void ClientLibrary::forward(uint8_t* block) {
  const uint16_t code = cb::function_code(block);
  if (code == cb::kCall23) {
    // The options are updated before the connection check, so a call 23 changes the timeout option
    // even when no server is connected. The current progress callback is kept.
    const bool set = (cb::get_u16(block, 12) & 0xFF) == kOptionFromCall23;
    session_.set_scan_options(session_.progress(), set ? cb::get_u16(block, 14) : -1);
  }
  if (!need_server(block)) return;
  std::optional<bool> succeeded;
  if (code == cb::kCall9) {
    succeeded = session_.forward9({cb::get_u16(block, 10), cb::get_u32(block, 12)});
  } else if (code == cb::kCall23) {
    succeeded = session_.forward23(
        {static_cast<uint8_t>(cb::get_u16(block, 12)), cb::get_u16(block, 10), cb::get_u16(block, 14)});
  } else if (code == cb::kCall24) {
    // Zero-initialised, so a block with no source pointer forwards a block of zeros.
    protocol::ForwardData data{};
    if (const auto* source = cb::get_ptr<const uint8_t>(block, 12))
      std::copy_n(source, data.size(), data.begin());
    succeeded = session_.forward24(data);
  } else {
    const auto result = session_.forward25();
    // `succeeded` is always engaged after this assignment, which is why the dereference below
    // holds. A missing result counts as false.
    succeeded = result && result->succeeded;
    if (*succeeded) {
      if (auto* target = cb::get_ptr<uint8_t>(block, 10))
        std::copy(result->data.begin(), result->data.end(), target);
    }
  }
  // Every branch reduces to either OK or a plain failure; call-specific error text is not set
  // here.
  cb::set_status(block, succeeded.value_or(false) ? cb::kStatusOk : cb::kStatusFailed);
}

// The progress callback asked to cancel: the posted block is answered as an
// unknown function code, and the running scan wait is cancelled.
void ClientLibrary::cancel_from_progress() {
  cb::set_function_code(cancel_block_, kCancelFunctionCode);
  fail(cancel_block_, cb::kStatusFailed, kTextUnknownFunction);
  wait_.cancel();
}

}  // namespace talvik::client
