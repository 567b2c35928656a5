// The virtual scanner behind the Brovik32 exports: a chain of simulated
// devices from its settings file, the function codes of ScannerCall, and the
// error text of the last failure. Not thread-safe; the exports serialise calls.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "common/scanner_manager/command_block.h"
#include "virtual_scanner/scan_job.h"
#include "virtual_scanner/settings.h"

namespace talvik::virtual_scanner {

class VirtualScanner {
 public:
  explicit VirtualScanner(std::filesystem::path settings_file);

  // Performs the block's function code; writes and returns its status.
  int32_t call(uint8_t* block);
  // Fills the 7 entries of a chain table.
  void chain_info(uint8_t* chain);
  // 0 while the scanner answers, -1 when it does not.
  int check_paper_sensor();
  // Writes at most kErrorTextMax characters and a terminator.
  int error_message(char* buffer, int code) const;
  // One line describing the open (or first) device, for the Show exports.
  std::string describe() const;

 private:
  void reload();
  const Device* open_device() const;
  int32_t fail(int32_t status, const char* text);
  int32_t dispatch(scanner_manager::BlockView block);

  int32_t open(scanner_manager::OpenBlock b);
  int32_t capabilities(scanner_manager::CapabilitiesBlock b, const Device& device);
  int32_t area_and_modes(scanner_manager::ScanBlock b, const Device& device);
  int32_t start(scanner_manager::ScanBlock b, const Device& device, bool with_progress);
  bool warm_up(scanner_manager::ScanBlock b);
  int32_t read_lines(scanner_manager::ReadLinesBlock b);
  int32_t image_to_file(scanner_manager::ImageToFileBlock b);
  int32_t device_query(scanner_manager::BlockView block, uint16_t code, const Device& device);
  int32_t stored_call(scanner_manager::SmallBlock b, uint16_t code);
  std::unique_ptr<Page> make_page(uint32_t sheet);

  std::filesystem::path settings_file_;
  Settings settings_;
  std::set<std::string> reported_problems_;
  int open_position_ = -1;

  std::unique_ptr<ScanJob> job_;
  uint32_t lines_done_ = 0;
  std::optional<uint32_t> stop_after_lines_;

  std::shared_ptr<const Image> image_;  // the page image file, kept while unchanged
  std::filesystem::path image_path_;
  std::filesystem::file_time_type image_time_;

  int32_t last_status_ = 0;
  std::string last_error_;
  std::array<uint8_t, 32> caller_data_{};  // given by function 24, returned by 25
};

}  // namespace talvik::virtual_scanner
