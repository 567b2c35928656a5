// A small SANE front end linked straight to libsane-talvik.so.1, for what
// scanimage does not show:
//   sane_frontend cycles DEVICE N   N rounds of init, list, open, scan, exit; the
//                                   last round leaves the device open for
//                                   sane_exit. After each round the process has
//                                   the threads and descriptors it had before.
//   sane_frontend nonblocking DEVICE  a scan read in non-blocking mode through
//                                   the select fd, a cancelled scan, and one more.
//   sane_frontend hold DEVICE S     opens the device and keeps it S seconds
//                                   without a call, as an idle application does.
// Prints "ok ..." and exits 0, or names what went wrong and exits 1.
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "sane_frontend: %s\n", what.c_str());
  return 1;
}

std::string status_text(const std::string& call, SANE_Status status) {
  return call + ": " + sane_strstatus(status);
}

size_t count_entries(const char* folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

SANE_Status set_word(SANE_Handle h, const char* name, SANE_Word value) {
  for (SANE_Int i = 1;; ++i) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
    if (d == nullptr) return SANE_STATUS_INVAL;
    if (d->name && std::strcmp(d->name, name) == 0)
      return sane_control_option(h, i, SANE_ACTION_SET_VALUE, &value, nullptr);
  }
}

// A small scan: 100 dpi, 2 x 3 inches.
bool small_area(SANE_Handle h) {
  return set_word(h, SANE_NAME_SCAN_RESOLUTION, 100) == SANE_STATUS_GOOD &&
         set_word(h, SANE_NAME_SCAN_BR_X, SANE_FIX(50.8)) == SANE_STATUS_GOOD &&
         set_word(h, SANE_NAME_SCAN_BR_Y, SANE_FIX(76.2)) == SANE_STATUS_GOOD;
}

// Reads a started scan to its end in blocking mode; the bytes, or -1.
long read_blocking(SANE_Handle h) {
  std::vector<SANE_Byte> buffer(32768);
  long total = 0;
  while (true) {
    SANE_Int got = 0;
    const SANE_Status s = sane_read(h, buffer.data(), static_cast<SANE_Int>(buffer.size()), &got);
    if (s == SANE_STATUS_EOF) return total;
    if (s != SANE_STATUS_GOOD) return -1;
    total += got;
  }
}

int cycles(const char* device, int rounds) {
  const size_t threads = count_entries("/proc/self/task");
  const size_t fds = count_entries("/proc/self/fd");
  for (int round = 0; round < rounds; ++round) {
    SANE_Int version = 0;
    if (SANE_Status s = sane_init(&version, nullptr); s != SANE_STATUS_GOOD)
      return fail(status_text("sane_init", s));
    if (SANE_VERSION_MAJOR(version) != 1) return fail("not a SANE 1 backend");
    const SANE_Device** list = nullptr;
    if (SANE_Status s = sane_get_devices(&list, SANE_FALSE); s != SANE_STATUS_GOOD)
      return fail(status_text("sane_get_devices", s));
    bool listed = false;
    for (int i = 0; list[i]; ++i) listed = listed || std::strcmp(list[i]->name, device) == 0;
    if (!listed) return fail(std::string(device) + " is not listed");
    const SANE_Device** local = nullptr;
    if (sane_get_devices(&local, SANE_TRUE) != SANE_STATUS_GOOD || local[0] != nullptr)
      return fail("local_only lists devices");
    SANE_Handle h = nullptr;
    if (SANE_Status s = sane_open(device, &h); s != SANE_STATUS_GOOD)
      return fail(status_text("sane_open", s));
    if (!small_area(h)) return fail("cannot set the options");
    if (SANE_Status s = sane_start(h); s != SANE_STATUS_GOOD) return fail(status_text("sane_start", s));
    SANE_Parameters p{};
    sane_get_parameters(h, &p);
    const long got = read_blocking(h);
    if (got != long{p.bytes_per_line} * p.lines)
      return fail("round " + std::to_string(round) + ": " + std::to_string(got) + " bytes");
    sane_cancel(h);
    if (round + 1 < rounds) sane_close(h);  // the last one is sane_exit's to close
    sane_exit();
    if (count_entries("/proc/self/task") != threads) return fail("threads left after sane_exit");
    if (count_entries("/proc/self/fd") != fds) return fail("descriptors left after sane_exit");
  }
  std::printf("ok cycles %d\n", rounds);
  return 0;
}

