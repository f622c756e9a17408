// Windows .ico files decoded into their pictures, without a display.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/image.hpp"

namespace tomerin::image {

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
