// Pictures as plain pixel buffers, so that resampling and icon decoding are tested
// without a display. The window code hands them to Tk photo images.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tomerin::image {

// 8-bit RGBA, rows top to bottom, no padding: pixels.size() == width * height * 4.
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Lanczos-3 resampling to exactly width x height (aspect ratio not kept), separable,
// in linear-light-free sRGB values as an ordinary image tool does, alpha-weighted.
// An empty size or a pixel buffer that does not match its size gives an empty Rgba (width 0).
Rgba resample_lanczos3(const Rgba& source, int width, int height);

// One picture of a Windows .ico file.
struct IcoEntry {
    int width = 0;
    int height = 0;
    // Set for a PNG-compressed entry: its bytes, for a PNG reader to decode.
    std::vector<std::uint8_t> png;
    // Set for a BMP entry (1, 4, 8, 24 or 32 bits, AND mask applied): decoded pixels.
    Rgba bitmap;
};

struct IcoResult {
    std::vector<IcoEntry> entries;
    std::string error;  // empty on success; else why the file is not a usable icon
};

// Every length and offset is checked against the buffer; a damaged entry makes the
// whole file fail with a message, never a read outside `bytes`.
IcoResult decode_ico(std::span<const std::uint8_t> bytes);

}  // namespace tomerin::image
