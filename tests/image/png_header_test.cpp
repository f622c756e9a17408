// The size a PNG announces, read before any decoder trusts it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/png_header.hpp"

namespace tomerin::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The signature and a first chunk of `length` and `type` holding width and height,
// then the rest of an IHDR chunk (depth, colour type, methods) and its CRC, unchecked.
Bytes png_start(std::uint32_t width, std::uint32_t height, std::uint32_t length = 13, const char* type = "IHDR") {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    put_u32(out, length);
    out.insert(out.end(), type, type + 4);
    put_u32(out, width);
    put_u32(out, height);
    out.insert(out.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return out;
}

TEST(PngHeader, ReadsTheAnnouncedSizeOfOurPicture) {
    std::ifstream file(std::string(TOMERIN_RESOURCE_DIR) + "/icono.png", std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const PngHeader header = read_png_header(bytes);
    EXPECT_EQ(header.error, "");
    EXPECT_EQ(header.width, 256u);
    EXPECT_EQ(header.height, 256u);
}

TEST(PngHeader, AnySizeIsReadAndOnlyASoundHeaderAccepted) {
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes cut = png_start(16, 16);
    cut.resize(20);
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint32_t width;
        std::uint32_t height;
        std::string error;
    } cases[] = {
        {"16000 x 16000", png_start(16000, 16000), 16000, 16000, ""},
        {"1 x 70000", png_start(1, 70000), 1, 70000, ""},
        {"largest", png_start(0x7fffffff, 0x7fffffff), 0x7fffffff, 0x7fffffff, ""},
        {"GIF", gif, 0, 0, "it is not in PNG format"},
        {"empty", {}, 0, 0, "it is not in PNG format"},
        {"cut in the size", cut, 0, 0, "truncated PNG header"},
        {"first chunk not IHDR", png_start(16, 16, 13, "IDAT"), 0, 0, "PNG without an IHDR header"},
        {"IHDR of another length", png_start(16, 16, 12), 0, 0, "PNG without an IHDR header"},
        {"no width", png_start(0, 16), 0, 0, "PNG picture of 0x16 pixels, an impossible size"},
        {"beyond 31 bits", png_start(16, 0x80000000), 0, 0, "PNG picture of 16x2147483648 pixels, an impossible size"},
    };
    for (const Case& c : cases) {
        const PngHeader header = read_png_header(c.bytes);
        EXPECT_EQ(header.error, c.error) << c.what;
        EXPECT_EQ(header.width, c.width) << c.what;
        EXPECT_EQ(header.height, c.height) << c.what;
    }
}

}  // namespace
}  // namespace tomerin::image
