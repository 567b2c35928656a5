// Whole documents: the scan program empties the virtual scanner's document
// feeder of SCANHOST through the server (--batch) into one PDF or TIFF, or one
// file per page. Every page must be the sheet a single scan gives, in order,
// with the resolution recorded; Debian's poppler-utils and libtiff-tools read
// the files back as a user's tools would.
#include <gtest/gtest.h>

#include <regex>

#include "scan_fixture.h"

namespace scan_test {
namespace {

constexpr int kSheets = 3;
#if defined(TALVIK_SCAN_TIFF) && defined(TALVIK_SCAN_PDF)
constexpr bool kDocumentsBuilt = true;
#else
constexpr bool kDocumentsBuilt = false;
#endif

class BatchScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_built()) GTEST_SKIP() << "the sharing server (app/Hallbeck) is not built yet";
    lan_ = std::make_unique<lan::SimulatedLan>();
    host_ = &lan_->add_pc("SCANHOST");
    desk_ = &lan_->add_pc("DESK1");
    make_desk(*desk_, "SCANHOST");
    server_ = start_scanner_host(*host_);
  }

  // Puts `sheets` sheets into the feeder of SCANHOST's scanner.
  void load_feeder(int sheets) {
    set_scanner_setting(*host_, "Feeder", "Sheets", std::to_string(sheets));
    set_scanner_setting(*host_, "Feeder", "Taken", "0");
  }

  ScanResult scan(std::vector<std::string> args, const std::string& output) {
    args.insert(args.end(), {"-o", (desk_->dir() / output).string()});
    return run_scan(*desk_, args);
  }

  // A tool's standard output (and error) on the desk.
  std::string tool(const std::vector<std::string>& argv) {
    std::string out;
    EXPECT_EQ(desk_->run(argv, &out, 30s), 0) << argv[0] << ": " << out;
    return out;
  }

  // The pages of a PDF: the page count and every image's size, depth and ppi
  // from poppler-utils, the images themselves as pdfimages extracts them.
  std::vector<Image> pdf_pages(const std::string& file, const ScanSpec& wanted, const Image& like) {
    const std::string path = (desk_->dir() / file).string();
    std::smatch m;
    const std::string info = tool({"pdfinfo", path});
    EXPECT_TRUE(std::regex_search(info, m, std::regex("Pages: +([0-9]+)"))) << info;
    const int pages = m.empty() ? -1 : std::stoi(m[1]);
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi
    const std::string list = tool({"pdfimages", "-list", path});
    const std::regex row(
        " *([0-9]+) +[0-9]+ +image +([0-9]+) +([0-9]+) +[a-z]+ +[0-9]+ +([0-9]+) .* ([0-9]+) +([0-9]+) "
        "+[0-9.]+[KMB]");
    int rows = 0;
    for (auto it = std::sregex_iterator(list.begin(), list.end(), row); it != std::sregex_iterator(); ++it) {
      const auto& r = *it;
      ++rows;
      EXPECT_EQ(std::stoi(r[1]), rows) << list;
      EXPECT_EQ(std::stoul(r[2]), like.width) << list;
      EXPECT_EQ(std::stoul(r[3]), like.height) << list;
      EXPECT_EQ(std::stoi(r[4]), like.bits) << list;
      EXPECT_EQ(std::stoul(r[5]), wanted.resolution) << "x-ppi\n" << list;
      EXPECT_EQ(std::stoul(r[6]), wanted.resolution) << "y-ppi\n" << list;
    }
    EXPECT_EQ(rows, pages) << list;
    tool({"pdfimages", "-png", path, (desk_->dir() / "extracted").string()});
    std::vector<Image> images;
    for (int k = 0; k < pages; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "extracted-%03d.png", k);
      auto image = read_png(desk_->dir() / name);
      EXPECT_TRUE(image) << name;
      if (image) images.push_back(std::move(*image));
      fs::remove(desk_->dir() / name);
    }
    return images;
  }

  // The pages of a TIFF through libtiff; tiffinfo must show each page's resolution.
  std::vector<Image> tiff_pages(const std::string& file, const ScanSpec& wanted) {
    const std::string info = tool({"tiffinfo", (desk_->dir() / file).string()});
    const std::string resolution = "Resolution: " + std::to_string(wanted.resolution) + ", " +
                                   std::to_string(wanted.resolution) + " pixels/inch";
    size_t shown = 0;
    for (size_t at = info.find(resolution); at != std::string::npos; at = info.find(resolution, at + 1))
      ++shown;
    auto pages = read_tiff_pages(desk_->dir() / file);
    EXPECT_EQ(shown, pages.size()) << info;
    return pages;
  }

  // One file per page: exactly `count` of them, each with its pHYs.
  std::vector<Image> numbered_pages(const std::string& pattern, const ScanSpec& wanted) {
    std::vector<Image> pages;
    for (int k = 1;; ++k) {
      char name[64];
      std::snprintf(name, sizeof name, pattern.c_str(), k);
      auto image = read_png(desk_->dir() / name);
      if (!image) break;
      EXPECT_EQ(image->density_x, static_cast<uint32_t>(wanted.resolution / 0.0254 + 0.5)) << name;
      pages.push_back(std::move(*image));
    }
    return pages;
  }

  std::unique_ptr<lan::SimulatedLan> lan_;
  lan::Pc* host_ = nullptr;
  lan::Pc* desk_ = nullptr;
  std::optional<lan::Process> server_;
};

