// Writes an image to a JPEG file row by row (libjpeg), so that a full page
// never has to sit in memory.
#pragma once

#include <cstdint>
#include <filesystem>

namespace talvik::virtual_scanner {

// Supplies row `row` as width x components 8-bit samples into `samples`;
// false stops the writing (the file is then removed).
using JpegRowSource = bool (*)(void* context, uint32_t row, uint8_t* samples);

enum class JpegResult { kOk, kCannotWrite, kStopped };

// components: 1 (gray) or 3 (RGB). A file that could not be completed is removed.
JpegResult write_jpeg(const std::filesystem::path& file, uint32_t width, uint32_t height, int components,
                      JpegRowSource source, void* context);

}  // namespace talvik::virtual_scanner
