// libFuzzer entry: decode_ico must reject or accept any input without reading outside it, and
// what it accepts must be a well-formed picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/resample.hpp"
#include "platform/ico.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tomerin::image::IcoResult result = tomerin::image::decode_ico(std::span(data, size));
    // A decoded entry must be self-consistent, or the window code would read past its buffer.
    for (const tomerin::image::IcoEntry& entry : result.entries) {
        const bool has_png = !entry.png.empty();
        const auto expected =
            static_cast<std::size_t>(entry.bitmap.width) * static_cast<std::size_t>(entry.bitmap.height) * 4;
        if (entry.width <= 0 || entry.height <= 0 || (has_png == !entry.bitmap.pixels.empty()) ||
            (!has_png && (entry.bitmap.width != entry.width || entry.bitmap.height != entry.height ||
                          entry.bitmap.pixels.size() != expected))) {
            std::abort();
        }
        // The decoded pictures also give the resampler odd sizes to chew on.
        if (!has_png) {
            const tomerin::image::Rgba small = tomerin::image::resample_lanczos3(entry.bitmap, 75, 75);
            if (small.pixels.size() != 75u * 75u * 4u) {
                std::abort();
            }
        }
    }
    if (!result.error.empty() && !result.entries.empty()) {
        std::abort();
    }
    return 0;
}