struct DocumentCase {
  const char* name;
  ScanSpec wanted;
  std::string output;  // the format by its extension
  bool batch = true;
};

std::vector<std::string> args_for(const DocumentCase& c) {
  std::vector<std::string> args = spec_args(c.wanted);
  args.push_back("-q");
  if (c.batch) args.push_back("--batch");
  return args;
}

TEST_F(BatchScan, FeederPagesInEveryFormatAreTheSheetsInOrder) {
  if (!kDocumentsBuilt) GTEST_SKIP() << "this build has no TIFF or no PDF output";
  const ScanSpec colour{.resolution = 50, .bottom = 4000};
  // What a single scan of each sheet gives: the reference for the batches.
  std::vector<Image> singles;
  for (int k = 1; k <= kSheets; ++k) {
    load_feeder(kSheets);
    set_scanner_setting(*host_, "Feeder", "Taken", std::to_string(k - 1));
    ScanResult single = scan({"--source", "feeder", "--resolution", "50", "--area", "0,0,8500,4000"},
                             "single-" + std::to_string(k) + ".png");
    ASSERT_EQ(single.status, lan::exited(0)) << single.errors;
    auto image = read_png(desk_->dir() / ("single-" + std::to_string(k) + ".png"));
    ASSERT_TRUE(image);
    ScanSpec sheet = colour;
    sheet.sheet = k;
    ASSERT_EQ(compare(*image, expected_image(sheet)), "") << "sheet " << k;
    singles.push_back(std::move(*image));
  }
  EXPECT_NE(compare(singles[0], singles[1]), "") << "the sheets look alike";

  const DocumentCase cases[] = {
      {"pdf", colour, "doc.pdf"},
      {"tiff", colour, "doc.tiff"},
      {"numbered_png", colour, "page-%03d.png"},
      {"tiff_gray16", {.mode = Mode::gray, .bits = 16, .resolution = 40, .bottom = 3000}, "gray16.tif"},
      {"tiff_lineart",
       {.mode = Mode::lineart, .resolution = 60, .right = 4000, .bottom = 3000},
       "lineart.tiff"},
      {"pdf_gray", {.mode = Mode::gray, .resolution = 40, .bottom = 3000}, "gray.pdf"},
      {"pdf_lineart",
       {.mode = Mode::lineart, .resolution = 60, .right = 4000, .bottom = 3000},
       "lineart.pdf"},
      {"single_page_pdf", colour, "flatbed.pdf", false},
      {"single_page_tiff", colour, "flatbed.tiff", false},
  };
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    load_feeder(kSheets);
    ScanResult result = scan(args_for(c), c.output);
    ASSERT_EQ(result.status, lan::exited(0)) << result.errors;
    // The feeder running empty is the batch's end, not a failure to report.
    EXPECT_EQ(result.errors.find("failed"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find(c.batch ? "3 pages of" : "x"), std::string::npos) << result.errors;
    const Image like = expected_image(c.wanted);
    std::vector<Image> pages;
    if (c.output.ends_with(".pdf")) {
      pages = pdf_pages(c.output, c.wanted, like);
    } else if (c.output.ends_with(".png")) {
      pages = numbered_pages(c.output, c.wanted);
    } else {
      pages = tiff_pages(c.output, c.wanted);
    }
    ASSERT_EQ(pages.size(), c.batch ? size_t{kSheets} : size_t{1});
    for (size_t k = 0; k < pages.size(); ++k) {
      ScanSpec sheet = c.wanted;
      sheet.sheet = c.batch ? static_cast<uint32_t>(k + 1) : 0;  // a single page comes from the glass
      EXPECT_EQ(compare(pages[k], expected_image(sheet)), "") << "page " << k + 1;
      if (c.batch && c.wanted.resolution == colour.resolution && c.wanted.mode == Mode::color) {
        EXPECT_EQ(compare(pages[k], singles[k]), "") << "page " << k + 1;
      }
    }
    EXPECT_TRUE(files_containing(desk_->dir(), ".part").empty());
  }
}

// An empty feeder ends a batch before its first page: the documented status
// and nothing written, whatever the output.
TEST_F(BatchScan, EmptyFeederWritesNothing) {
  load_feeder(0);
  for (const std::string output : {"empty.pdf", "empty.tiff", "empty-%d.png"}) {
    SCOPED_TRACE(output);
    if (!output.ends_with(".png") && !kDocumentsBuilt) continue;
    ScanResult result = scan({"--batch", "--resolution", "50"}, output);
    EXPECT_EQ(result.status, lan::exited(11)) << result.errors;
    EXPECT_NE(result.errors.find("the document feeder is empty: no page was scanned"), std::string::npos)
        << result.errors;
    EXPECT_TRUE(files_containing(desk_->dir(), "empty").empty());
  }
  // A scanner without a feeder is told before anything starts.
  server_->kill();
  server_.reset();
  set_scanner_setting(*host_, "Device0", "Feeder", "0");
  server_ = start_scanner_host(*host_);
  ScanResult result = scan({"--source", "feeder", "--resolution", "50"}, "empty.png");
  EXPECT_EQ(result.status, lan::exited(2)) << result.errors;
  EXPECT_NE(result.errors.find("VirtualFlatbed 1200 has no document feeder"), std::string::npos)
      << result.errors;
  EXPECT_TRUE(files_containing(desk_->dir(), "empty").empty());
}

}  // namespace
}  // namespace scan_test
