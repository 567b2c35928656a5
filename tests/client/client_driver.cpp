// Loads TBrovik32.so like a scanning application and runs the commands given
// on its command line, printing one line of results per command, so that the
// tests can drive the real library inside a PC of the simulated LAN.
//
//   client_driver LIBRARY|- [--data-source] COMMAND...
//   commands: init | chain | call CODE [FIELD=VALUE]... | thread_call CODE |
//             errmsg | refresh | abort_after MS | count | info INDEX |
//             terminate | ready | hold FILE | exists EVENT | post1105 |
//             scan_lines PER_CALL | scan_file PATH | scan_progress CANCEL_AT | sleep MS
#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/named_event.h"
#include "common/scanner_manager/command_block.h"
#include "common/scanner_manager/exports.h"
#include "common/system.h"
#include "common/window_link.h"

namespace {

namespace sm = talvik::scanner_manager;
using Clock = std::chrono::steady_clock;
using Library = sm::ClientLibraryExports;

// Read from ScannerInfoRecord bytes (not command blocks).
uint16_t u16(const uint8_t* p, size_t at) {
  // Little-endian: bytes 0x34 then 0x12 give 0x1234. Both bytes are promoted to int before the
  // shift.
  return p[at] | (p[at + 1] << 8);
}
uint32_t u32(const uint8_t* p, size_t at) {
  // The top byte is widened to uint32_t before << 24, so a byte of 0x80 or more cannot shift into
  // the sign bit of an int.
  return p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (uint32_t(p[at + 3]) << 24);
}
// Reads a fixed-width field up to its first NUL, or the whole width when there is none. A full
// 20-byte model field with no NUL yields 20 characters.
std::string text(const uint8_t* p, size_t at, size_t width) {
  return std::string(reinterpret_cast<const char*>(p + at),
                     strnlen(reinterpret_cast<const char*>(p + at), width));
}

// Blocks are larger than any function code needs: a library that writes
// beyond its code's fields does not corrupt the driver.
using Block = std::array<uint8_t, 256>;
// Fails the build if any function code's block could outgrow the driver's buffers.
static_assert(std::tuple_size_v<Block> >= sm::kLargestBlock);
// The status a block carries until the library answers it.
constexpr int32_t kUnanswered = 0x7777;

int32_t status(Block& block) {
  return sm::BlockView(block.data()).status();
}

// The fields the "call" command sets (FIELD=VALUE) and prints, by function code.
struct NamedField {
  // Function code the field belongs to; the same name, such as "slot" or "value", appears under
  // several codes.
  uint16_t code;
  const char* name;
  // Where the field sits in the block, as BlockView's set and get take it.
  sm::U16 field;
};
constexpr NamedField kNamedFields[] = {
    {sm::kOpenScanner, "slot", sm::OpenLayout::kSlot},
    {sm::kOpenScanner, "device_code", sm::OpenLayout::kDeviceCode},
    {sm::kOpenScanner, "equipment", sm::OpenLayout::kEquipment},
    {sm::kOpenScanner, "firmware", sm::OpenLayout::kFirmware},
    {sm::kOpenScanner, "open_mode", sm::OpenLayout::kOpenMode},
    {sm::kOpenScanner, "list0", sm::OpenLayout::kListCount[0]},
    {sm::kOpenScanner, "list1", sm::OpenLayout::kListCount[1]},
    {sm::kOpenScanner, "list2", sm::OpenLayout::kListCount[2]},
    {sm::kOpenScanner, "list3", sm::OpenLayout::kListCount[3]},
    {sm::kOpenScanner, "reserved", sm::OpenLayout::kReserved},
    {sm::kDeviceSetting, "value", sm::SmallLayout::kSettingValue},
    {sm::kSlotCount, "slots", sm::SmallLayout::kSlotCount},
    {sm::kSelectSlot, "slot", sm::SmallLayout::kSlot},
    {sm::kQueryMode, "mode", sm::SmallLayout::kMode},
    {sm::kQueryMode, "offered", sm::SmallLayout::kModeOffered},
    {sm::kScanTimeoutOption, "kind", sm::SmallLayout::kTimeoutKind},
    {sm::kScanTimeoutOption, "set", sm::SmallLayout::kTimeoutSet},
    {sm::kScanTimeoutOption, "value", sm::SmallLayout::kTimeoutValue},
    {sm::kDriverVersion, "driver", sm::SmallLayout::kDriverVersion},
};

// Linear search keyed on both code and name, returning the first match. It returns null when this
// code has no field of that name, which makes run stop with status 2.
const NamedField* named_field(uint16_t code, const std::string& name) {
  for (const auto& f : kNamedFields) {
    if (f.code == code && name == f.name) return &f;
  }
  return nullptr;
}

void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One result per line. Flushing after every line lets a test that reads the pipe see each result
// as soon as it is printed.
void out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

// The buffer is zeroed so the string stops at a NUL even when the library writes nothing into it.
std::string error_text(const Library& lib, int code) {
  char buffer[256] = {};
  lib.get_error_msg(buffer, code);
  return buffer;
}

// The status is preset to kUnanswered before the call, so a block the library never answers still
// reads 0x7777 afterwards.
void call(const Library& lib, Block& block, uint16_t code) {
  sm::BlockView view(block.data());
  view.set_code(code);
  view.set_status(kUnanswered);
  lib.scanner_call(nullptr, nullptr, block.data());
}

void print_record(int index, const uint8_t* r) {
  out("record %d slot=%u local=%u device=%u model=%s firmware=%u state=%u fa=%u fb=%u addr=%s name=%s "
      "port=%u "
      "user_addr=%s user=%s pw=%s p317=%u p319=%u width=%u length=%u optical=%u p331=%u p333=%u "
      "feeder_prop=%u "
      "adf=%u tma=%u code=%u option=%u p342=%u p344=%u p346=%u p348=%u p350=%u w2=%u l2=%u slots=%u modes=%u "
      "w3=%u l3=%u driver=%u",
      index, u16(r, 0), r[2], u16(r, 3), text(r, 5, 20).c_str(), u16(r, 25), u16(r, 27), r[29], r[30],
      text(r, 31, 100).c_str(), text(r, 131, 32).c_str(), u16(r, 163), text(r, 165, 100).c_str(),
      text(r, 265, 32).c_str(), text(r, 297, 20).c_str(), u16(r, 317), u16(r, 319), u32(r, 321), u32(r, 325),
      u16(r, 329), u16(r, 331), u16(r, 333), r[335], r[336], r[337], u16(r, 338), u16(r, 340), u16(r, 342),
      u16(r, 344), u16(r, 346), u16(r, 348), u16(r, 350), u32(r, 352), u32(r, 356), u16(r, 360), r[362],
      u16(r, 363), u16(r, 365), u16(r, 367));
}

// Iterates the default main context without blocking, in 5 ms steps, so sources attached to it are
// dispatched while the driver waits. Zero or a negative time returns at once.
void pump_for(int milliseconds) {
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (Clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A global, because the progress callback is a plain function pointer with no user data.
int32_t g_cancel_at = 0;

// Returns -1 only on the tick whose seconds equals g_cancel_at. With cancel_at 3, ticks 0 to 2
// return 0 and tick 3 asks to cancel; a value that never comes, such as -1, never cancels.
int32_t scan_progress(int32_t phase, int32_t seconds) {
  std::printf("tick %d %d\n", phase, seconds);
  std::fflush(stdout);
  return seconds == g_cancel_at ? -1 : 0;
}

// Always returns 0, so the file transfer is never cancelled from here.
int32_t file_progress(int32_t percent) {
  std::printf("progress %d\n", percent);
  std::fflush(stdout);
  return 0;
}

// A grey 8-bit scan of 100 dpi, one inch wide and a tenth of an inch long.
void fill_scan(sm::ScanBlock b) {
  // At 100 dpi, an area 1000 wide and 100 long, per the one-inch-by-a-tenth comment, gives 100
  // pixels per line and 10 lines. At 8 bits that is 100 bytes per line, the size scan_lines
  // assumes.
  b.set(sm::ScanLayout::kDataType, sm::kDataTypeSingle);
  b.set(sm::ScanLayout::kBits, 8);
  b.set(sm::ScanLayout::kResolution, 100);
  b.set_area(0, 0, 1000, 100);
}

void start_block(Block& block, bool file_mode, const Library& lib) {
  Block setup{};
  // The setup flag is 1 only for file mode, and it is sent before the scan block.
  sm::SetupBlock(setup.data()).set(sm::SetupLayout::kFlags, file_mode ? 1 : 0);
  call(lib, setup, sm::kScanSetup);
  block = Block{};
  const sm::ScanBlock b(block.data());
  fill_scan(b);
  call(lib, block, sm::kStartScan);
  out("start status %d ppl %u lines %u type %u bits %u error %s", b.status(),
      b.get(sm::ScanLayout::kPixelsPerLine), b.get(sm::ScanLayout::kLines), b.get(sm::ScanLayout::kDataType),
      b.get(sm::ScanLayout::kBits), error_text(lib, b.status()).c_str());
}

// Each read gets per_call*100 bytes for lines plus 64 guard bytes filled with 0xEE. With per_call
// 4, bytes 400 and 463 must still be 0xEE afterwards. The loop stops when kMore is 0 or after 1000
// reads. The checksum is a uint32_t that may wrap.
void scan_lines(const Library& lib, uint16_t per_call) {
  Block block;
  start_block(block, false, lib);
  // A failed start has already been printed by start_block, so no read is attempted.
  if (status(block) < 0) return;
  uint32_t total = 0;
  uint32_t checksum = 0;
  for (int guard = 0; guard < 1000; ++guard) {
    std::vector<uint8_t> buffer(per_call * 100 + 64, 0xEE);
    Block read{};
    sm::ReadLinesBlock r(read.data());
    r.set_pointer(sm::ReadLinesLayout::kBuffer, buffer.data());
    r.set(sm::ReadLinesLayout::kWanted, per_call);
    call(lib, read, sm::kReadLines);
    // The guard bytes are checked before the status, so an error report also shows whether the
    // library wrote past the lines it was asked for.
    const bool canary_intact = buffer[per_call * 100] == 0xEE && buffer.back() == 0xEE;
    if (r.status() < 0) {
      out("read status %d error %s canary %d", r.status(), error_text(lib, r.status()).c_str(),
          canary_intact);
      return;
    }
    const uint32_t lines = r.get(sm::ReadLinesLayout::kDelivered);
    for (uint32_t i = 0; i < lines * 100; ++i) checksum += buffer[i];
    total += lines;
    if (r.get(sm::ReadLinesLayout::kMore) == 0) break;
  }
  Block end{};
  call(lib, end, sm::kEndScan);
  out("lines total %u checksum %u end %d", total, checksum, status(end));
}

// Function 29 with a progress callback that asks to cancel at `cancel_at` seconds.
void scan_progress_cancel(const Library& lib, int32_t cancel_at) {
  // The global is set before the call because the callback runs during it. The zeroed setup block
  // requests the non-file mode.
  g_cancel_at = cancel_at;
  Block setup{};
  call(lib, setup, sm::kScanSetup);
  Block block{};
  sm::ScanBlock b(block.data());
  fill_scan(b);
  b.set_function(sm::ScanLayout::kProgressCallback, &scan_progress);
  const auto start = Clock::now();
  call(lib, block, sm::kStartScanWithProgress);
  // The duration is the time the call blocked, including the wait until the callback asked to
  // cancel.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  out("start29 status %d error %s ms %lld", b.status(), error_text(lib, b.status()).c_str(),
      static_cast<long long>(ms));
}

void scan_file(const Library& lib, const char* path) {
  Block block;
  start_block(block, true, lib);
  if (status(block) < 0) return;
  Block file{};
  sm::ImageToFileBlock f(file.data());
  // next().c_str() in run points into a temporary that lives until the end of that statement, so
  // this path stays valid throughout the call.
  f.set_pointer(sm::ImageToFileLayout::kPath, path);
  f.set_function(sm::ImageToFileLayout::kProgress, &file_progress);
  call(lib, file, sm::kImageToFile);
  out("file status %d error %s", f.status(), error_text(lib, f.status()).c_str());
}

// Commands run in order. next() advances past the argument it returns and gives an empty string
// when there is none. Commands tested before the library check work without a library; the others
// print "no library for" and the run continues. An unknown command or field returns 2 and skips
// the remaining commands.
int run(const Library* lib, std::vector<std::string> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& command = args[i];
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (command == "ready") {
      out("ready");
    } else if (command == "hold") {
      const std::string file = next();
      while (!std::filesystem::exists(file)) pump_for(20);
      out("released");
    } else if (command == "sleep") {
      pump_for(std::stoi(next()));
    } else if (command == "exists") {
      const std::string name = next();
      out("exists %s %d", name.c_str(), talvik::NamedEvent::exists(name));
    } else if (command == "post1105") {
      out("posted %d", talvik::post_to_window("Talvik TCP Scanner Manager", 1105));
    } else if (!lib) {
      out("no library for %s", command.c_str());
    } else if (command == "init") {
      const auto start = Clock::now();
      const int result = lib->network_init();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      out("init %d ms %lld", result, static_cast<long long>(ms));
    } else if (command == "chain") {
      std::array<uint8_t, talvik::kChainTableSize> chain;
      // Entries the library leaves untouched keep this fill pattern, so they show up in the
      // printed identifiers.
      chain.fill(0x55);
      lib->get_scsi_chain_info(chain.data());
      std::string ids;
      for (size_t e = 0; e < talvik::kChainEntries; ++e)
        ids += " " + std::to_string(talvik::chain_entry(chain.data(), e).identifier);
      const talvik::ChainEntry first = talvik::chain_entry(chain.data(), 0);
      out("chain%s model=%s firmware=%u options=%u", ids.c_str(),
          std::string(first.model, strnlen(first.model, sizeof first.model)).c_str(), first.firmware,
          first.options);
    } else if (command == "call" || command == "thread_call") {
      Block block{};
      sm::BlockView view(block.data());
      const auto code = static_cast<uint16_t>(std::stoi(next()));
      // Collects FIELD=VALUE arguments until one has no '='. Base 0 accepts "0x10" and "16" alike,
      // and the value is cut to 16 bits, so 65537 becomes 1.
      while (i + 1 < args.size() && args[i + 1].find('=') != std::string::npos) {
        const std::string setting = next();
        const std::string name = setting.substr(0, setting.find('='));
        const NamedField* field = named_field(code, name);
        if (!field) {
          out("unknown field %s of code %u", name.c_str(), code);
          return 2;
        }
        view.set(field->field,
                 static_cast<uint16_t>(std::stoul(setting.substr(setting.find('=') + 1), nullptr, 0)));
      }
      if (command == "call") {
        call(*lib, block, code);
      } else {
        // The block is the worker's until its call returns: reading its status
        // meanwhile could see half a write and stop serving the loop too early.
        std::atomic<bool> returned{false};
        std::thread worker([&] {
          call(*lib, block, code);
          returned = true;
        });
        // The library runs the call on this (the loading) thread's main context.
        while (!returned) g_main_context_iteration(nullptr, FALSE);
        worker.join();
      }
      std::string fields;
      // Every named field of this code is printed after the call, set or not, so the values the
      // library wrote are visible.
      for (const auto& f : kNamedFields) {
        if (f.code == code) fields += " " + std::string(f.name) + "=" + std::to_string(view.get(f.field));
      }
      out("call %u status %d error %s fields%s", code, view.status(), error_text(*lib, view.status()).c_str(),
          fields.c_str());
    } else if (command == "null_call") {
      out("null_call %d", lib->scanner_call(nullptr, nullptr, nullptr));
    } else if (command == "errmsg") {
      out("errmsg %s", error_text(*lib, 0).c_str());
    } else if (command == "abort_after") {
      // A one-shot timeout on the default context. It fires only when that context is iterated,
      // for example by pump_for or the thread_call loop. The const_cast only carries the pointer
      // through gpointer, and the callback casts it back to const.
      g_timeout_add(
          std::stoi(next()),
          [](gpointer data) -> gboolean {
            static_cast<const Library*>(data)->abort_refresh();
            return G_SOURCE_REMOVE;
          },
          const_cast<Library*>(lib));
    } else if (command == "refresh") {
      const auto start = Clock::now();
      lib->refresh();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      const int count = lib->get_scanner_count();
      out("refresh count %d ms %lld", count, static_cast<long long>(ms));
      // Each record is printed through get_scanner_info_at right after the count is read.
      for (int r = 0; r < count; ++r) print_record(r, lib->get_scanner_info_at(r));
    } else if (command == "count") {
      out("count %d", lib->get_scanner_count());
    } else if (command == "info") {
      const int index = std::stoi(next());
      const uint8_t* record = lib->get_scanner_info_at(index);
      if (!record) {
        out("info %d null", index);
      } else {
        print_record(index, record);
      }
    } else if (command == "same_buffer") {
      // The name of record 0 is copied before record 1 is fetched. Comparing the pointers and the
      // text seen at the first pointer again shows whether the library returns one shared buffer.
      const uint8_t* first = lib->get_scanner_info_at(0);
      const std::string name = text(first, 131, 32);
      const uint8_t* second = lib->get_scanner_info_at(1);
      out("same_buffer %d first_now=%s was=%s", first == second, text(first, 131, 32).c_str(), name.c_str());
    } else if (command == "terminate") {
      lib->network_terminate();
      out("terminated");
    } else if (command == "probe") {
      out("probe %d", lib->show_scsi_probe(nullptr));
    } else if (command == "scan_lines") {
      scan_lines(*lib, static_cast<uint16_t>(std::stoi(next())));
    } else if (command == "scan_progress") {
      scan_progress_cancel(*lib, std::stoi(next()));
    } else if (command == "scan_file") {
      scan_file(*lib, next().c_str());
    } else {
      out("unknown command %s", command.c_str());
      return 2;
    }
  }
  return 0;
}

}  // namespace

