// One opened scanner: the logged-in connection to its sharing server, the
// SANE options built from the server's properties, and the worker thread that
// owns the connection from sane_open to sane_close.
//
// Threads: the front end's calls run on any thread, one at a time per handle
// (as SANE requires); sane_cancel may also come from a signal handler. The
// worker alone reads and writes the socket once the device is open: it answers
// idle warnings between scans, runs a scan's BeginScan, keeps several
// ReadLines in flight and queues the lines of each ImageBlock, which sane_read
// copies out without a system call while lines are queued. The select fd is
// the read end of a pipe that holds one byte exactly while lines are queued or
// the image has ended. sane_cancel only sets a flag and writes a byte to the
// worker's control pipe (both async-signal-safe); the worker then ends the
// scan on the server at once.
#pragma once

#include <sane/sane.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sane_backend/wire.h"

namespace talvik::sane_backend {

enum Option : SANE_Int {
  kOptionCount = 0,
  kModeGroup,
  kMode,
  kDepth,
  kResolution,
  kSource,
  kPreview,
  kGeometryGroup,
  kTopLeftX,
  kTopLeftY,
  kBottomRightX,
  kBottomRightY,
  kOptions
};

// Millimetres (SANE_Fixed) to thousandths of an inch, to the nearest: a
// front end's millimetres of an area given in mil come back as that mil.
uint32_t fixed_mm_to_mil(SANE_Fixed mm);
SANE_Fixed mil_to_fixed_mm(uint32_t mil);

// Image lines of `lines` lines the wire gives into SANE's form: lineart
// from 1 = white to SANE's 1 = black, 16-bit samples from little-endian to
// the machine's order. `sane_line` <= `wire_line` bytes of each line are kept.
// `out` may be `in`: the lines are then converted in place.
void to_sane_lines(const uint8_t* in, uint8_t* out, uint32_t lines, uint32_t wire_line, uint32_t sane_line,
                   int depth);

struct OpenResult {
  SANE_Status status = SANE_STATUS_GOOD;
  class Device* device = nullptr;
};

class Device {
 public:
  // Connects to the server at `address`:`port`, identifies it, logs in with
  // `password` and reads its properties.
  static OpenResult open(const std::string& name, const std::string& address, uint16_t port,
                         const std::string& password);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& name() const { return name_; }

  const SANE_Option_Descriptor* descriptor(SANE_Int option) const;
  SANE_Status control(SANE_Int option, SANE_Action action, void* value, SANE_Int* info);
  SANE_Status parameters(SANE_Parameters* params);
  SANE_Status start();
  SANE_Status read(SANE_Byte* data, SANE_Int max_length, SANE_Int* length);
  void cancel();  // async-signal-safe
  SANE_Status set_io_mode(SANE_Bool non_blocking);
  SANE_Status select_fd(SANE_Int* fd);

 private:
  Device(std::string name);
  void build_options();
  void set_area_ranges();
  uint32_t effective_resolution() const;
  SANE_Parameters estimate() const;
  protocol::ScanSettings scan_settings() const;
  SANE_Status set_value(SANE_Int option, void* value, SANE_Int* info);

  // ---- worker ----
  enum class Phase { Idle, Starting, Transfer };
  void run();
  void handle_control();
  void handle_packet(Received& packet);
  void begin_scan();
  void scan_started(protocol::ByteView payload);
  void image_block(Received& packet);
  void send_read_lines();
  // Ends the scan with `status`: EndScan when the server still scans; the
  // lines not yet read are dropped.
  void finish(SANE_Status status, bool end_on_server);
  void complete_start(SANE_Status status);
  void drop_connection(const char* why);

  // ---- the queue of lines (under mutex_) ----
  struct Chunk {
    std::vector<uint8_t> bytes;
    size_t offset = 0;
  };
  // The image has ended with `status` once the queue is read; `discard` drops
  // what is queued.
  void end_image(SANE_Status status, bool discard);
  // Keeps the ready pipe's byte in step with the queue; mutex_ held.
  void update_ready();
  void recycle(std::vector<uint8_t>&& bytes);

  std::string name_;
  Connection wire_;
  protocol::ScannerIdentity identity_;
  protocol::PropertiesRecord properties_;
  std::string computer_;

  // Options and their values.
  SANE_Option_Descriptor options_[kOptions]{};
  std::vector<SANE_String_Const> modes_;
  std::vector<SANE_String_Const> sources_;
  std::vector<SANE_Word> depths_;
  SANE_Range resolution_range_{};
  SANE_Range x_range_{}, y_range_{};
  std::string mode_;
  std::string source_;
  SANE_Word depth_ = 8;
  SANE_Word resolution_ = 300;
  SANE_Bool preview_ = SANE_FALSE;
  SANE_Fixed area_[4] = {};  // tl-x, tl-y, br-x, br-y

  // Between the front end's calls and the worker.
  std::thread worker_;
  int control_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool start_wanted_ = false;
  bool close_wanted_ = false;
  bool start_done_ = false;
  bool worker_done_ = false;
  SANE_Status start_status_ = SANE_STATUS_GOOD;
  SANE_Parameters start_params_{};
  protocol::ScanSettings start_settings_;
  volatile std::sig_atomic_t cancelled_ = 0;
  int ready_[2] = {-1, -1};  // the select fd and its writing end
  bool ready_byte_ = false;  // the pipe holds its byte
  std::deque<Chunk> queue_;
  std::vector<std::vector<uint8_t>> spare_;  // read chunks, whose memory the next blocks reuse
  size_t queued_ = 0;                        // bytes in queue_ not yet read
  size_t room_ = 0;                          // ReadLines are sent while no more than this is queued
  bool waiting_for_room_ = false;            // the worker waits for sane_read to make room
  bool ended_ = true;                        // no more lines come for this image
  SANE_Status ended_with_ = SANE_STATUS_EOF;

  // The front end's side of a scan.
  bool scanning_ = false;  // from a good sane_start to the end of its image
  bool non_blocking_ = false;
  SANE_Parameters started_params_{};

  // The worker's side of a scan.
  Phase phase_ = Phase::Idle;
  protocol::ScanStarted started_;
  uint32_t sane_line_ = 0;
  int depth_of_scan_ = 8;
  uint16_t lines_per_read_ = 1;
  uint32_t lines_asked_ = 0;     // lines of all ReadLines sent
  uint32_t lines_received_ = 0;  // lines of all ImageBlocks taken
  int reads_in_flight_ = 0;
  std::deque<uint32_t> asked_;  // line counts of the ReadLines in flight, oldest first
  bool server_done_ = false;    // the last block came: the server scans no more
  Clock::time_point deadline_{};
};

}  // namespace talvik::sane_backend
