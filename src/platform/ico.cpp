#include "platform/ico.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/png_header.hpp"

namespace tomerin::image {

namespace {

// Pictures in an icon are at most 256 pixels a side; anything far beyond is a damaged file,
// and the limit keeps the pixel buffer of a hostile file small.
constexpr std::int64_t MAX_BITMAP_SIDE = 1024;
// A whole icon holds some 100,000 pixels. Entries may point at the same bytes, or PNG
// entries announce large pictures in few bytes: without a limit for all entries
// together, a small file would make Tk hold gigabytes.
constexpr std::uint64_t MAX_ICON_PIXELS = 4 * 1024 * 1024;

constexpr std::size_t DIRECTORY_HEADER_SIZE = 6;
constexpr std::size_t DIRECTORY_ENTRY_SIZE = 16;
constexpr std::size_t BITMAP_HEADER_SIZE = 40;
constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t BI_RGB = 0;

std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::int32_t read_i32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::int32_t>(read_u32(b, at));
}

// Bytes of one bitmap row, padded to a whole number of 32-bit words.
std::uint64_t row_stride(std::uint64_t width, std::uint64_t bits_per_pixel) {
    return (width * bits_per_pixel + 31) / 32 * 4;
}

bool starts_with_png_signature(std::span<const std::uint8_t> data) {
    return data.size() >= PNG_SIGNATURE.size() &&
           std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), data.begin());
}

// Returns an empty string on success, else what is wrong with the entry.
std::string decode_png_entry(std::span<const std::uint8_t> data, IcoEntry& entry) {
    const PngHeader header = read_png_header(data);
    if (!header.error.empty()) {
        return header.error;
    }
    if (header.width > MAX_BITMAP_SIDE || header.height > MAX_BITMAP_SIDE) {
        return "PNG picture of " + size_text(header.width, header.height) +
               " pixels is not a usable icon size";
    }
    entry.width = static_cast<int>(header.width);
    entry.height = static_cast<int>(header.height);
    entry.png.assign(data.begin(), data.end());
    return {};
}

std::string decode_bitmap_entry(std::span<const std::uint8_t> data, IcoEntry& entry) {
    if (data.size() < BITMAP_HEADER_SIZE) {
        return "truncated bitmap header";
    }
    const std::uint32_t header_size = read_u32(data, 0);
    if (header_size < BITMAP_HEADER_SIZE) {
        return "unknown picture format (neither PNG nor BMP)";
    }
    if (header_size > data.size()) {
        return "truncated bitmap header";
    }
    const std::int64_t width = read_i32(data, 4);
    const std::int64_t doubled_height = read_i32(data, 8);
    const std::uint16_t bits = read_u16(data, 14);
    const std::uint32_t compression = read_u32(data, 16);
    const std::uint32_t colours_used = read_u32(data, 32);

    // The stored height covers the colour rows and the transparency mask rows below them.
    const std::int64_t height = doubled_height / 2;
    if (width <= 0 || height <= 0 || width > MAX_BITMAP_SIDE || height > MAX_BITMAP_SIDE) {
        return "bitmap of " + std::to_string(width) + "x" + std::to_string(height) +
               " pixels is not a usable icon size";
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
        return "unsupported bit depth " + std::to_string(bits);
    }
    if (compression != BI_RGB) {
        return "compressed bitmaps are not supported";
    }

    std::uint64_t palette_size = 0;
    if (bits <= 8) {
        const std::uint64_t most = std::uint64_t{1} << bits;
        if (colours_used > most) {
            return "palette of " + std::to_string(colours_used) + " colours for " + std::to_string(bits) +
                   "-bit pixels";
        }
        palette_size = colours_used == 0 ? most : colours_used;
    }

    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    const std::uint64_t palette_offset = header_size;
    const std::uint64_t colour_offset = palette_offset + palette_size * 4;
    const std::uint64_t colour_stride = row_stride(w, bits);
    const std::uint64_t mask_offset = colour_offset + colour_stride * h;
    const std::uint64_t mask_stride = row_stride(w, 1);
    const std::uint64_t end = mask_offset + mask_stride * h;
    if (colour_offset > data.size()) {
        return "truncated palette";
    }
    if (end > data.size()) {
        return "truncated bitmap";
    }

    std::vector<std::uint8_t> pixels(w * h * 4);
    bool any_alpha = false;
    for (std::uint64_t row = 0; row < h; ++row) {
        // Rows are stored bottom-up.
        const std::uint64_t source_row = colour_offset + (h - 1 - row) * colour_stride;
        for (std::uint64_t x = 0; x < w; ++x) {
            std::uint8_t* out = &pixels[(row * w + x) * 4];
            if (bits <= 8) {
                const std::uint64_t bit_position = x * bits;
                const std::uint8_t byte = data[source_row + bit_position / 8];
                const unsigned shift = 8 - bits - static_cast<unsigned>(bit_position % 8);
                const unsigned index = (byte >> shift) & ((1u << bits) - 1);
                if (index >= palette_size) {
                    return "colour index " + std::to_string(index) + " outside the palette of " +
                           std::to_string(palette_size);
                }
                const std::size_t colour = palette_offset + index * 4;
                out[0] = data[colour + 2];
                out[1] = data[colour + 1];
                out[2] = data[colour];
                out[3] = 255;
            } else {
                const std::size_t at = source_row + x * (bits / 8);
                out[0] = data[at + 2];
                out[1] = data[at + 1];
                out[2] = data[at];
                out[3] = bits == 32 ? data[at + 3] : 255;
                any_alpha = any_alpha || (bits == 32 && out[3] != 0);
            }
        }
    }

    // A 32-bit bitmap whose alpha bytes are all zero comes from a writer that relied on the mask.
    if (!any_alpha) {
        for (std::uint64_t row = 0; row < h; ++row) {
            const std::uint64_t source_row = mask_offset + (h - 1 - row) * mask_stride;
            for (std::uint64_t x = 0; x < w; ++x) {
                const bool transparent = (data[source_row + x / 8] >> (7 - x % 8)) & 1;
                pixels[(row * w + x) * 4 + 3] = transparent ? 0 : 255;
            }
        }
    }

    entry.width = static_cast<int>(width);
    entry.height = static_cast<int>(height);
    entry.bitmap = Rgba{entry.width, entry.height, std::move(pixels)};
    return {};
}

}  // namespace

