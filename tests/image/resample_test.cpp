#include <gtest/gtest.h>

#include <string>

#include "magick.hpp"
#include "platform/resample.hpp"

namespace tomerin::image {
namespace {

// ImageMagick's -resize with its Lanczos filter is the reference. On these pictures we score
// below 0.001; a Catmull-Rom cubic scores about 0.009 on icono.png, a Lanczos filter not widened
// when shrinking about 0.066.
constexpr double MAX_NORMALISED_RMSE = 0.004;

struct ReferenceCase {
    std::string name;
    // ImageMagick arguments that make the source picture, or empty to use resources/icono.png.
    std::string source_recipe;
    int width;
    int height;
};

void PrintTo(const ReferenceCase& c, std::ostream* out) { *out << c.name; }

class AgainstImageMagick : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(AgainstImageMagick, MatchesItsLanczosResize) {
    TOMERIN_SKIP_WITHOUT_IMAGEMAGICK();
    const ReferenceCase& c = GetParam();
    const auto folder = magick::test_folder();
    std::string source = std::string(TOMERIN_RESOURCE_DIR) + "/icono.png";
    if (!c.source_recipe.empty()) {
        source = (folder / "source.png").string();
        const magick::Run made =
            magick::run(magick::CONVERT + " " + c.source_recipe + " -depth 8 PNG32:" + magick::quoted(source));
        ASSERT_TRUE(made.ok) << made.output;
    }
    const std::string reference = (folder / "reference.png").string();
    const magick::Run resized =
        magick::run(magick::CONVERT + " " + magick::quoted(source) + " -filter Lanczos -resize " +
                    std::to_string(c.width) + "x" + std::to_string(c.height) + "! PNG32:" + magick::quoted(reference));
    ASSERT_TRUE(resized.ok) << resized.output;

    const Rgba original = magick::decode(source, folder);
    ASSERT_GT(original.width, 0);
    const Rgba ours = resample_lanczos3(original, c.width, c.height);
    ASSERT_EQ(ours.width, c.width);
    ASSERT_EQ(ours.height, c.height);
    ASSERT_EQ(ours.pixels.size(), static_cast<std::size_t>(c.width * c.height * 4));

    const double rmse = magick::normalised_rmse(magick::save_raw(ours, folder / "ours.rgba"), magick::quoted(reference));
    RecordProperty("normalised_rmse", std::to_string(rmse));
    std::cout << c.name << ": normalised RMSE " << rmse << "\n";
    EXPECT_LE(rmse, MAX_NORMALISED_RMSE) << "source " << source;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, AgainstImageMagick,
    ::testing::Values(
        ReferenceCase{"icono", "", 75, 75},
        // Red hidden under the transparent rim of a blue disc: any bleeding shows as purple.
        ReferenceCase{"alpha",
                      "-size 160x160 xc:red -fill blue -draw 'circle 80,80 80,25' "
                      "\\( -size 160x160 radial-gradient:white-black \\) -alpha off -compose CopyOpacity -composite",
                      75, 75},
        // Fine hatching shrunk by different factors across and down: aliases without a widened filter.
        ReferenceCase{"wide",
                      "-size 300x120 gradient:'#1d3557'-'#e76f51' \\( -size 300x120 pattern:hs_fdiagonal \\) "
                      "-compose Multiply -composite",
                      75, 75},
        // Enlarging hard edges: the filter's ringing must match.
        ReferenceCase{"enlarged",
                      "-size 30x50 xc:white -fill '#203040' -draw 'rectangle 8,6 21,43' -fill '#e0a030' "
                      "-draw 'circle 15,25 15,18'",
                      75, 75},
        ReferenceCase{"tall_to_wide", "", 120, 40}),
    [](const ::testing::TestParamInfo<ReferenceCase>& param_info) { return param_info.param.name; });

TEST(Resample, TransparentColourDoesNotBleedIntoVisiblePixels) {
    // Left half opaque blue, right half fully transparent red.
    Rgba source{16, 4, std::vector<std::uint8_t>(16 * 4 * 4)};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 16; ++x) {
            std::uint8_t* p = &source.pixels[static_cast<std::size_t>((y * 16 + x) * 4)];
            if (x < 8) {
                p[2] = 255;
                p[3] = 255;
            } else {
                p[0] = 255;
            }
        }
    }
    const Rgba result = resample_lanczos3(source, 5, 3);
    ASSERT_EQ(result.pixels.size(), 5u * 3u * 4u);
    bool some_partly_transparent = false;
    for (std::size_t p = 0; p < 15; ++p) {
        const std::uint8_t* px = &result.pixels[p * 4];
        if (px[3] > 0) {
            EXPECT_EQ(px[0], 0) << "pixel " << p << " picked up red";
            EXPECT_EQ(px[2], 255) << "pixel " << p;
        }
        some_partly_transparent = some_partly_transparent || (px[3] > 0 && px[3] < 255);
    }
    EXPECT_TRUE(some_partly_transparent) << "the edge should be blended";
}

TEST(Resample, UniformPictureStaysUniformUpToTheEdges) {
    const std::pair<int, int> sizes[] = {{40, 25}, {1, 1}, {3, 1}, {75, 75}, {200, 3}, {7, 7}};
    for (const auto& [source_width, source_height] : sizes) {
        Rgba source{source_width, source_height, {}};
        for (int i = 0; i < source_width * source_height; ++i) {
            source.pixels.insert(source.pixels.end(), {200, 100, 50, 128});
        }
        for (const auto& [width, height] : sizes) {
            const Rgba result = resample_lanczos3(source, width, height);
            ASSERT_EQ(result.pixels.size(), static_cast<std::size_t>(width * height * 4));
            for (std::size_t p = 0; p < result.pixels.size(); p += 4) {
                ASSERT_EQ(std::vector<int>(result.pixels.begin() + static_cast<long>(p),
                                           result.pixels.begin() + static_cast<long>(p) + 4),
                          (std::vector<int>{200, 100, 50, 128}))
                    << "pixel " << p / 4 << " of " << source_width << "x" << source_height << " to " << width
                    << "x" << height;
            }
        }
    }
}

TEST(Resample, RejectsUnusableSizes) {
    const Rgba good{2, 2, std::vector<std::uint8_t>(16, 255)};
    const Rgba short_buffer{2, 2, std::vector<std::uint8_t>(15, 255)};
    const Rgba empty{};
    struct Case {
        const Rgba* source;
        int width;
        int height;
    };
    for (const Case& c : {Case{&good, 0, 5}, Case{&good, 5, -1}, Case{&short_buffer, 5, 5}, Case{&empty, 5, 5}}) {
        const Rgba result = resample_lanczos3(*c.source, c.width, c.height);
        EXPECT_EQ(result.width, 0);
        EXPECT_EQ(result.height, 0);
        EXPECT_TRUE(result.pixels.empty());
    }
    EXPECT_EQ(resample_lanczos3(good, 5, 5).pixels.size(), 100u);
}

}  // namespace
}  // namespace tomerin::image
