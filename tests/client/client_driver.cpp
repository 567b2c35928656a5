// Loads TBrovik32.so like a scanning application and runs the commands given
// on its command line, printing one line of results per command, so that the
// tests can drive the real library inside a PC of the simulated LAN.
//
//   client_driver LIBRARY|- [--data-source] COMMAND...
//   commands: init | chain | call CODE [OFFSET=VALUE]... | thread_call CODE |
//             errmsg | refresh | abort_after MS | count | info INDEX |
//             terminate | ready | hold FILE | exists EVENT | post1105 |
//             scan_lines PER_CALL | scan_file PATH | scan_progress CANCEL_AT | sleep MS
#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

#include <array>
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
#include "common/window_link.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Library {
  int32_t (*ScannerCall)(void*, void*, uint8_t*);
  void (*GetScsiChainInfo)(uint8_t*);
  int (*GetErrorMsg)(char*, int);
  int (*NetworkInit)();
  void (*NetworkTerminate)();
  int (*Refresh)();
  int (*AbortRefresh)();
  int (*GetScannerCount)();
  const uint8_t* (*GetScannerInfoAt)(int);
  int (*ShowScsiProbe)(void*);
};

template <typename F>
void bind(void* module, const char* name, F& target) {
  target = reinterpret_cast<F>(dlsym(module, name));
  if (!target) {
    std::printf("missing %s\n", name);
    std::exit(3);
  }
}