IcoResult decode_ico(std::span<const std::uint8_t> bytes) {
    IcoResult result;
    constexpr std::uint16_t ICON_TYPE = 1;
    if (bytes.size() < DIRECTORY_HEADER_SIZE || read_u16(bytes, 0) != 0 || read_u16(bytes, 2) != ICON_TYPE) {
        result.error = "not an icon file";
        return result;
    }
    const std::uint16_t count = read_u16(bytes, 4);
    if (count == 0) {
        result.error = "icon file holds no pictures";
        return result;
    }
    if (DIRECTORY_HEADER_SIZE + std::size_t{count} * DIRECTORY_ENTRY_SIZE > bytes.size()) {
        result.error = "truncated icon directory (" + std::to_string(count) + " entries announced)";
        return result;
    }

    std::uint64_t bytes_in_entries = 0;
    std::uint64_t pixels_in_entries = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record = DIRECTORY_HEADER_SIZE + i * DIRECTORY_ENTRY_SIZE;
        const std::uint64_t size = read_u32(bytes, record + 8);
        const std::uint64_t offset = read_u32(bytes, record + 12);
        const std::string where = "entry " + std::to_string(i + 1) + ": ";
        if (offset > bytes.size() || size > bytes.size() - offset) {
            result.entries.clear();
            result.error = where + "picture lies outside the file (offset " + std::to_string(offset) +
                           ", " + std::to_string(size) + " bytes, file of " + std::to_string(bytes.size()) +
                           " bytes)";
            return result;
        }
        // Sound entries never share bytes, so together they fit in the file.
        bytes_in_entries += size;
        if (bytes_in_entries > bytes.size()) {
            result.entries.clear();
            result.error = where + "the pictures overlap: together they are larger than the file";
            return result;
        }
        const std::span<const std::uint8_t> data = bytes.subspan(offset, size);
        IcoEntry entry;
        std::string problem = starts_with_png_signature(data) ? decode_png_entry(data, entry)
                                                              : decode_bitmap_entry(data, entry);
        pixels_in_entries += static_cast<std::uint64_t>(entry.width) * static_cast<std::uint64_t>(entry.height);
        if (problem.empty() && pixels_in_entries > MAX_ICON_PIXELS) {
            problem = "the pictures hold more than " + std::to_string(MAX_ICON_PIXELS) +
                      " pixels in all, far more than an icon needs";
        }
        if (!problem.empty()) {
            result.entries.clear();
            result.error = where + problem;
            return result;
        }
        result.entries.push_back(std::move(entry));
    }
    return result;
}

}  // namespace tomerin::image
