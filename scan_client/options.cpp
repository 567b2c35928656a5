/*
 * Turns the command line into a Command (scan, list or set default) with its Options, or into a
 * usage error or a help request, and answers the questions about output names that the scan needs
 * later. Parser walks argv once, and each argument goes through handle, which may take the
 * following argument as its value through next_value. finish then checks the options against each
 * other and derives the source, depth, page numbering and format. page_file later expands the page
 * number that scan_page_number accepted, and output_problem tells whether the output's place can
 * be written.
 */
#include "options.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "image_file.h"

namespace talvik::scan {
namespace {

// A day: --wait=SECONDS beyond that is surely a mistake.
constexpr uint32_t kMaxWaitSeconds = 86400;

// Parses a whole decimal number in [low, high]; nothing else may follow it.
std::optional<uint32_t> parse_number(std::string_view text, uint32_t low, uint32_t high) {
  uint32_t value = 0;
  // from_chars takes no sign or leading space, so "-5" or " 5" fails, and a value beyond uint32_t
  // fails before the range check; e.g. "300" in [1, 65535] gives 300, while "300dpi" stops at 'd'
  // and is refused.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// The text is split at each comma and each piece must be a number 0 to 65535; e.g.
// "0,0,8500,11700" gives left 0, top 0, right 8500, bottom 11700, while "1,2,3", "1,,3,4" (an
// empty piece) and "1,2,3,4,5" (the fifth edge is refused before it is stored) give nothing.
std::optional<Area> parse_area(std::string_view text) {
  std::vector<uint16_t> edges;
  while (true) {
    size_t comma = text.find(',');
    auto edge = parse_number(text.substr(0, comma), 0, UINT16_MAX);
    if (!edge || edges.size() == 4) return std::nullopt;
    edges.push_back(static_cast<uint16_t>(*edge));
    // The last piece has no comma after it; a trailing comma leaves an empty piece, which fails to
    // parse.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Right must exceed left and bottom exceed top, so an accepted area is never empty.
  if (edges.size() != 4 || edges[0] >= edges[2] || edges[1] >= edges[3]) return std::nullopt;
  return Area{edges[0], edges[1], edges[2], edges[3]};
}

std::optional<OutputFormat> format_of(const std::filesystem::path& output, bool file_mode) {
  if (file_mode) return OutputFormat::Jpeg;  // the scanner's file is written as it came
  // The extension is compared in lower case, so "scan.PNG" is PNG.
  std::string ext = output.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".png") return OutputFormat::Png;
  if (ext == ".pnm" || ext == ".ppm" || ext == ".pgm" || ext == ".pbm") return OutputFormat::Pnm;
  if (ext == ".tif" || ext == ".tiff") return OutputFormat::Tiff;
  if (ext == ".pdf") return OutputFormat::Pdf;
  // A device or a pipe (/dev/null, /dev/stdout) gets the plain format.
  if (ext.empty() && !writes_to_a_file(output)) return OutputFormat::Pnm;
  // An unknown extension on a regular file, or no extension at all: check_document turns this into
  // the usage message about OUTPUT.
  return std::nullopt;
}

// The page number in a file name: "%d" or "%0Nd" (N 1 to 9), "%%" for a
// percent sign. Counts the numbers; false for any other use of '%'.
bool scan_page_number(std::string_view name, int& numbers) {
  // e.g. "page-%03d.png" counts one number; "100%%-%d.png" counts one, the "%%" skipped; "a%s.png"
  // and a name ending in a lone '%' give false.
  numbers = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') continue;
    if (++i >= name.size()) return false;
    if (name[i] == '%') continue;
    // For "%0N" both the '0' and the digit N are stepped over, so i lands where the 'd' must be.
    if (name[i] == '0' && i + 2 < name.size() && name[i + 1] >= '1' && name[i + 1] <= '9') i += 2;
    if (name[i] != 'd') return false;
    ++numbers;
  }
  return true;
}

// Holds one parse: index_ is the argv position shared by run and next_value, options_ and command_
// collect the result, source_ keeps an explicit --source apart from the default, and error_ holds
// the text of the latest failure.
class Parser {
 public:
  Parser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  ParseResult run() {
    // argv[0] is the program's name and is skipped.
    for (index_ = 1; index_ < argc_; ++index_) {
      std::string_view arg = argv_[index_];
      // Help ends the parse at once, even when later arguments are wrong.
      if (arg == "-h" || arg == "--help") return HelpRequested{};
      // --name=value is --name value.
      std::optional<std::string_view> inline_value;
      // Only long options split at '=', so "-o=x" stays whole and is unknown; the value is
      // everything after the first '=', so "--tone=a=b" names the file "a=b".
      if (arg.starts_with("--") && arg.find('=') != std::string_view::npos) {
        inline_value = arg.substr(arg.find('=') + 1);
        arg = arg.substr(0, arg.find('='));
      }
      // The first failing argument ends the parse with its message.
      if (!handle(arg, inline_value)) return UsageError{error_};
    }
    // Only after every argument is read are the options checked together.
    return finish();
  }

