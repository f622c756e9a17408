#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ico_fixtures.hpp"
#include "magick.hpp"
#include "platform/ico.hpp"

namespace tomerin::image {
namespace {

using fixtures::Bitmap;
using fixtures::Bytes;
using fixtures::bitmap_bytes;
using fixtures::ico_file;
using fixtures::sample_bitmap;

// What the fixture's pixel (x, y) means as 0xAARRGGBB, read from its description top-down.
std::uint32_t meant_pixel(const Bitmap& b, int x, int y, bool alpha_channel_used) {
    const std::uint32_t stored = b.pixels[static_cast<std::size_t>(y * b.width + x)];
    const std::uint32_t colour = b.bits <= 8 ? b.palette[stored] : (stored & 0xffffff);
    if (alpha_channel_used) {
        return (stored & 0xff000000) | colour;
    }
    const bool masked = !b.mask.empty() && b.mask[static_cast<std::size_t>(y * b.width + x)];
    return (masked ? 0u : 0xff000000u) | colour;
}

std::uint32_t decoded_pixel(const Rgba& image, int x, int y) {
    const std::uint8_t* p = &image.pixels[static_cast<std::size_t>((y * image.width + x) * 4)];
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

void expect_bitmap(const IcoEntry& entry, const Bitmap& b, bool alpha_channel_used) {
    ASSERT_TRUE(entry.png.empty());
    ASSERT_EQ(entry.width, b.width);
    ASSERT_EQ(entry.height, b.height);
    ASSERT_EQ(entry.bitmap.width, b.width);
    ASSERT_EQ(entry.bitmap.height, b.height);
    ASSERT_EQ(entry.bitmap.pixels.size(), static_cast<std::size_t>(b.width * b.height * 4));
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            EXPECT_EQ(decoded_pixel(entry.bitmap, x, y), meant_pixel(b, x, y, alpha_channel_used))
                << b.bits << " bits, pixel " << x << "," << y;
        }
    }
}

class BitmapDepth : public ::testing::TestWithParam<int> {};

TEST_P(BitmapDepth, DecodesColoursRowOrderAndMask) {
    const Bitmap b = sample_bitmap(GetParam());
    const IcoResult result = decode_ico(ico_file({bitmap_bytes(b)}));
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.entries.size(), 1u);
    // The opaque 32-bit sample has an alpha channel, so its mask does not count.
    expect_bitmap(result.entries[0], b, GetParam() == 32);
}

INSTANTIATE_TEST_SUITE_P(Ico, BitmapDepth, ::testing::Values(1, 4, 8, 24, 32),
                         [](const ::testing::TestParamInfo<int>& param_info) { return std::to_string(param_info.param) + "bits"; });

TEST(Ico, WidePaletteRowsAreReadAcrossByteBoundaries) {
    // 37 pixels: several bytes per row at 1 and 4 bits, with a partial last byte and row padding.
    for (int bits : {1, 4, 8}) {
        Bitmap b;
        b.width = 37;
        b.height = 3;
        b.bits = bits;
        const std::uint32_t colours = 1u << bits;
        for (std::uint32_t i = 0; i < colours; ++i) {
            b.palette.push_back(0x010203 * (i + 1));
        }
        for (int i = 0; i < b.width * b.height; ++i) {
            b.pixels.push_back(static_cast<std::uint32_t>(i * 7 + i / 5) % colours);
            b.mask.push_back(i % 3 == 0);
        }
        const IcoResult result = decode_ico(ico_file({bitmap_bytes(b)}));
        ASSERT_EQ(result.error, "") << bits << " bits";
        expect_bitmap(result.entries[0], b, false);
    }
}

TEST(Ico, ThirtyTwoBitsWithoutAlphaUseTheMask) {
    Bitmap b = sample_bitmap(32);
    for (std::uint32_t& p : b.pixels) {
        p &= 0xffffff;
    }
    const IcoResult result = decode_ico(ico_file({bitmap_bytes(b)}));
    ASSERT_EQ(result.error, "");
    expect_bitmap(result.entries[0], b, false);
    EXPECT_EQ(decoded_pixel(result.entries[0].bitmap, 0, 0) >> 24, 0u);
    EXPECT_EQ(decoded_pixel(result.entries[0].bitmap, 1, 0) >> 24, 255u);
}

TEST(Ico, ThirtyTwoBitsKeepTheirTranslucency) {
    Bitmap b = sample_bitmap(32);
    b.pixels = {0x00ffffff, 0x80ff0000, 0xff00ff00, 0x4000ff00, 0x10000000, 0xff0000ff};
    const IcoResult result = decode_ico(ico_file({bitmap_bytes(b)}));
    ASSERT_EQ(result.error, "");
    expect_bitmap(result.entries[0], b, true);
}

