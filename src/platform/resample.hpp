// Lanczos-3 resampling of a decoded picture, without a display.
#pragma once

#include "platform/image.hpp"

namespace tomerin::image {

// Lanczos-3 resampling to exactly width x height (aspect ratio not kept), separable,
// in linear-light-free sRGB values as an ordinary image tool does, alpha-weighted.
// An empty size or a pixel buffer that does not match its size gives an empty Rgba (width 0).
Rgba resample_lanczos3(const Rgba& source, int width, int height);

}  // namespace tomerin::image