 private:
  bool handle(std::string_view arg, std::optional<std::string_view> inline_value) {
    // --wait comes first because its value is optional and never taken from the next argument:
    // bare --wait gives 0 (no limit), while --wait=0 is refused by the lower bound of 1.
    if (arg == "--wait") {
      if (!inline_value) {
        options_.wait = 0;
        return true;
      }
      uint32_t seconds = 0;
      if (!set_number(arg, *inline_value, 1, kMaxWaitSeconds, seconds)) return false;
      options_.wait = seconds;
      return true;
    }
    // These flags take no value, so "--batch=1" is refused rather than ignored.
    static constexpr std::string_view flags[] = {"--file", "--progress", "--quiet",
                                                 "-q",     "--list",     "--batch"};
    for (auto flag : flags) {
      if (arg != flag) continue;
      if (inline_value) return fail(std::string(arg) + " takes no value");
      if (arg == "--batch") options_.batch = true;
      if (arg == "--file") options_.file_mode = true;
      if (arg == "--progress") options_.progress = true;
      if (arg == "--quiet" || arg == "-q") options_.quiet = true;
      // Whichever of --list and --set-default comes last decides the action.
      if (arg == "--list") command_.action = Action::List;
      return true;
    }
    // A value joined with '=' is used as it is; otherwise next_value checks the name and consumes
    // the next argument whatever it looks like, so "-o --batch" makes "--batch" the output name.
    auto value = inline_value ? inline_value : next_value(arg);
    if (!value) return false;
    // Reached with an inline value for a name next_value never checked, e.g. "--colour=x".
    if (!known(arg)) return fail("unknown option " + std::string(arg));
    // Numbers are checked before the empty-value test below, so an empty number gets the range
    // message.
    if (arg == "--resolution") return set_number(arg, *value, 1, UINT16_MAX, options_.resolution);
    if (arg == "--depth") return set_depth(*value);
    if (arg == "--mode") return set_mode(*value);
    if (arg == "--source") return set_source(*value);
    if (arg == "--lines") {
      uint16_t lines = 0;
      if (!set_number(arg, *value, 1, UINT16_MAX, lines)) return false;
      options_.lines = lines;
      return true;
    }
    if (arg == "--area") {
      options_.area = parse_area(*value);
      return options_.area ? true
                           : fail("--area wants LEFT,TOP,RIGHT,BOTTOM in thousandths of an inch, each 0 to " +
                                  std::to_string(UINT16_MAX) + ", with LEFT<RIGHT and TOP<BOTTOM, not '" +
                                  std::string(*value) + "'");
    }
    // Options that take free text still refuse an empty one, e.g. "--device=" or -o "".
    if (value->empty()) return fail(std::string(arg) + " needs a value");
    if (arg == "--tone") {
      options_.tone_file = std::filesystem::path(*value);
    } else if (arg == "-o" || arg == "--output") {
      options_.output = std::filesystem::path(*value);
    } else if (arg == "--device") {
      options_.device = std::string(*value);
    } else if (arg == "--set-default") {
      command_.action = Action::SetDefault;
      command_.set_default = std::string(*value);
    }
    return true;
  }

