// The size a PNG file announces in its header, read before anything decodes it: a
// decoder allocates width x height pixels from these two numbers alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tomerin::image {

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string error;  // empty for a PNG signature followed by a sound IHDR chunk
};

PngHeader read_png_header(std::span<const std::uint8_t> bytes);

// "16000x16000"
std::string size_text(std::uint64_t width, std::uint64_t height);

}  // namespace tomerin::image