TEST(Ico, PngEntryIsHandedOverWithItsSize) {
    const IcoResult result = decode_ico(ico_file({fixtures::TINY_PNG}));
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(result.entries[0].png, fixtures::TINY_PNG);
    EXPECT_EQ(result.entries[0].width, 2);
    EXPECT_EQ(result.entries[0].height, 1);
    EXPECT_TRUE(result.entries[0].bitmap.pixels.empty());
}

TEST(Ico, EntriesComeInDirectoryOrder) {
    const IcoResult result =
        decode_ico(ico_file({bitmap_bytes(sample_bitmap(4)), fixtures::TINY_PNG, bitmap_bytes(sample_bitmap(24))}));
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.entries.size(), 3u);
    expect_bitmap(result.entries[0], sample_bitmap(4), false);
    EXPECT_EQ(result.entries[1].png, fixtures::TINY_PNG);
    expect_bitmap(result.entries[2], sample_bitmap(24), false);
}

struct Damage {
    std::string name;
    Bytes file;
    std::string error;
};

void PrintTo(const Damage& d, std::ostream* out) { *out << d.name; }

Bytes with_u32(Bytes file, std::size_t at, std::uint32_t value) {
    fixtures::set_u32(file, at, value);
    return file;
}

Bytes with_u16(Bytes file, std::size_t at, std::uint16_t value) {
    file[at] = static_cast<std::uint8_t>(value);
    file[at + 1] = static_cast<std::uint8_t>(value >> 8);
    return file;
}

// The file cut to `size` bytes, its only entry's length shortened to match.
Bytes cut_to(Bytes file, std::size_t size) {
    file.resize(size);
    return with_u32(file, 6 + 8, static_cast<std::uint32_t>(size - 22));
}

// `count` directory entries that all point at the one copy of `picture`.
Bytes entries_sharing_bytes(const Bytes& picture, std::uint16_t count) {
    Bytes out;
    fixtures::put_u16(out, 0);
    fixtures::put_u16(out, 1);
    fixtures::put_u16(out, count);
    for (std::uint16_t i = 0; i < count; ++i) {
        out.insert(out.end(), {0, 0, 0, 0});
        fixtures::put_u16(out, 1);
        fixtures::put_u16(out, 32);
        fixtures::put_u32(out, static_cast<std::uint32_t>(picture.size()));
        fixtures::put_u32(out, static_cast<std::uint32_t>(6 + 16 * count));
    }
    out.insert(out.end(), picture.begin(), picture.end());
    return out;
}