  // A name outside this list and outside the value-less flags is an unknown option.
  static bool known(std::string_view arg) {
    static constexpr std::string_view with_value[] = {"--resolution", "--mode",        "--depth", "--area",
                                                      "--lines",      "--tone",        "-o",      "--output",
                                                      "--device",     "--set-default", "--source"};
    for (auto name : with_value)
      if (name == arg) return true;
    return false;
  }

  std::optional<std::string_view> next_value(std::string_view arg) {
    if (!known(arg)) {
      fail("unknown option " + std::string(arg));
      return std::nullopt;
    }
    // The option is the last argument, so nothing is left to be its value.
    if (index_ + 1 >= argc_) {
      fail(std::string(arg) + " needs a value");
      return std::nullopt;
    }
    // index_ moves past the value, so run's loop resumes after it.
    return std::string_view(argv_[++index_]);
  }

  // T is the target field's type; callers pass bounds that fit it (UINT16_MAX for the uint16_t
  // fields), so the cast never cuts a value.
  template <typename T>
  bool set_number(std::string_view option, std::string_view text, uint32_t low, uint32_t high, T& target) {
    auto value = parse_number(text, low, high);
    if (!value) {
      return fail(std::string(option) + " wants a whole number from " + std::to_string(low) + " to " +
                  std::to_string(high) + ", not '" + std::string(text) + "'");
    }
    target = static_cast<T>(*value);
    return true;
  }

  bool set_depth(std::string_view text) {
    if (text != "8" && text != "16") return fail("--depth is 8 or 16, not '" + std::string(text) + "'");
    options_.depth = text == "8" ? 8 : 16;
    return true;
  }

  bool set_mode(std::string_view text) {
    // Both spellings are taken.
    if (text == "color" || text == "colour") {
      options_.mode = ColourMode::Color;
    } else if (text == "gray" || text == "grey") {
      options_.mode = ColourMode::Gray;
    } else if (text == "lineart") {
      options_.mode = ColourMode::Lineart;
    } else {
      return fail("--mode is color, gray or lineart, not '" + std::string(text) + "'");
    }
    return true;
  }

  bool set_source(std::string_view text) {
    if (text == "flatbed") {
      source_ = Source::Flatbed;
    } else if (text == "feeder" || text == "adf" || text == "ADF") {
      source_ = Source::Feeder;
    } else if (text == "transparency" || text == "tma" || text == "TMA") {
      source_ = Source::Transparency;
    } else {
      return fail("--source is flatbed, feeder (adf) or transparency (tma), not '" + std::string(text) + "'");
    }
    return true;
  }

  // Source, pages and the output's format; empty when they fit together.
  std::string check_document() {
    // An explicit source other than the feeder cannot go with --batch; without --source, a batch
    // uses the feeder.
    if (options_.batch && source_ && *source_ != Source::Feeder)
      return "--batch scans from the document feeder; --source feeder or none";
    // source_ is empty unless --source was given, which tells an explicit flatbed from the
    // default.
    options_.source = options_.batch ? Source::Feeder : source_.value_or(Source::Flatbed);
    int numbers = 0;
    // The number may appear in the file name only, once at most: "/tmp/p-%d.png" is numbered,
    // while "/tmp/%d/p.png" and "p-%d-%d.png" are refused.
    if (!scan_page_number(options_.output.filename().string(), numbers) || numbers > 1 ||
        options_.output.parent_path().string().find('%') != std::string::npos) {
      return "the page number in OUTPUT is one %d or %0Nd (N 1 to 9) in the file name; %% is a percent sign";
    }
    options_.numbered = numbers == 1;
    // With --file the format is JPEG whatever the extension says.
    auto format = format_of(options_.output, options_.file_mode);
    if (!format) {
      return "OUTPUT must end in .png, .pnm, .tiff or .pdf, or be a device or a pipe (or use --file for the "
             "scanner's JPEG)";
    }
    options_.format = *format;
    if (!format_available(*format)) {
      return std::string(*format == OutputFormat::Tiff ? "TIFF (libtiff)" : "PDF (cairo)") +
             " output is not available in this build; write .png or .pnm";
    }
    // A JPEG holds one image, so a batch with --file needs one numbered file per page.
    if (options_.batch && !options_.numbered && options_.file_mode)
      return "with --file every page is a JPEG file of its own: number the files (-o page-%03d.jpg)";
    // PNG and PNM hold one page, so in a batch they need a page number; TIFF and PDF take every
    // page in one file.
    if (options_.batch && !options_.numbered && !holds_pages(*format)) {
      return "a batch has many pages: write .tiff or .pdf, or number the files (-o page-%03d.png)";
    }
    return {};
  }

