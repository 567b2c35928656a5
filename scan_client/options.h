// Command line of the scanning application.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace talvik::scan {

enum class ColourMode { Color, Gray, Lineart };
enum class OutputFormat { Png, Pnm, Jpeg, Tiff, Pdf };
// Where the paper lies: the glass, the document feeder, the transparency adapter.
enum class Source { Flatbed, Feeder, Transparency };

// Whether this build writes `format` (TIFF and PDF need libtiff and cairo at build time).
bool format_available(OutputFormat format);
// TIFF and PDF hold any number of pages; the others one.
bool holds_pages(OutputFormat format);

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
  uint16_t depth = 8;                 // bits per channel; lineart always scans 1
  std::optional<Area> area;           // default: the scanner's maximum area
  std::optional<uint16_t> lines;      // lines per read; default about 1 MB per block
  bool file_mode = false;             // fetch the scanner's JPEG file instead of lines
  bool progress = false;              // start with progress reports (countdown)
  bool quiet = false;                 // no progress display
  std::optional<std::string> device;  // the scanner's computer name for this run
  std::optional<uint32_t> wait;       // --wait: seconds a busy scanner is waited for (0: no limit)
  std::optional<std::filesystem::path> tone_file;
  Source source = Source::Flatbed;
  bool batch = false;            // scan from the feeder until it is empty
  std::filesystem::path output;  // with a page number (%d, %03d) when `numbered`
  bool numbered = false;         // one file per page
  OutputFormat format = OutputFormat::Png;
};

// The file of page `page` (from 1): the output, its page number filled in
// when the name has one.
std::filesystem::path page_file(const Options& options, uint32_t page);

// What the command does: scan (the default), list the shared scanners, or
// make one the PC's default.
enum class Action { Scan, List, SetDefault };

struct Command {
  Action action = Action::Scan;
  std::string set_default;  // the scanner's computer name
  Options options;
};

struct UsageError {
  std::string text;
};
struct HelpRequested {};

using ParseResult = std::variant<Command, UsageError, HelpRequested>;

ParseResult parse_options(int argc, const char* const* argv);
const char* usage_text();

// Empty when `output` can be written (a file in a folder this user may
// write, or a writable device or pipe); else why not.
std::string output_problem(const std::filesystem::path& output);

}  // namespace talvik::scan