// The tiny PNG announcing a side x side picture: a decoder would allocate for that.
Bytes png_announcing(std::uint32_t side) {
    Bytes png = fixtures::TINY_PNG;
    for (std::size_t at : {16u, 20u}) {
        for (int i = 0; i < 4; ++i) png[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(side >> (24 - 8 * i));
    }
    return png;
}

std::vector<Damage> damaged_files() {
    // Offsets: directory entry at 6 (length at 14, offset at 18); entry data from 22, whose
    // bitmap header holds width at 26, height at 30, bit depth at 36, compression at 38 and
    // colours used at 54.
    const Bytes bitmap32 = ico_file({bitmap_bytes(sample_bitmap(32))});
    const Bytes bitmap4 = ico_file({bitmap_bytes(sample_bitmap(4))});
    const Bytes bitmap8 = ico_file({bitmap_bytes(sample_bitmap(8))});
    const Bytes png = ico_file({fixtures::TINY_PNG});
    const Bytes two = ico_file({bitmap_bytes(sample_bitmap(1)), bitmap_bytes(sample_bitmap(24))});
    const std::size_t mask_size = 2 * 4;

    Bitmap out_of_palette = sample_bitmap(4);
    out_of_palette.colours_used = 13;
    out_of_palette.palette.resize(13);

    Bytes png_without_header = fixtures::TINY_PNG;
    png_without_header[12] = 'X';

    return {
        {"empty", {}, "not an icon file"},
        {"short_header", {0, 0, 1, 0, 1}, "not an icon file"},
        {"cursor", with_u16(bitmap32, 2, 2), "not an icon file"},
        {"bad_reserved_word", with_u16(bitmap32, 0, 1), "not an icon file"},
        {"no_entries", with_u16(bitmap32, 4, 0), "icon file holds no pictures"},
        {"more_entries_than_directory", with_u16(bitmap32, 4, 400), "truncated icon directory"},
        {"offset_past_end", with_u32(bitmap32, 18, static_cast<std::uint32_t>(bitmap32.size() + 1)),
         "entry 1: picture lies outside the file"},
        {"length_past_end", with_u32(bitmap32, 14, static_cast<std::uint32_t>(bitmap32.size())),
         "entry 1: picture lies outside the file"},
        {"offset_plus_length_wraps", with_u32(with_u32(bitmap32, 18, 0xffffff00u), 14, 0x200u),
         "entry 1: picture lies outside the file"},
        {"second_entry_past_end", with_u32(two, 6 + 16 + 12, 0xfffffff0u), "entry 2: picture lies outside the file"},
        {"truncated_bitmap_header", cut_to(bitmap32, 22 + 30), "entry 1: truncated bitmap header"},
        {"header_size_past_entry", with_u32(bitmap32, 22, 0xffffffffu), "entry 1: truncated bitmap header"},
        {"old_core_header", with_u32(bitmap32, 22, 12), "entry 1: unknown picture format"},
        {"missing_mask", cut_to(bitmap32, bitmap32.size() - mask_size), "entry 1: truncated bitmap"},
        {"truncated_pixels", cut_to(bitmap32, bitmap32.size() - mask_size - 5), "entry 1: truncated bitmap"},
        {"truncated_palette", cut_to(bitmap8, 22 + 40 + 100), "entry 1: truncated palette"},
        {"huge_width", with_u32(bitmap32, 26, 0x7fffffffu), "entry 1: bitmap of 2147483647x2 pixels"},
        {"huge_height", with_u32(bitmap32, 30, 0x7ffffffeu), "entry 1: bitmap of 3x1073741823 pixels"},
        {"wide_beyond_icons", with_u32(bitmap32, 26, 5000), "not a usable icon size"},
        {"negative_width", with_u32(bitmap32, 26, 0xfffffffdu), "entry 1: bitmap of -3x2 pixels"},
        {"negative_height", with_u32(bitmap32, 30, 0x80000000u), "not a usable icon size"},
        {"zero_height", with_u32(bitmap32, 30, 1), "entry 1: bitmap of 3x0 pixels"},
        {"depth_16", with_u16(bitmap32, 36, 16), "entry 1: unsupported bit depth 16"},
        {"depth_0", with_u16(bitmap32, 36, 0), "entry 1: unsupported bit depth 0"},
        {"depth_2", with_u16(bitmap4, 36, 2), "entry 1: unsupported bit depth 2"},
        {"run_length_compressed", with_u32(bitmap4, 38, 2), "entry 1: compressed bitmaps are not supported"},
        {"palette_too_large", with_u32(bitmap4, 54, 17), "entry 1: palette of 17 colours for 4-bit pixels"},
        {"index_outside_palette", ico_file({bitmap_bytes(out_of_palette)}),
         "entry 1: colour index 15 outside the palette of 13"},
        {"truncated_png", cut_to(png, 22 + 20), "entry 1: truncated PNG"},
        {"png_without_header", ico_file({png_without_header}), "entry 1: PNG without an IHDR header"},
        {"png_too_large", with_u32(png, 22 + 16, 0x00100000u), "entry 1: PNG picture of 4096x1 pixels"},
        {"png_zero_height", with_u32(png, 22 + 20, 0), "entry 1: PNG picture of 2x0 pixels"},
        {"entries_sharing_bytes", entries_sharing_bytes(bitmap_bytes(sample_bitmap(32)), 3),
         "entry 2: the pictures overlap: together they are larger than the file"},
        {"pixels_beyond_any_icon", ico_file(std::vector<Bytes>(5, png_announcing(1024))),
         "entry 5: the pictures hold more than 4194304 pixels in all"},
    };
}

class DamagedIco : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedIco, IsRejectedWithItsReason) {
    const IcoResult result = decode_ico(GetParam().file);
    EXPECT_NE(result.error.find(GetParam().error), std::string::npos)
        << "got \"" << result.error << "\", expected it to contain \"" << GetParam().error << "\"";
    EXPECT_TRUE(result.entries.empty());
}

TEST(Ico, FourPicturesOfTheLargestSizeAreStillAnIcon) {
    const IcoResult result = decode_ico(ico_file(std::vector<Bytes>(4, png_announcing(1024))));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.entries.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Ico, DamagedIco, ::testing::ValuesIn(damaged_files()),
                         [](const ::testing::TestParamInfo<Damage>& param_info) { return param_info.param.name; });