  ParseResult finish() {
    // --list and --set-default need no output; the other options are carried along unchecked.
    if (command_.action != Action::Scan) {
      if (!options_.output.empty())
        return UsageError{"--list and --set-default scan nothing; -o does not apply"};
      command_.options = options_;
      return command_;
    }
    if (options_.output.empty()) return UsageError{"an output file is needed: -o OUTPUT"};
    // Only a depth other than the default 8 is refused with lineart, so "--mode lineart --depth 8"
    // passes.
    if (options_.mode == ColourMode::Lineart && options_.depth != 8) {
      return UsageError{"lineart has 1 bit per pixel; --depth does not apply"};
    }
    // Set after the check above, so the check sees the user's depth and everything later sees 1.
    if (options_.mode == ColourMode::Lineart) options_.depth = 1;
    // Runs after the lineart step has made the depth 1, so lineart with --file passes here.
    if (options_.file_mode && options_.depth == 16) {
      return UsageError{
          "the scanner's JPEG file has 8 bits per channel; --depth 16 does not apply with --file"};
    }
    // check_document fills in source, numbered and format, so those fields are derived only on
    // this path.
    if (std::string problem = check_document(); !problem.empty()) return UsageError{problem};
    command_.options = options_;
    return command_;
  }

  // Returns false so callers can write "return fail(...)"; only the latest text is kept.
  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  int argc_;
  const char* const* argv_;
  // run sets it to 1 again before the loop.
  int index_ = 1;
  Options options_;
  std::optional<Source> source_;  // as given
  Command command_;
  std::string error_;
};

}  // namespace

// Each test is compiled in only when the build leaves out libtiff or cairo; PNG, PNM and JPEG are
// always available.
bool format_available(OutputFormat format) {
#ifndef TALVIK_SCAN_TIFF
  if (format == OutputFormat::Tiff) return false;
#endif
#ifndef TALVIK_SCAN_PDF
  if (format == OutputFormat::Pdf) return false;
#endif
  (void)format;
  return true;
}

bool holds_pages(OutputFormat format) {
  return format == OutputFormat::Tiff || format == OutputFormat::Pdf;
}

// e.g. output "scans/page-%03d.png" and page 7 give "scans/page-007.png"; page 1234 gives
// "page-1234.png", since the width pads but never cuts; "%d" adds no padding, and "%%" becomes one
// '%'.
std::filesystem::path page_file(const Options& options, uint32_t page) {
  if (!options.numbered) return options.output;
  const std::string name = options.output.filename().string();
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      out += name[i];
      continue;
    }
    // Indexing past the '%' without bounds checks rests on scan_page_number having accepted this
    // same name in check_document.
    ++i;  // the name was checked: "%%", "%d" or "%0Nd"
    if (name[i] == '%') {
      out += '%';
      continue;
    }
    size_t width = 0;
    // The digit after '0' is the width: "%05d" pads to 5 digits.
    if (name[i] == '0') width = static_cast<size_t>(name[i + 1] - '0'), i += 2;
    std::string number = std::to_string(page);
    if (number.size() < width) number.insert(0, width - number.size(), '0');
    out += number;
  }
  // With no folder in OUTPUT, parent_path is empty and the result is the bare name.
  return options.output.parent_path() / out;
}

ParseResult parse_options(int argc, const char* const* argv) {
  // The Parser lives only for this call; the values it keeps are copied into strings and paths.
  return Parser(argc, argv).run();
}

