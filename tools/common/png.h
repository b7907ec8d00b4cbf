// A PNG writer for pictures: 8-bit RGB or RGBA, each row filtered the way that suits it best
// and the whole compressed with zlib (Debian's zlib1g-dev). Only the stand-in and the tools
// write pictures; the plugin never links this.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace png {

namespace detail {

// The predictor of filter type 4: whichever of left, up and upper left is nearest to their
// gradient.
inline int paeth(int left, int up, int upLeft) {
  const int p = left + up - upLeft;
  const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
  if (pa <= pb && pa <= pc) return left;
  return pb <= pc ? up : upLeft;
}

// What a row filter predicts for byte i of `row` (with `above` the unfiltered row over it, or
// null for the first) from the bytes `channels` to its left and above it.
inline int predict(std::uint8_t filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t i,
                   int channels) {
  const bool hasLeft = i >= static_cast<std::size_t>(channels);
  const int left = hasLeft ? row[i - channels] : 0;
  const int up = above ? above[i] : 0;
  const int upLeft = above && hasLeft ? above[i - channels] : 0;
  switch (filter) {
    case 1: return left;
    case 2: return up;
    case 3: return (left + up) / 2;
    case 4: return paeth(left, up, upLeft);
    default: return 0;
  }
}

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

inline void chunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& body) {
  put32(out, static_cast<std::uint32_t>(body.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  put32(out,
        static_cast<std::uint32_t>(::crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start))));
}

}  // namespace detail

// Encodes width x height pixels of `channels` bytes each (3 = RGB, 4 = RGBA), rows top
// to bottom. Returns an empty buffer for a size it cannot encode.
inline std::vector<std::uint8_t> encode(int width, int height, int channels, const std::uint8_t* pixels) {
  std::vector<std::uint8_t> out;
  if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) || !pixels) return out;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
  if (rowBytes > 0x7FFFFFF0u / static_cast<std::size_t>(height)) return out;

  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.assign(signature, signature + 8);

  std::vector<std::uint8_t> ihdr;
  detail::put32(ihdr, static_cast<std::uint32_t>(width));
  detail::put32(ihdr, static_cast<std::uint32_t>(height));
  ihdr.push_back(8);                      // bit depth
  ihdr.push_back(channels == 4 ? 6 : 2);  // colour type: RGBA or RGB
  ihdr.push_back(0);                      // deflate
  ihdr.push_back(0);                      // adaptive filtering: a filter byte per row
  ihdr.push_back(0);                      // no interlace
  detail::chunk(out, "IHDR", ihdr);

  // Each row goes in with the filter whose output bytes are smallest in sum (as signed
  // values): a cheap way to pick what compresses best, and the one the format's authors suggest.
  std::vector<std::uint8_t> filtered;
  filtered.reserve((rowBytes + 1) * height);
  std::vector<std::uint8_t> candidate(rowBytes), best(rowBytes);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + rowBytes * y;
    const std::uint8_t* above = y > 0 ? row - rowBytes : nullptr;
    long bestCost = -1;
    std::uint8_t bestFilter = 0;
    for (std::uint8_t f = 0; f < 5; ++f) {
      long cost = 0;
      for (std::size_t i = 0; i < rowBytes; ++i) {
        const std::uint8_t v =
            static_cast<std::uint8_t>(row[i] - detail::predict(f, row, above, i, channels));
        candidate[i] = v;
        cost += v < 128 ? v : 256 - v;
      }
      if (bestCost < 0 || cost < bestCost) {
        bestCost = cost;
        bestFilter = f;
        best.swap(candidate);
      }
    }
    filtered.push_back(bestFilter);
    filtered.insert(filtered.end(), best.begin(), best.end());
  }

  uLongf packed = compressBound(static_cast<uLong>(filtered.size()));
  std::vector<std::uint8_t> z(packed);
  if (compress2(z.data(), &packed, filtered.data(), static_cast<uLong>(filtered.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    out.clear();
    return out;
  }
  z.resize(packed);
  detail::chunk(out, "IDAT", z);
  detail::chunk(out, "IEND", {});
  return out;
}

// What a PNG of this writer's kind holds (8-bit RGB or RGBA, not interlaced): its size and its
// pixels, rows from the top. Empty pixels for anything else or a broken file. For tests and
// tools that read a picture back.
struct Image {
  int width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> pixels;
};

inline Image decode(const std::vector<std::uint8_t>& file) {
  Image none, img;
  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin())) return none;
  auto get32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(file[at]) << 24 | static_cast<std::uint32_t>(file[at + 1]) << 16 |
           static_cast<std::uint32_t>(file[at + 2]) << 8 | file[at + 3];
  };
  std::vector<std::uint8_t> z;
  bool ended = false;
  for (std::size_t at = 8; at + 12 <= file.size() && !ended;) {
    const std::uint32_t length = get32(at);
    if (length > file.size() - at - 12) return none;
    const std::uint8_t* type = &file[at + 4];
    const std::uint8_t* body = &file[at + 8];
    const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0L, type, length + 4));
    if (crc != get32(at + 8 + length)) return none;
    if (std::equal(type, type + 4, "IHDR")) {
      if (length != 13 || body[8] != 8 || (body[9] != 2 && body[9] != 6) || body[12] != 0) return none;
      img.width = static_cast<int>(get32(at + 8));
      img.height = static_cast<int>(get32(at + 12));
      img.channels = body[9] == 6 ? 4 : 3;
    } else if (std::equal(type, type + 4, "IDAT")) {
      z.insert(z.end(), body, body + length);
    } else if (std::equal(type, type + 4, "IEND")) {
      ended = true;
    }
    at += 12 + length;
  }
  if (!ended || img.width <= 0 || img.height <= 0 || img.width > 1 << 15 || img.height > 1 << 15) return none;
  const std::size_t rowBytes = static_cast<std::size_t>(img.width) * img.channels;
  std::vector<std::uint8_t> raw((rowBytes + 1) * img.height);
  uLongf rawSize = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &rawSize, z.data(), static_cast<uLong>(z.size())) != Z_OK ||
      rawSize != raw.size())
    return none;
  img.pixels.resize(rowBytes * img.height);
  for (int y = 0; y < img.height; ++y) {
    const std::uint8_t filter = raw[(rowBytes + 1) * y];
    const std::uint8_t* in = &raw[(rowBytes + 1) * y + 1];
    std::uint8_t* row = &img.pixels[rowBytes * y];
    const std::uint8_t* above = y > 0 ? row - rowBytes : nullptr;
    if (filter > 4) return none;
    for (std::size_t i = 0; i < rowBytes; ++i) {
      row[i] = static_cast<std::uint8_t>(in[i] + detail::predict(filter, row, above, i, img.channels));
    }
  }
  return img;
}

// Writes the picture to path; false when it cannot be encoded or written.
inline bool write(const char* path, int width, int height, int channels, const std::uint8_t* pixels) {
  const std::vector<std::uint8_t> bytes = encode(width, height, channels, pixels);
  if (bytes.empty()) return false;
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace png
