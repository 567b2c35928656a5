/*
 * Reads and writes RIFF AVI files that hold one 8-bit palette video stream. parse keeps the whole
 * file inside the Animation and walks it with nested for_each_chunk calls. The top-level hdrl list
 * gives the main header (the frame interval) and the first stream format (size, compression and
 * palette). The movi list gives each frame chunk as an offset and size into the kept bytes.
 * frame() decodes one such span on each call, plain or RLE8, and then maps the indices through the
 * palette. write works the other way: every chunk size is patched by an open_chunk/finish pair,
 * and these pairs must close innermost first, with an idx1 index at the end.
 */
#include "sharing_utility/avi.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>

namespace talvik::orvella::avi {

namespace {

// Every chunk starts with a four-byte tag and a four-byte little-endian data size.
constexpr size_t kChunkHeader = 8;
// Size of the avih main header: write emits fourteen 32-bit fields (56 bytes), and read_header
// refuses anything shorter.
constexpr size_t kMainHeaderSize = 56;
constexpr size_t kBitmapHeaderSize = 40;
constexpr size_t kRgbQuadSize = 4;
// The largest count that the count byte of an encoded run can hold, so longer runs are split: 300
// equal pixels become runs of 255 and 45.
constexpr size_t kMaxRun = 255;

// Little-endian read, and the caller must keep at + 3 inside b. The top byte is widened to
// unsigned before the shift by 24, so it cannot reach the sign bit of int.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Compares the four bytes at at, which every caller has already checked lie inside b.
bool tag_is(const std::vector<uint8_t>& b, size_t at, std::string_view tag) {
  return std::memcmp(b.data() + at, tag.data(), 4) == 0;
}

// Chunk data of odd size is followed by one pad byte: 5 gives 6, and 6 stays 6.
size_t padded(size_t size) {
  return size + (size & 1);
}

// Calls visit(tag offset, data offset, data size) for each chunk in [begin, end).
template <typename Visit>
bool for_each_chunk(const std::vector<uint8_t>& b, size_t begin, size_t end, Visit visit) {
  size_t at = begin;
  // The walk stops once fewer than eight bytes remain, so a short tail is ignored rather than
  // rejected.
  while (at + kChunkHeader <= end) {
    const size_t size = u32(b, at + 4);
    // Written as a subtraction so that a huge size cannot overflow, and at + 8 <= end keeps it
    // from underflowing. With at 12 and end 100, a size of 81 fails, because only 80 bytes follow
    // the header.
    if (size > end - at - kChunkHeader) return false;
    if (!visit(at, at + kChunkHeader, size)) return false;
    at += kChunkHeader + padded(size);
  }
  return true;
}

// Palette indices of one frame, top row first.
std::optional<std::vector<uint8_t>> decode_plain(std::span<const uint8_t> data, uint32_t width,
                                                 uint32_t height) {
  // Each stored row is padded to a multiple of four bytes: width 10 gives stride 12.
  const size_t stride = (static_cast<size_t>(width) + 3) & ~size_t{3};
  if (data.size() < stride * height) return std::nullopt;
  std::vector<uint8_t> indices(static_cast<size_t>(width) * height);
  for (uint32_t row = 0; row < height; ++row) {
    const uint8_t* source = data.data() + stride * (height - 1 - row);  // bottom-up rows
    std::memcpy(indices.data() + static_cast<size_t>(row) * width, source, width);
  }
  return indices;
}

std::optional<std::vector<uint8_t>> decode_rle8(std::span<const uint8_t> data, uint32_t width,
                                                uint32_t height) {
  // Zero-filled, so any pixel the stream skips or never reaches keeps palette index 0.
  std::vector<uint8_t> indices(static_cast<size_t>(width) * height, 0);
  size_t x = 0;
  size_t y = 0;  // counted from the bottom row
  // A pixel outside the frame is dropped but still advances x, so a damaged run cannot write past
  // indices.
  auto put = [&](uint8_t value) {
    if (x < width && y < height) indices[(height - 1 - y) * width + x] = value;
    ++x;
  };
  size_t at = 0;
  while (at + 1 < data.size()) {
    const uint8_t count = data[at];
    const uint8_t value = data[at + 1];
    at += 2;
    if (count > 0) {
      for (int i = 0; i < count; ++i) put(value);
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return indices;
    } else if (value == 2) {
      // Escape 0,2 is a delta, where the next two bytes move right and up; fewer than two
      // remaining bytes count as damage.
      if (at + 1 >= data.size()) return std::nullopt;
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {
      // Absolute mode: value literal indices follow (3 to 255 of them), padded to an even count,
      // so 3 literals take 4 bytes.
      if (data.size() - at < padded(value)) return std::nullopt;
      for (size_t i = 0; i < value; ++i) put(data[at + i]);
      at += padded(value);
    }
  }
  return indices;  // a frame without end-of-bitmap ends with its data
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_u16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_tag(std::vector<uint8_t>& out, std::string_view tag) {
  out.insert(out.end(), tag.begin(), tag.end());
}

// Starts a chunk or list; finish() writes its size and the pad byte.
size_t open_chunk(std::vector<uint8_t>& out, std::string_view tag) {
  put_tag(out, tag);
  put_u32(out, 0);
  return out.size();
}

// The size counts every byte written since data_start, including nested chunks and their pad
// bytes, but not this chunk's own pad. An outer chunk must therefore be finished after every chunk
// inside it.
void finish(std::vector<uint8_t>& out, size_t data_start) {
  const uint32_t size = static_cast<uint32_t>(out.size() - data_start);
  for (int i = 0; i < 4; ++i) out[data_start - 4 + i] = static_cast<uint8_t>(size >> (8 * i));
  if (size & 1) out.push_back(0);
}

// Does the reverse of decode_plain, writing rows bottom-up into zero-padded stride rows; indices
// must hold width * height bytes.
std::vector<uint8_t> plain_rows(std::span<const uint8_t> indices, uint32_t width, uint32_t height) {
  const size_t stride = (static_cast<size_t>(width) + 3) & ~size_t{3};
  std::vector<uint8_t> out(stride * height, 0);
  for (uint32_t row = 0; row < height; ++row) {
    std::memcpy(out.data() + stride * (height - 1 - row), indices.data() + static_cast<size_t>(row) * width,
                width);
  }
  return out;
}

}  // namespace

std::optional<Animation> Animation::open(const std::filesystem::path& path) {
  std::error_code error;
  // The size is checked before any allocation, so a file larger than kMaxFileBytes is refused
  // without being read.
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    return std::nullopt;
  }
  return parse(std::move(bytes));
}

std::optional<Animation> Animation::parse(std::vector<uint8_t> file) {
  Animation a;
  // The bytes move into the result and every later offset indexes into them, so frame() needs no
  // file.
  a.file_ = std::move(file);
  const auto& b = a.file_;
  if (b.size() < 12 || !tag_is(b, 0, "RIFF") || !tag_is(b, 8, "AVI ")) return std::nullopt;
  // The walk ends at the RIFF size or at the end of the file, whichever comes first. A 1000-byte
  // file that declares 2000 stops at 1000, and bytes after a shorter RIFF chunk are ignored.
  const size_t end = static_cast<size_t>(std::min<uint64_t>(b.size(), uint64_t{u32(b, 4)} + kChunkHeader));
  bool have_main = false;
  auto visit_stream = [&](size_t tag, size_t data, size_t size) {
    // Only the first strf is read: if it fails, parse fails, and any later strf is skipped.
    if (tag_is(b, tag, "strf") && !a.have_format_) return a.read_format(data, size);
    return true;
  };
  auto visit_header = [&](size_t tag, size_t data, size_t size) {
    if (tag_is(b, tag, "avih")) {
      have_main = true;
      return a.read_header(data, size);
    }
    if (tag_is(b, tag, "LIST") && size >= 4 && tag_is(b, data, "strl")) {
      return for_each_chunk(b, data + 4, data + size, visit_stream);
    }
    return true;
  };
  auto visit_movie = [&](size_t tag, size_t data, size_t size) {
    // "00db" uncompressed or "00dc" compressed frames of stream 0.
    if ((tag_is(b, tag, "00db") || tag_is(b, tag, "00dc")) && a.frames_.size() < kMaxFrames) {
      // Only the span is kept here, and decoding waits for frame(). Frame chunks past kMaxFrames
      // are dropped without failing the parse.
      a.frames_.push_back({data, size});
    }
    return true;
  };
  auto visit_top = [&](size_t tag, size_t data, size_t size) {
    // Top-level chunks that are not lists, idx1 among them, are skipped, so frames come from
    // walking movi and not from the index.
    if (!tag_is(b, tag, "LIST") || size < 4) return true;
    if (tag_is(b, data, "hdrl")) return for_each_chunk(b, data + 4, data + size, visit_header);
    if (tag_is(b, data, "movi")) return for_each_chunk(b, data + 4, data + size, visit_movie);
    return true;
  };
  if (!for_each_chunk(b, 12, end, visit_top)) return std::nullopt;
  if (!have_main || !a.have_format_ || a.frames_.empty()) return std::nullopt;
  return a;
}

bool Animation::read_header(size_t offset, size_t size) {
  if (size < kMainHeaderSize) return false;
  // The first field of the main header is the frame interval in microseconds; the other fields are
  // not used.
  interval_us_ = u32(file_, offset);
  return true;
}

bool Animation::read_format(size_t offset, size_t size) {
  if (size < kBitmapHeaderSize) return false;
  // These bitmap header fields are signed, and a negative height (top-down rows) is refused below,
  // just as zero is.
  const int32_t width = static_cast<int32_t>(u32(file_, offset + 4));
  const int32_t height = static_cast<int32_t>(u32(file_, offset + 8));
  const uint16_t bits = u16(file_, offset + 14);
  compression_ = u32(file_, offset + 16);
  uint32_t colours = u32(file_, offset + 32);
  if (width <= 0 || height <= 0 || static_cast<uint32_t>(width) > kMaxSide ||
      static_cast<uint32_t>(height) > kMaxSide || bits != 8) {
    return false;
  }
  if (compression_ != kCompressionNone && compression_ != kCompressionRle8) return false;
  // A colour count of 0, or one above 256, means a full palette of 256 entries.
  if (colours == 0 || colours > 256) colours = 256;
  const size_t header = u32(file_, offset);
  if (header < kBitmapHeaderSize || header > size) return false;
  // Only as many entries as the chunk still holds are read: size 100 with a 40-byte header gives
  // 15, and the other entries stay 0.
  colours = static_cast<uint32_t>(std::min<size_t>(colours, (size - header) / kRgbQuadSize));
  for (uint32_t i = 0; i < colours; ++i) {
    const size_t at = offset + header + i * kRgbQuadSize;  // blue, green, red, reserved
    palette_[i] = (file_[at + 2] << 16) | (file_[at + 1] << 8) | file_[at];
  }
  width_ = static_cast<uint32_t>(width);
  height_ = static_cast<uint32_t>(height);
  have_format_ = true;
  return true;
}

std::optional<Image> Animation::frame(size_t index) const {
  if (index >= frames_.size()) return std::nullopt;
  const std::span<const uint8_t> data(file_.data() + frames_[index].offset, frames_[index].size);
  // read_format accepts only these two compressions, so anything that is not RLE8 is plain.
  const auto indices = compression_ == kCompressionRle8 ? decode_rle8(data, width_, height_)
                                                        : decode_plain(data, width_, height_);
  if (!indices) return std::nullopt;
  Image image{width_, height_, {}};
  image.pixels.reserve(indices->size());
  // Alpha is forced to opaque, and any index past the filled palette entries maps to black.
  for (uint8_t i : *indices) image.pixels.push_back(0xFF000000u | palette_[i]);
  return image;
}

// Writes only encoded runs, never absolute mode, with rows bottom-up. A row 5 5 5 7 that is not
// the last becomes 3,5 1,7 0,0; the last row ends with 0,1 instead, and height 0 gives no bytes.
std::vector<uint8_t> encode_rle8(std::span<const uint8_t> indices, uint32_t width, uint32_t height) {
  std::vector<uint8_t> out;
  for (uint32_t row = 0; row < height; ++row) {
    const uint8_t* line = indices.data() + static_cast<size_t>(height - 1 - row) * width;  // bottom-up
    size_t x = 0;
    while (x < width) {
      size_t run = 1;
      while (x + run < width && run < kMaxRun && line[x + run] == line[x]) ++run;
      out.push_back(static_cast<uint8_t>(run));
      out.push_back(line[x]);
      x += run;
    }
    out.push_back(0);
    out.push_back(row + 1 == height ? 1 : 0);  // end of line, or end of bitmap
  }
  return out;
}

std::vector<uint8_t> write(const Frames& frames, uint32_t compression) {
  const bool rle = compression == kCompressionRle8;
  std::vector<std::vector<uint8_t>> encoded;
  size_t largest = 0;
  for (const auto& frame : frames.frames) {
    encoded.push_back(rle ? encode_rle8(frame, frames.width, frames.height)
                          : plain_rows(frame, frames.width, frames.height));
    largest = std::max(largest, encoded.back().size());
  }
  const uint32_t count = static_cast<uint32_t>(encoded.size());
  std::vector<uint8_t> out;
  const size_t riff = open_chunk(out, "RIFF");
  put_tag(out, "AVI ");
  const size_t hdrl = open_chunk(out, "LIST");
  put_tag(out, "hdrl");
  const size_t avih = open_chunk(out, "avih");
  // Main header fields in order: frame interval, maximum bytes per second, padding granularity,
  // flags, total frames, initial frames, streams, suggested buffer, width, height and four
  // reserved fields.
  for (uint32_t v : {frames.interval_us, 0u, 0u, 0x10u /* has index */, count, 0u, 1u,
                     static_cast<uint32_t>(largest), frames.width, frames.height, 0u, 0u, 0u, 0u}) {
    put_u32(out, v);
  }
  finish(out, avih);
  const size_t strl = open_chunk(out, "LIST");
  put_tag(out, "strl");
  const size_t strh = open_chunk(out, "strh");
  put_tag(out, "vids");
  put_u32(out, rle ? 1u : 0u);  // handler
  // Flags, priority with language, initial frames, scale, rate, start, length, buffer size,
  // quality (-1 for the default) and sample size. Rate over scale is the frame rate, so 1000000 /
  // 100000 gives 10 frames per second.
  for (uint32_t v : {0u, 0u, 0u, frames.interval_us, 1000000u, 0u, count, static_cast<uint32_t>(largest),
                     0xFFFFFFFFu, 0u}) {
    put_u32(out, v);
  }
  for (uint16_t v : {uint16_t{0}, uint16_t{0}, static_cast<uint16_t>(frames.width),
                     static_cast<uint16_t>(frames.height)}) {
    put_u16(out, v);
  }
  finish(out, strh);
  const size_t strf = open_chunk(out, "strf");
  // Same layout that read_format reads: size 40, width, height, one plane, 8 bits, then
  // compression, image size, two resolutions, 256 colours used and colours important.
  for (uint32_t v : {static_cast<uint32_t>(kBitmapHeaderSize), frames.width, frames.height}) put_u32(out, v);
  put_u16(out, 1);
  put_u16(out, 8);
  for (uint32_t v : {compression, static_cast<uint32_t>(largest), 0u, 0u, 256u, 0u}) put_u32(out, v);
  // All 256 entries are written, so strf holds 40 + 1024 = 1064 bytes.
  for (uint32_t colour : frames.palette) put_u32(out, colour & 0xFFFFFF);  // B, G, R, 0 in memory
  finish(out, strf);
  finish(out, strl);
  finish(out, hdrl);
  const size_t movi = open_chunk(out, "LIST");
  put_tag(out, "movi");
  std::vector<uint32_t> offsets;
  for (const auto& frame : encoded) {
    // Equals out.size() - movi, the distance from the movi tag, so the first frame gets 4 and each
    // following frame 8 plus the padded size of the one before.
    offsets.push_back(static_cast<uint32_t>(out.size() - (movi - 4) - 4));
    const size_t chunk = open_chunk(out, rle ? "00dc" : "00db");
    out.insert(out.end(), frame.begin(), frame.end());
    finish(out, chunk);
  }
  finish(out, movi);
  const size_t idx1 = open_chunk(out, "idx1");
  for (size_t i = 0; i < encoded.size(); ++i) {
    put_tag(out, rle ? "00dc" : "00db");
    put_u32(out, 0x10);  // key frame
    put_u32(out, offsets[i]);
    put_u32(out, static_cast<uint32_t>(encoded[i].size()));
  }
  finish(out, idx1);
  finish(out, riff);
  return out;
}

}  // namespace talvik::orvella::avi
