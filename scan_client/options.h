// Command line of the scanning application.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace scan {

enum class ColourMode { Color, Gray, Lineart };
enum class OutputFormat { Png, Pnm, Jpeg };

// Scan area in thousandths of an inch.
struct Area {
  uint16_t left = 0;
  uint16_t top = 0;
  uint16_t right = 0;
  uint16_t bottom = 0;
};

struct Options {
  uint16_t resolution = 300;
  ColourMode mode = ColourMode::Color;
  uint16_t depth = 8;             // bits per channel; lineart always scans 1
  std::optional<Area> area;       // default: the scanner's maximum area
  std::optional<uint16_t> lines;  // lines per read; default about 1 MB per block
  bool file_mode = false;         // fetch the scanner's JPEG file instead of lines
  bool progress = false;          // start with progress reports (countdown)
  std::optional<std::filesystem::path> tone_file;
  std::filesystem::path output;
  OutputFormat format = OutputFormat::Png;
};

struct UsageError {
  std::string text;
};
struct HelpRequested {};

using ParseResult = std::variant<Options, UsageError, HelpRequested>;

ParseResult parse_options(int argc, const char* const* argv);
const char* usage_text();

}  // namespace scan
