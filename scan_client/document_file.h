// Files of many pages: TIFF through libtiff, PDF through cairo's PDF surface.
// Each is optional in the build (format_available() in options.h says which
// this build has); pages are written as their lines arrive (TIFF) or drawn
// whole at the page's end (PDF). The writers live in scan-documents.so beside
// the program, loaded only when a scan writes such a file: libtiff and cairo
// (with fonts and X libraries) would otherwise cost every scan's start.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "image_file.h"

namespace talvik::scan {

class DocumentWriter {
 public:
  virtual ~DocumentWriter() = default;
  // A writer for the lines of the next page; its finish() ends the page.
  // Null with error() set when the page cannot be begun.
  virtual std::unique_ptr<ImageWriter> begin_page(const ImageFormat& image) = 0;
  // Completes and closes the file.
  virtual bool finish() = 0;
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// TIFF: every page in its scanner format (1, 8 or 16 bits; gray or RGB),
// Deflate-compressed, with XResolution, YResolution and ResolutionUnit inch.
// PDF: every page an image at 8 bits per channel (16-bit samples scaled)
// drawn pixel for pixel on a page of pixels / dpi inches.
// Null with `error` set when the file cannot be created or the format is not
// in this build.
std::unique_ptr<DocumentWriter> open_document_writer(OutputFormat format, const std::filesystem::path& path,
                                                     std::string& error);

}  // namespace talvik::scan
