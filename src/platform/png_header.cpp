#include "platform/png_header.hpp"

#include <algorithm>
#include <array>

namespace tomerin::image {

namespace {

constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::array<std::uint8_t, 4> HEADER_CHUNK_TYPE = {'I', 'H', 'D', 'R'};
constexpr std::uint32_t HEADER_CHUNK_LENGTH = 13;
// The signature, then the first chunk's length and type, then its width and height.
constexpr std::size_t LENGTH_AT = 8;
constexpr std::size_t TYPE_AT = 12;
constexpr std::size_t WIDTH_AT = 16;
constexpr std::size_t HEIGHT_AT = 20;
constexpr std::size_t SIZE_END = 24;
// PNG sizes are 31-bit numbers.
constexpr std::uint32_t LARGEST_SIDE = 0x7fffffff;

std::uint32_t read_u32_big_endian(std::span<const std::uint8_t> b, std::size_t at) {
    return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
           (static_cast<std::uint32_t>(b[at + 2]) << 8) | static_cast<std::uint32_t>(b[at + 3]);
}

}  // namespace

PngHeader read_png_header(std::span<const std::uint8_t> bytes) {
    PngHeader header;
    if (bytes.size() < PNG_SIGNATURE.size() ||
        !std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), bytes.begin())) {
        header.error = "it is not in PNG format";
        return header;
    }
    if (bytes.size() < SIZE_END) {
        header.error = "truncated PNG header";
        return header;
    }
    if (read_u32_big_endian(bytes, LENGTH_AT) != HEADER_CHUNK_LENGTH ||
        !std::equal(HEADER_CHUNK_TYPE.begin(), HEADER_CHUNK_TYPE.end(), bytes.begin() + TYPE_AT)) {
        header.error = "PNG without an IHDR header";
        return header;
    }
    const std::uint32_t width = read_u32_big_endian(bytes, WIDTH_AT);
    const std::uint32_t height = read_u32_big_endian(bytes, HEIGHT_AT);
    if (width == 0 || height == 0 || width > LARGEST_SIDE || height > LARGEST_SIDE) {
        header.error = "PNG picture of " + size_text(width, height) + " pixels, an impossible size";
        return header;
    }
    header.width = width;
    header.height = height;
    return header;
}

std::string size_text(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace tomerin::image
