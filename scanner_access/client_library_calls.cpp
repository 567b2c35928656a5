// The function-code dispatch of message 1106.
#include <vector>

#include "common/log.h"
#include "common/scanner_manager/command_block.h"
#include "common/scanner_manager/exports.h"
#include "scanner_access/client_library.h"
#include "scanner_access/client_strings.h"
#include "scanner_access/remote_answers.h"
#include "scanner_access/scan_request.h"

namespace talvik::client {
namespace {

namespace sm = talvik::scanner_manager;

// The low byte of the time-out option's set word that sets the option.
constexpr uint8_t kSetTimeoutOption = 1;
constexpr uint16_t kColourStarted = 1;  // ScanStarted::colour of three-channel colour

}  // namespace

// Keeps the block status and last_error_ paired for error_message.
void ClientLibrary::fail(uint8_t* block, int32_t status, unsigned text_id) {
  sm::BlockView(block).set_status(status);
  last_error_ = text(text_id);
}

// A null block is ignored. Without a scanner, every code fails with the cannot-find text.
void ClientLibrary::dispatch(uint8_t* block) {
  if (!block) return;
  if (!available_) {
    fail(block, sm::kStatusFailed, kTextCannotFindScanner);
  } else if (local_mode_) {
    local_.scanner_call(call_instance_, call_data_, block);
  } else {
    dispatch_remote(block);
  }
}

void ClientLibrary::dispatch_remote(uint8_t* block) {
  const uint16_t code = sm::BlockView(block).code();
  switch (code) {
    case sm::kOpenScanner:
      answer_open(block);
      return;
    case sm::kStartScan:
      // Plain start, read and end clear the progress callback and timeout (-1). The progress
      // variant passes the block's callback and keeps the session's current timeout option.
      session_.set_scan_options(nullptr, -1);
      start_scan(block);
      return;
    case sm::kStartScanWithProgress:
      session_.set_scan_options(
          sm::ScanBlock(block).function<ScanProgressFn>(sm::ScanLayout::kProgressCallback),
          session_.timeout_option());
      start_scan(block);
      return;
    case sm::kReadLines:
      session_.set_scan_options(nullptr, -1);
      read_lines(block);
      return;
    case sm::kEndScan:
      session_.set_scan_options(nullptr, -1);
      session_.close_scan();
      sm::BlockView(block).set_status(sm::kStatusOk);
      return;
    case sm::kScanSetup:
      scan_setup(block);
      return;
    case sm::kImageToFile:
      image_to_file(block);
      return;
    case sm::kDeviceSetting:
    case sm::kScanTimeoutOption:
    case sm::kStoreCallerData:
    case sm::kFetchCallerData:
      forward(block);
      return;
    default:
      break;
  }
  // Codes not handled above are answered from the current_ record. Codes it cannot answer fail as
  // unknown functions.
  if (const auto answer = answer_from_record(block, current_)) {
    sm::BlockView(block).set_status(answer->status);
    if (answer->error_text) last_error_ = text(answer->error_text);
    return;
  }
  fail(block, sm::kStatusFailed, kTextUnknownFunction);
}

bool ClientLibrary::need_server(uint8_t* block) {
  if (session_.connected()) return true;
  fail(block, sm::kStatusNoScanner, kTextCannotConnect);
  return false;
}

void ClientLibrary::answer_open(uint8_t* block) {
  if (!need_server(block)) return;
  // Remote mode offers one scanner, at chain position 0.
  if (sm::OpenBlock(block).get(sm::OpenLayout::kSlot) != 0) {
    fail(block, sm::kStatusNoScanner, kTextCannotConnect);
    return;
  }
  const auto usage = session_.fetch_usage();
  // Prefers a fresh usage reply, and falls back to current_ when the fetch fails or reports the
  // usage unavailable.
  const bool feature_80 = usage && usage->available() ? usage->feature_a() != 0 : current_.feature_a() != 0;
  client::answer_open(block, current_, feature_80);
  sm::BlockView(block).set_status(sm::kStatusOk);
}

void ClientLibrary::scan_setup(uint8_t* block) {
  const sm::SetupBlock b(block);
  // Each setup call resets every setting, so values from an earlier setup do not carry over. A
  // nonzero flags word sets file_mode to 1.
  setup_ = protocol::ScanSettings{};
  if (b.get(sm::SetupLayout::kFlags) != 0) setup_.file_mode = 1;
  setup_.setup_value = b.get(sm::SetupLayout::kValue);
  sm::BlockView(block).set_status(sm::kStatusOk);
}

void ClientLibrary::set_scan_status(uint8_t* block, int result) {
  switch (result) {
    case RemoteSession::kScanOk:
      sm::BlockView(block).set_status(sm::kStatusOk);
      break;
    case RemoteSession::kScanWrongState:
      fail(block, sm::kStatusProtocolError, kTextStateError);
      break;
    case RemoteSession::kScanNoMemory:
      fail(block, sm::kStatusOutOfMemory, kTextNoMemory);
      break;
    case RemoteSession::kScanSendFailed:
      fail(block, sm::kStatusProtocolError, kTextSendError);
      break;
    case RemoteSession::kScanCancelled:
    // Both a cancelled and a stopped scan report kStatusCancelled. Results not listed,
    // kScanNoAnswer among them, fall to the scan-failure text.
    case RemoteSession::kScanStopped:
      fail(block, sm::kStatusCancelled, kTextCancelScan);
      break;
    case RemoteSession::kScanPaperJam:
      fail(block, sm::kStatusPaperJam, kTextPaperJam);
      break;
    default:
      fail(block, sm::kStatusProtocolError, kTextScanFailure);
      break;
  }
}

void ClientLibrary::start_scan(uint8_t* block) {
  if (!need_server(block)) return;
  using L = sm::ScanLayout;
  sm::ScanBlock b(block);
  const auto settings = settings_from_block(b, setup_);
  // An oversized table is refused as out of memory before any buffer is sized from it.
  if (settings.tone_entries > sm::kMaxToneEntries) {
    set_scan_status(block, RemoteSession::kScanNoMemory);
    return;
  }
  const auto table_bytes = static_cast<size_t>(
      protocol::tone_table_bytes(settings.tone_entries, settings.image_type, settings.bits_per_channel));
  const auto* table = b.pointer<const uint8_t>(L::kToneTable);
  std::vector<uint8_t> zeros;
  // A missing table of nonzero size is sent as that many zero bytes. `zeros` outlives open_scan
  // because it is local to this call.
  if (!table && table_bytes > 0) {
    zeros.assign(table_bytes, 0);
    table = zeros.data();
  }
  // table is null only when table_bytes is 0, giving an empty view.
  const int result = session_.open_scan(settings, protocol::ByteView(table, table ? table_bytes : 0));
  set_scan_status(block, result);
  if (result != RemoteSession::kScanOk) return;
  const auto& started = session_.scan_started();
  b.set(L::kPixelsPerLine, static_cast<uint16_t>(started.pixels_per_line));
  b.set(L::kLines, static_cast<uint16_t>(started.lines));
  // Three-channel colour reports bits per channel, so 24 bits per pixel becomes 8.
  const bool colour = started.colour == kColourStarted;
  b.set(L::kDataType, colour ? sm::kDataTypeColour : sm::kDataTypeSingle);
  b.set(L::kBits, static_cast<uint16_t>(colour ? started.bits_per_pixel / 3 : started.bits_per_pixel));
  b.set(L::kResolution, static_cast<uint16_t>(settings.resolution));
  b.set_area(static_cast<uint16_t>(settings.left), static_cast<uint16_t>(settings.top),
             static_cast<uint16_t>(settings.right), static_cast<uint16_t>(settings.bottom));
}

void ClientLibrary::read_lines(uint8_t* block) {
  if (!need_server(block)) return;
  using L = sm::ReadLinesLayout;
  sm::ReadLinesBlock b(block);
  uint32_t lines = 0;
  uint32_t more = 0;
  // Lines go straight into the caller's buffer. The delivered and remaining counts are written
  // back only on success.
  const int result = session_.fetch_lines(b.get(L::kWanted), b.pointer<uint8_t>(L::kBuffer), lines, more);
  set_scan_status(block, result);
  if (result != RemoteSession::kScanOk) return;
  b.set(L::kDelivered, lines);
  b.set(L::kMore, more);
}

void ClientLibrary::image_to_file(uint8_t* block) {
  if (!need_server(block)) return;
  const sm::ImageToFileBlock b(block);
  const auto* path = b.pointer<const char>(sm::ImageToFileLayout::kPath);
  // A missing path maps through kScanNoAnswer to a protocol error with the scan-failure text.
  if (!path) {
    set_scan_status(block, RemoteSession::kScanNoAnswer);
    return;
  }
  const auto callback = b.function<FileProgressFn>(sm::ImageToFileLayout::kProgress);
  set_scan_status(block, session_.fetch_file(path, callback));
}

void ClientLibrary::forward(uint8_t* block) {
  using L = sm::SmallLayout;
  const sm::SmallBlock b(block);
  const uint16_t code = b.code();
  // The timeout option is stored in the session before the connection check, so it is kept even
  // when the forward fails. The progress callback is kept too.
  if (code == sm::kScanTimeoutOption) {
    // Only the low byte counts: 0x0101 sets the value, 0x0100 clears it to -1.
    const bool set = (b.get(L::kTimeoutSet) & 0xFF) == kSetTimeoutOption;
    session_.set_scan_options(session_.progress(), set ? b.get(L::kTimeoutValue) : -1);
  }
  if (!need_server(block)) return;
  std::optional<bool> succeeded;
  if (code == sm::kDeviceSetting) {
    succeeded = session_.forward9({b.get(L::kSettingValue), b.get(L::kSettingValue2)});
  } else if (code == sm::kScanTimeoutOption) {
    succeeded = session_.forward23(
        {static_cast<uint8_t>(b.get(L::kTimeoutSet)), b.get(L::kTimeoutKind), b.get(L::kTimeoutValue)});
  } else if (code == sm::kStoreCallerData) {
    protocol::ForwardData data{};
    if (const auto* source = b.pointer<const uint8_t>(L::kCallerData))
      std::copy_n(source, data.size(), data.begin());
    succeeded = session_.forward24(data);
  } else {
    const auto result = session_.forward25();
    // A missing reply counts as failure, and nothing is copied then.
    succeeded = result && result->succeeded;
    if (*succeeded) {
      if (auto* target = b.pointer<uint8_t>(L::kCallerResult))
        std::copy(result->data.begin(), result->data.end(), target);
    }
  }
  sm::BlockView(block).set_status(succeeded.value_or(false) ? sm::kStatusOk : sm::kStatusFailed);
}

// The progress callback asked to cancel: the posted block is answered as an
// unknown function code, and the running scan wait is cancelled.
void ClientLibrary::cancel_from_progress() {
  // The code is set before fail, so the posted block reads as an unknown function with a failed
  // status.
  sm::BlockView(cancel_block_).set_code(kCancelFunctionCode);
  fail(cancel_block_, sm::kStatusFailed, kTextUnknownFunction);
  wait_.cancel();
}

}  // namespace talvik::client