int nonblocking(const char* device) {
  if (SANE_Status s = sane_init(nullptr, nullptr); s != SANE_STATUS_GOOD)
    return fail(status_text("sane_init", s));
  SANE_Handle h = nullptr;
  if (SANE_Status s = sane_open(device, &h); s != SANE_STATUS_GOOD) return fail(status_text("sane_open", s));
  if (!small_area(h)) return fail("cannot set the options");
  if (sane_set_io_mode(h, SANE_TRUE) != SANE_STATUS_INVAL) return fail("sane_set_io_mode before sane_start");
  if (SANE_Status s = sane_start(h); s != SANE_STATUS_GOOD) return fail(status_text("sane_start", s));
  SANE_Parameters p{};
  sane_get_parameters(h, &p);
  if (SANE_Status s = sane_set_io_mode(h, SANE_TRUE); s != SANE_STATUS_GOOD)
    return fail(status_text("sane_set_io_mode", s));
  SANE_Int fd = -1;
  if (SANE_Status s = sane_get_select_fd(h, &fd); s != SANE_STATUS_GOOD)
    return fail(status_text("sane_get_select_fd", s));
  std::vector<SANE_Byte> buffer(65536);
  long total = 0;
  int waits = 0;
  while (true) {
    SANE_Int got = 0;
    const SANE_Status s = sane_read(h, buffer.data(), static_cast<SANE_Int>(buffer.size()), &got);
    if (s == SANE_STATUS_EOF) break;
    if (s != SANE_STATUS_GOOD) return fail(status_text("sane_read", s));
    total += got;
    if (got > 0) continue;
    // Nothing now: the select fd says when there is.
    ++waits;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval limit{10, 0};
    if (select(fd + 1, &readable, nullptr, nullptr, &limit) != 1)
      return fail("the select fd never became readable");
  }
  if (total != long{p.bytes_per_line} * p.lines)
    return fail("non-blocking scan gave " + std::to_string(total) + " bytes");

  // An A4 page cancelled after its first bytes ends at once; the next scan is whole.
  if (set_word(h, SANE_NAME_SCAN_RESOLUTION, 300) != SANE_STATUS_GOOD ||
      set_word(h, SANE_NAME_SCAN_BR_X, SANE_FIX(215.9)) != SANE_STATUS_GOOD ||
      set_word(h, SANE_NAME_SCAN_BR_Y, SANE_FIX(296.926)) != SANE_STATUS_GOOD)
    return fail("cannot set the A4 page");
  if (SANE_Status s = sane_start(h); s != SANE_STATUS_GOOD)
    return fail(status_text("sane_start after EOF", s));
  SANE_Int got = 0;
  if (sane_read(h, buffer.data(), 16, &got) != SANE_STATUS_GOOD) return fail("first read");
  sane_cancel(h);
  if (SANE_Status s = sane_read(h, buffer.data(), 16, &got); s != SANE_STATUS_CANCELLED)
    return fail(status_text("read after cancel", s));
  if (!small_area(h)) return fail("cannot set the options again");
  if (SANE_Status s = sane_start(h); s != SANE_STATUS_GOOD)
    return fail(status_text("sane_start after cancel", s));
  const long again = read_blocking(h);
  if (again != long{p.bytes_per_line} * p.lines)
    return fail("scan after cancel gave " + std::to_string(again) + " bytes");
  sane_close(h);
  sane_exit();
  std::printf("ok nonblocking %ld bytes, %d waits\n", total, waits);
  return 0;
}

int hold(const char* device, int seconds) {
  if (SANE_Status s = sane_init(nullptr, nullptr); s != SANE_STATUS_GOOD)
    return fail(status_text("sane_init", s));
  SANE_Handle h = nullptr;
  if (SANE_Status s = sane_open(device, &h); s != SANE_STATUS_GOOD) return fail(status_text("sane_open", s));
  std::printf("holding %s\n", device);
  std::fflush(stdout);
  sleep(static_cast<unsigned>(seconds));
  sane_close(h);
  sane_exit();
  std::printf("ok hold\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "cycles") == 0) return cycles(argv[2], std::atoi(argv[3]));
  if (argc >= 3 && std::strcmp(argv[1], "nonblocking") == 0) return nonblocking(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2], std::atoi(argv[3]));
  return fail("usage: sane_frontend cycles DEVICE N | nonblocking DEVICE | hold DEVICE SECONDS");
}
