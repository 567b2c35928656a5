#include "options.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "image_file.h"

namespace scan {
namespace {

// Parses a whole decimal number in [low, high]; nothing else may follow it.
std::optional<uint32_t> parse_number(std::string_view text, uint32_t low, uint32_t high) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::optional<Area> parse_area(std::string_view text) {
  std::vector<uint16_t> edges;
  while (true) {
    size_t comma = text.find(',');
    auto edge = parse_number(text.substr(0, comma), 0, UINT16_MAX);
    if (!edge) return std::nullopt;
    edges.push_back(static_cast<uint16_t>(*edge));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (edges.size() != 4 || edges[0] >= edges[2] || edges[1] >= edges[3]) return std::nullopt;
  return Area{edges[0], edges[1], edges[2], edges[3]};
}

std::optional<OutputFormat> format_of(const std::filesystem::path& output, bool file_mode) {
  if (file_mode) return OutputFormat::Jpeg;  // the scanner's file is written as it came
  std::string ext = output.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".png") return OutputFormat::Png;
  if (ext == ".pnm" || ext == ".ppm" || ext == ".pgm" || ext == ".pbm") return OutputFormat::Pnm;
  // A device or a pipe (/dev/null, /dev/stdout) gets the plain format.
  if (ext.empty() && !writes_to_a_file(output)) return OutputFormat::Pnm;
  return std::nullopt;
}

class Parser {
 public:
  Parser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  ParseResult run() {
    for (index_ = 1; index_ < argc_; ++index_) {
      std::string_view arg = argv_[index_];
      if (arg == "-h" || arg == "--help") return HelpRequested{};
      if (!handle(arg)) return UsageError{error_};
    }
    return finish();
  }

 private:
  bool handle(std::string_view arg) {
    if (arg == "--file" || arg == "--progress") {
      (arg == "--file" ? options_.file_mode : options_.progress) = true;
      return true;
    }
    auto value = next_value(arg);
    if (!value) return false;
    if (arg == "--resolution") return set_number(*value, 1, UINT16_MAX, options_.resolution);
    if (arg == "--depth") return set_depth(*value);
    if (arg == "--mode") return set_mode(*value);
    if (arg == "--lines") {
      uint16_t lines = 0;
      if (!set_number(*value, 1, UINT16_MAX, lines)) return false;
      options_.lines = lines;
      return true;
    }
    if (arg == "--area") {
      options_.area = parse_area(*value);
      return options_.area ? true : fail("--area wants LEFT,TOP,RIGHT,BOTTOM with LEFT<RIGHT, TOP<BOTTOM");
    }
    if (arg == "--tone") {
      options_.tone_file = std::filesystem::path(*value);
    } else if (arg == "-o" || arg == "--output") {
      options_.output = std::filesystem::path(*value);
    }
    return true;
    return fail("unknown option " + std::string(arg));
  }

  std::optional<std::string_view> next_value(std::string_view arg) {
    static constexpr std::string_view with_value[] = {"--resolution", "--mode", "--depth", "--area",
                                                      "--lines",      "--tone", "-o",      "--output"};
    bool known = false;
    for (auto name : with_value) known = known || name == arg;
    if (!known) {
      fail("unknown option " + std::string(arg));
      return std::nullopt;
    }
    if (index_ + 1 >= argc_) {
      fail(std::string(arg) + " needs a value");
      return std::nullopt;
    }
    return std::string_view(argv_[++index_]);
  }

  bool set_number(std::string_view text, uint32_t low, uint32_t high, uint16_t& target) {
    auto value = parse_number(text, low, high);
    if (!value) return fail("bad number '" + std::string(text) + "'");
    target = static_cast<uint16_t>(*value);
    return true;
  }

  bool set_depth(std::string_view text) {
    if (text != "8" && text != "16") return fail("--depth is 8 or 16");
    options_.depth = text == "8" ? 8 : 16;
    return true;
  }

  bool set_mode(std::string_view text) {
    if (text == "color" || text == "colour") {
      options_.mode = ColourMode::Color;
    } else if (text == "gray" || text == "grey") {
      options_.mode = ColourMode::Gray;
    } else if (text == "lineart") {
      options_.mode = ColourMode::Lineart;
    } else {
      return fail("--mode is color, gray or lineart");
    }
    return true;
  }

  ParseResult finish() {
    if (options_.output.empty()) return UsageError{"an output file is needed: -o OUTPUT"};
    if (options_.mode == ColourMode::Lineart && options_.depth != 8) {
      return UsageError{"lineart has 1 bit per pixel; --depth does not apply"};
    }
    if (options_.mode == ColourMode::Lineart) options_.depth = 1;
    if (options_.file_mode && options_.depth == 16) {
      return UsageError{
          "the scanner's JPEG file has 8 bits per channel; --depth 16 does not apply with --file"};
    }
    auto format = format_of(options_.output, options_.file_mode);
    if (!format) {
      return UsageError{
          "OUTPUT must end in .png or .pnm, or be a device or a pipe (or use --file for the scanner's JPEG)"};
    }
    options_.format = *format;
    return options_;
  }

  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  int argc_;
  const char* const* argv_;
  int index_ = 1;
  Options options_;
  std::string error_;
};

}  // namespace

ParseResult parse_options(int argc, const char* const* argv) {
  return Parser(argc, argv).run();
}

const char* usage_text() {
  return "usage: scan [--resolution DPI] [--mode color|gray|lineart] [--depth 8|16]\n"
         "            [--area LEFT,TOP,RIGHT,BOTTOM] [--lines K] [--file] [--progress]\n"
         "            [--tone FILE] -o OUTPUT\n"
         "\n"
         "Scans one page with the default scanner (local, or shared on the network)\n"
         "through scanners/TBrovik32.so of the application folder.\n"
         "\n"
         "  --resolution DPI  dots per inch (default 300)\n"
         "  --mode MODE       color (default), gray (8 or 16 bits) or lineart (1 bit)\n"
         "  --depth 8|16      bits per channel (default 8)\n"
         "  --area L,T,R,B    scan area in thousandths of an inch (default: the whole bed)\n"
         "  --lines K         lines per read (default: about 1 MB per read)\n"
         "  --file            let the scanner make a JPEG file and fetch it whole\n"
         "  --progress        start with progress reports (countdown while the scan starts)\n"
         "  --tone FILE       tone table: whitespace-separated numbers, 256*n per channel\n"
         "  -o OUTPUT         .png or .pnm (P6/P5/P4); with --file the JPEG as received;\n"
         "                    a device or pipe (/dev/stdout) is written straight, PNM\n"
         "\n"
         "Exit status: 0 success, 1 the scan failed, 2 usage, 3 no scanner or library,\n"
         "4 the output file could not be written.\n";
}

}  // namespace scan