const char* usage_text() {
  return "usage: scan [options] -o OUTPUT     scan one page\n"
         "       scan --batch [options] -o OUTPUT\n"
         "                                     scan the document feeder until it is empty\n"
         "       scan --list                   list the shared scanners on the LAN\n"
         "       scan --set-default NAME       make NAME this PC's default scanner\n"
         "       scan --help | --version\n"
         "\n"
         "Scans with the default scanner (local, or shared on the network) through\n"
         "scanners/TBrovik32.so of the application folder.\n"
         "\n"
         "  --resolution DPI  dots per inch, 1 to the scanner's optical resolution (default 300)\n"
         "  --mode MODE       color (default), gray (8 or 16 bits) or lineart (1 bit)\n"
         "  --depth 8|16      bits per channel (default 8)\n"
         "  --area L,T,R,B    scan area in thousandths of an inch, within the scanner's bed\n"
         "                    (default: the whole bed)\n"
         "  --source SOURCE   flatbed (default), feeder (adf: the document feeder) or\n"
         "                    transparency (tma: the transparency adapter)\n"
         "  --batch           scan page after page from the document feeder until it is\n"
         "                    empty (--source feeder); OUTPUT is .tiff or .pdf, or a name\n"
         "                    with a page number\n"
         "  --lines K         lines per read, 1 to 65535 (default: about 1 MB per read)\n"
         "  --file            let the scanner make a JPEG file and fetch it whole\n"
         "  --progress        start with progress reports (countdown while the scan starts)\n"
         "  --quiet, -q       no progress display\n"
         "  --tone FILE       tone table: whitespace-separated numbers, 256*n per channel\n"
         "  --device NAME     scan with the scanner of computer NAME this once\n"
         "                    (the PC's default stays as it is)\n"
         "  --wait[=SECONDS]  when another PC holds the scanner, wait until it is free\n"
         "                    (without SECONDS: as long as it takes)\n"
         "  -o OUTPUT         the format goes by the extension: .png, .pnm (P6/P5/P4),\n"
         "                    .tiff (every page in one file), .pdf (every page in one\n"
         "                    file, 8 bits per channel); with --file the scanner's JPEG;\n"
         "                    a device or pipe (/dev/stdout) is written straight, PNM.\n"
         "                    A page number in the name (page-%03d.png: %d or %0Nd)\n"
         "                    writes one file per page. Every file records the resolution.\n"
         "\n"
         "With no default scanner set and exactly one shared scanner on the LAN, scan\n"
         "uses that one. Progress shows on a terminal as a bar, otherwise as lines.\n"
         "Nothing is written to OUTPUT unless every page was scanned.\n"
         "\n"
         "Exit status:\n"
         "   0  success\n"
         "   1  the scan failed\n"
         "   2  usage: an option is wrong, or does not fit the scanner (or this build:\n"
         "      TIFF and PDF need libtiff and cairo when scan is built)\n"
         "   3  no scanner found, or the client library is missing\n"
         "   4  the output file cannot be written\n"
         "   5  wrong password: set [ShareScanner] RemotePassword in Orvella.ini\n"
         "   6  the scanner is in use by another PC (see --wait)\n"
         "   7  the default (or --device) scanner did not answer\n"
         "   8  no default scanner set, and more than one found (see --device, --set-default)\n"
         "   9  another program on this PC holds the client library (close Orvella)\n"
         "  10  no network, and no scanner of this PC's own\n"
         "  11  the scanner ended the scan before its first line: the document feeder is\n"
         "      empty (with --batch: empty before the first page)\n"
         " 130  interrupted\n";
}

// A folder is refused outright; an existing non-regular file such as a device or pipe must itself
// be writable, checked with access(2) and described by the system's error text.
std::string output_problem(const std::filesystem::path& output) {
  std::error_code error;
  // The error_code form does not throw: a missing output gives a status that is neither a folder
  // nor existing, so it falls through to the folder check.
  const auto status = std::filesystem::status(output, error);
  if (std::filesystem::is_directory(status)) return "it is a folder";
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return ::access(output.c_str(), W_OK) == 0 ? std::string() : std::strerror(errno);
  }
  // The image is made beside the output and renamed to it: the folder must
  // take new files.
  std::filesystem::path folder = output.parent_path();
  if (folder.empty()) folder = ".";
  // e.g. output "scans/a.png" without a "scans" folder gives "there is no folder scans".
  if (!std::filesystem::is_directory(folder, error)) return "there is no folder " + folder.string();
  // Both write and search permission on the folder are needed to create and rename an entry in it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "the folder " + folder.string() + ": " + std::strerror(errno);
  return {};
}

}  // namespace talvik::scan