// Bit depth of each bitmap entry as written in the file, 0 for PNG entries.
std::vector<int> stored_depths(const Bytes& file) {
    std::vector<int> depths;
    const int count = file[4] | (file[5] << 8);
    for (int i = 0; i < count; ++i) {
        const std::size_t record = 6 + 16 * static_cast<std::size_t>(i);
        const std::size_t offset = file[record + 12] | (file[record + 13] << 8) | (file[record + 14] << 16) |
                                   (static_cast<std::size_t>(file[record + 15]) << 24);
        depths.push_back(file[offset] == 0x89 ? 0 : file[offset + 14]);
    }
    return depths;
}

// Every entry as we decode it equals ImageMagick's own reading of it (colour compared where visible).
void expect_same_as_imagemagick(const std::string& ico, const std::filesystem::path& folder) {
    const Bytes bytes = magick::read_bytes(ico);
    const IcoResult result = decode_ico(bytes);
    ASSERT_EQ(result.error, "") << ico;
    ASSERT_EQ(result.entries.size(), stored_depths(bytes).size());
    for (std::size_t i = 0; i < result.entries.size(); ++i) {
        const IcoEntry& entry = result.entries[i];
        Rgba ours = entry.bitmap;
        if (!entry.png.empty()) {
            const auto png = folder / ("entry" + std::to_string(i) + ".png");
            magick::write_bytes(png, entry.png);
            ours = magick::decode(png.string(), folder);
        }
        const Rgba theirs = magick::decode(ico + "[" + std::to_string(i) + "]", folder);
        ASSERT_EQ(ours.width, theirs.width) << "entry " << i;
        ASSERT_EQ(ours.height, theirs.height) << "entry " << i;
        ASSERT_EQ(entry.width, theirs.width);
        ASSERT_EQ(entry.height, theirs.height);
        ASSERT_EQ(ours.pixels.size(), theirs.pixels.size());
        int differences = 0;
        for (std::size_t p = 0; p < ours.pixels.size(); p += 4) {
            const bool visible = theirs.pixels[p + 3] != 0;
            for (std::size_t k = visible ? 0 : 3; k < 4; ++k) {
                if (ours.pixels[p + k] != theirs.pixels[p + k] && ++differences <= 5) {
                    ADD_FAILURE() << ico << " entry " << i << " pixel " << p / 4 << " channel " << k << ": ours "
                                  << int{ours.pixels[p + k]} << ", ImageMagick " << int{theirs.pixels[p + k]};
                }
            }
        }
        EXPECT_EQ(differences, 0) << ico << " entry " << i;
    }
}

TEST(IcoAgainstImageMagick, EveryDepthImageMagickWrites) {
    TOMERIN_SKIP_WITHOUT_IMAGEMAGICK();
    const auto folder = magick::test_folder();
    const std::string source = std::string(TOMERIN_RESOURCE_DIR) + "/icono.png";
    const std::string ico = (folder / "made.ico").string();
    // Palette pictures made inside the one command stay palette pictures, written with 8, 4 and
    // 1 bits and their transparency in the mask.
    const std::string cut = " -channel A -threshold 50% +channel +dither";
    const magick::Run made = magick::run(
        magick::CONVERT + " " + magick::quoted(source) + " \\( -clone 0 -resize 48x48 \\)" +
        " \\( -clone 0 -resize 40x40" + cut + " -colors 200 \\)" + " \\( -clone 0 -resize 33x33" + cut +
        " -colors 12 \\)" + " \\( -clone 0 -resize 17x17" + cut + " -colors 2 \\)" +
        " \\( -clone 0 -resize 20x20 -alpha off \\) " + magick::quoted(ico));
    ASSERT_TRUE(made.ok) << made.output;
    const std::vector<int> depths = stored_depths(magick::read_bytes(ico));
    EXPECT_EQ(std::set<int>(depths.begin(), depths.end()), (std::set<int>{0, 1, 4, 8, 32}))
        << "ImageMagick no longer writes the depths this test is meant to cover";
    expect_same_as_imagemagick(ico, folder);
}

TEST(IcoAgainstImageMagick, OurOwnIcon) {
    TOMERIN_SKIP_WITHOUT_IMAGEMAGICK();
    const std::string ico = std::string(TOMERIN_RESOURCE_DIR) + "/icono.ico";
    const std::vector<int> depths = stored_depths(magick::read_bytes(ico));
    EXPECT_EQ(std::set<int>(depths.begin(), depths.end()), (std::set<int>{0, 4, 32}));
    expect_same_as_imagemagick(ico, magick::test_folder());
}

}  // namespace
}  // namespace tomerin::image