// The host's message hook: the library shows its boxes through it.
extern "C" __attribute__((visibility("default"))) int TalvikHostShowMessage(const char* caption,
                                                                            const char* text, int, int,
                                                                            int default_answer) {
  // Newlines are rewritten as the two characters backslash and n, so "a\nb" prints on one line as
  // a\nb and every message stays a single output line. Returning default_answer makes the host
  // behave as if the default button was chosen.
  std::string flat = text;
  for (size_t at = 0; (at = flat.find('\n', at)) != std::string::npos;) flat.replace(at, 1, "\\n");
  std::printf("host message: %s|%s\n", caption, flat.c_str());
  std::fflush(stdout);
  return default_answer;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Commands start after the library argument.
  std::vector<std::string> args(argv + 2, argv + argc);
  // The event lives until main returns, so when --data-source is given the data-source event
  // exists for the whole run.
  talvik::NamedEvent data_source;
  if (!args.empty() && args.front() == "--data-source") {
    data_source.create("TalvikPictrelDSOneTimeEvent");
    args.erase(args.begin());
  }
  // "-" runs with no library, so only the library-free commands can succeed.
  if (std::string(argv[1]) == "-") return run(nullptr, args);
  talvik::Module module;
  if (!module.load(argv[1])) {
    std::printf("dlopen failed: %s\n", dlerror());
    return 3;
  }
  Library lib;
  const char* missing = nullptr;
  // Both a failed load and a missing export end with status 3; the export case names the first
  // missing symbol.
  if (!lib.bind(module, &missing)) {
    std::printf("missing %s\n", missing);
    return 3;
  }
  const int result = run(&lib, args);
  // The library is unloaded only after every command has run.
  module.unload();
  return result;
}
