// Pictures as plain pixel buffers, so that resampling (resample.hpp) and icon
// decoding (ico.hpp) are tested without a display. The window code hands them to Tk
// photo images.
#pragma once

#include <cstdint>
#include <vector>

namespace tomerin::image {

// 8-bit RGBA, rows top to bottom, no padding: pixels.size() == width * height * 4.
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

}  // namespace tomerin::image