uint16_t u16(const uint8_t* p, size_t at) {
  return p[at] | (p[at + 1] << 8);
}
uint32_t u32(const uint8_t* p, size_t at) {
  return p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (uint32_t(p[at + 3]) << 24);
}
int32_t status(const uint8_t* block) {
  return static_cast<int32_t>(u32(block, 2));
}
void set16(uint8_t* p, size_t at, uint16_t v) {
  p[at] = v & 0xFF;
  p[at + 1] = v >> 8;
}
void set32(uint8_t* p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = (v >> (8 * i)) & 0xFF;
}
void set_ptr(uint8_t* p, size_t at, const void* ptr) {
  set32(p, at, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
}
std::string text(const uint8_t* p, size_t at, size_t width) {
  return std::string(reinterpret_cast<const char*>(p + at),
                     strnlen(reinterpret_cast<const char*>(p + at), width));
}

void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

std::string error_text(const Library& lib, int code) {
  char buffer[256] = {};
  lib.GetErrorMsg(buffer, code);
  return buffer;
}

using Block = std::array<uint8_t, 256>;

void call(const Library& lib, Block& block, uint16_t code) {
  set16(block.data(), 0, code);
  set32(block.data(), 2, 0x7777);
  lib.ScannerCall(nullptr, nullptr, block.data());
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

void pump_for(int milliseconds) {
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (Clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int32_t g_cancel_at = 0;

int32_t scan_progress(int32_t phase, int32_t seconds) {
  std::printf("tick %d %d\n", phase, seconds);
  std::fflush(stdout);
  return seconds == g_cancel_at ? -1 : 0;
}

int32_t file_progress(int32_t percent) {
  std::printf("progress %d\n", percent);
  std::fflush(stdout);
  return 0;
}

void start_block(Block& block, bool file_mode, const Library& lib) {
  Block setup{};
  set32(setup.data(), 12, file_mode ? 1 : 0);
  call(lib, setup, 11);
  block = Block{};
  set16(block.data(), 50, 1);
  set16(block.data(), 54, 8);
  set16(block.data(), 66, 100);
  set16(block.data(), 72, 1000);
  set16(block.data(), 74, 100);
  call(lib, block, 3);
  out("start status %d ppl %u lines %u type %u bits %u error %s", status(block.data()), u16(block.data(), 10),
      u16(block.data(), 12), u16(block.data(), 50), u16(block.data(), 54),
      error_text(lib, status(block.data())).c_str());
}

void scan_lines(const Library& lib, uint16_t per_call) {
  Block block;
  start_block(block, false, lib);
  if (status(block.data()) < 0) return;
  uint32_t total = 0;
  uint32_t checksum = 0;
  for (int guard = 0; guard < 1000; ++guard) {
    std::vector<uint8_t> buffer(per_call * 100 + 64, 0xEE);
    Block read{};
    set_ptr(read.data(), 10, buffer.data());
    set16(read.data(), 14, per_call);
    call(lib, read, 4);
    const bool canary_intact = buffer[per_call * 100] == 0xEE && buffer.back() == 0xEE;
    if (status(read.data()) < 0) {
      out("read status %d error %s canary %d", status(read.data()),
          error_text(lib, status(read.data())).c_str(), canary_intact);
      return;
    }
    const uint32_t lines = u32(read.data(), 18);
    for (uint32_t i = 0; i < lines * 100; ++i) checksum += buffer[i];
    total += lines;
    if (u32(read.data(), 22) == 0) break;
  }
  Block end{};
  call(lib, end, 5);
  out("lines total %u checksum %u end %d", total, checksum, status(end.data()));
}

// Function 29 with a progress callback that asks to cancel at `cancel_at` seconds.
void scan_progress_cancel(const Library& lib, int32_t cancel_at) {
  g_cancel_at = cancel_at;
  Block setup{};
  call(lib, setup, 11);
  Block block{};
  set16(block.data(), 50, 1);
  set16(block.data(), 54, 8);
  set16(block.data(), 66, 100);
  set16(block.data(), 72, 1000);
  set16(block.data(), 74, 100);
  set_ptr(block.data(), 132, reinterpret_cast<const void*>(&scan_progress));
  const auto start = Clock::now();
  call(lib, block, 29);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  out("start29 status %d error %s ms %lld", status(block.data()),
      error_text(lib, status(block.data())).c_str(), static_cast<long long>(ms));
}

void scan_file(const Library& lib, const char* path) {
  Block block;
  start_block(block, true, lib);
  if (status(block.data()) < 0) return;
  Block file{};
  set_ptr(file.data(), 10, path);
  set_ptr(file.data(), 18, reinterpret_cast<const void*>(&file_progress));
  call(lib, file, 14);
  out("file status %d error %s", status(file.data()), error_text(lib, status(file.data())).c_str());
}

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
      const int result = lib->NetworkInit();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      out("init %d ms %lld", result, static_cast<long long>(ms));
    } else if (command == "chain") {
      std::array<uint8_t, 7 * 28> chain;
      chain.fill(0x55);
      lib->GetScsiChainInfo(chain.data());
      std::string ids;
      for (int e = 0; e < 7; ++e)
        ids += " " + std::to_string(static_cast<int32_t>(u32(chain.data(), e * 28)));
      out("chain%s model=%s firmware=%u options=%u", ids.c_str(), text(chain.data(), 4, 20).c_str(),
          u16(chain.data(), 24), u16(chain.data(), 26));
    } else if (command == "call" || command == "thread_call") {
      Block block{};
      const auto code = static_cast<uint16_t>(std::stoi(next()));
      while (i + 1 < args.size() && args[i + 1].find('=') != std::string::npos) {
        const std::string field = next();
        set16(block.data(), std::stoul(field.substr(0, field.find('='))),
              static_cast<uint16_t>(std::stoul(field.substr(field.find('=') + 1), nullptr, 0)));
      }
      if (command == "call") {
        call(*lib, block, code);
      } else {
        std::thread worker([&] { call(*lib, block, code); });
        // The library runs the call on this (the loading) thread's main context.
        while (u32(block.data(), 2) == 0x7777 || u32(block.data(), 2) == 0)
          g_main_context_iteration(nullptr, FALSE);
        worker.join();
      }
      std::string fields;
      for (size_t at = 10; at < 40; at += 2) fields += " " + std::to_string(u16(block.data(), at));
      out("call %u status %d error %s fields%s", code, status(block.data()),
          error_text(*lib, status(block.data())).c_str(), fields.c_str());
    } else if (command == "null_call") {
      out("null_call %d", lib->ScannerCall(nullptr, nullptr, nullptr));
    } else if (command == "errmsg") {
      out("errmsg %s", error_text(*lib, 0).c_str());
    } else if (command == "abort_after") {
      g_timeout_add(
          std::stoi(next()),
          [](gpointer data) -> gboolean {
            static_cast<const Library*>(data)->AbortRefresh();
            return G_SOURCE_REMOVE;
          },
          const_cast<Library*>(lib));
    } else if (command == "refresh") {
      const auto start = Clock::now();
      lib->Refresh();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      const int count = lib->GetScannerCount();
      out("refresh count %d ms %lld", count, static_cast<long long>(ms));
      for (int r = 0; r < count; ++r) print_record(r, lib->GetScannerInfoAt(r));
    } else if (command == "count") {
      out("count %d", lib->GetScannerCount());
    } else if (command == "info") {
      const int index = std::stoi(next());
      const uint8_t* record = lib->GetScannerInfoAt(index);
      if (!record) {
        out("info %d null", index);
      } else {
        print_record(index, record);
      }
    } else if (command == "same_buffer") {
      const uint8_t* first = lib->GetScannerInfoAt(0);
      const std::string name = text(first, 131, 32);
      const uint8_t* second = lib->GetScannerInfoAt(1);
      out("same_buffer %d first_now=%s was=%s", first == second, text(first, 131, 32).c_str(), name.c_str());
    } else if (command == "terminate") {
      lib->NetworkTerminate();
      out("terminated");
    } else if (command == "probe") {
      out("probe %d", lib->ShowScsiProbe(nullptr));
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
  std::string flat = text;
  for (size_t at = 0; (at = flat.find('\n', at)) != std::string::npos;) flat.replace(at, 1, "\\n");
  std::printf("host message: %s|%s\n", caption, flat.c_str());
  std::fflush(stdout);
  return default_answer;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<std::string> args(argv + 2, argv + argc);
  talvik::NamedEvent data_source;
  if (!args.empty() && args.front() == "--data-source") {
    data_source.create("TalvikPictrelDSOneTimeEvent");
    args.erase(args.begin());
  }
  if (std::string(argv[1]) == "-") return run(nullptr, args);
  void* module = dlopen(argv[1], RTLD_NOW);
  if (!module) {
    std::printf("dlopen failed: %s\n", dlerror());
    return 3;
  }
  Library lib{};
  bind(module, "ScannerCall", lib.ScannerCall);
  bind(module, "GetScsiChainInfo", lib.GetScsiChainInfo);
  bind(module, "GetErrorMsg", lib.GetErrorMsg);
  bind(module, "NetworkInit", lib.NetworkInit);
  bind(module, "NetworkTerminate", lib.NetworkTerminate);
  bind(module, "Refresh", lib.Refresh);
  bind(module, "AbortRefresh", lib.AbortRefresh);
  bind(module, "GetScannerCount", lib.GetScannerCount);
  bind(module, "GetScannerInfoAt", lib.GetScannerInfoAt);
  bind(module, "ShowScsiProbe", lib.ShowScsiProbe);
  const int result = run(&lib, args);
  dlclose(module);
  return result;
}
