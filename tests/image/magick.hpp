// ImageMagick as the independent reference: it makes test pictures, decodes them to raw RGBA,
// resizes them with its own Lanczos filter and measures the difference between two pictures.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "platform/image.hpp"

namespace tomerin::image::magick {

// Where CMake found them (find_program); "...-NOTFOUND" where it did not.
inline const std::string CONVERT = TOMERIN_MAGICK_CONVERT;
inline const std::string COMPARE = TOMERIN_MAGICK_COMPARE;
inline const std::string IDENTIFY = TOMERIN_MAGICK_IDENTIFY;

inline bool installed() {
    for (const std::string* program : {&CONVERT, &COMPARE, &IDENTIFY})
        if (program->ends_with("-NOTFOUND")) return false;
    return true;
}

// Skips the running test, saying why, when ImageMagick is not there.
#define TOMERIN_SKIP_WITHOUT_IMAGEMAGICK()                                               \
    do {                                                                                  \
        if (!::tomerin::image::magick::installed())                                       \
            GTEST_SKIP() << "ImageMagick is not installed (Debian package imagemagick)"; \
    } while (false)

inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Output of a shell command (stdout and stderr) and whether it exited with status 0.
struct Run {
    std::string output;
    bool ok = false;
};

inline Run run(const std::string& command) {
    Run result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    result.ok = pclose(pipe) == 0;
    return result;
}

// A fresh folder for the running test, so that tests run in parallel do not share files.
inline std::filesystem::path test_folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    const std::filesystem::path folder = std::filesystem::path(TOMERIN_TEST_WORK_DIR) / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// Any picture ImageMagick reads ("x.png", "x.ico[2]") as 8-bit RGBA.
inline Rgba decode(const std::string& picture, const std::filesystem::path& folder) {
    Rgba image;
    const Run size = run(IDENTIFY + " -format '%w %h' " + quoted(picture));
    EXPECT_TRUE(size.ok) << size.output;
    if (std::sscanf(size.output.c_str(), "%d %d", &image.width, &image.height) != 2) {
        ADD_FAILURE() << "identify said: " << size.output;
        return {};
    }
    const std::filesystem::path raw = folder / "decoded.rgba";
    const Run converted = run(CONVERT + " " + quoted(picture) + " -depth 8 rgba:" + quoted(raw.string()));
    EXPECT_TRUE(converted.ok) << converted.output;
    image.pixels = read_bytes(raw);
    EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width * image.height * 4)) << picture;
    return image;
}

// ImageMagick's reading of raw pixels written by us.
inline std::string save_raw(const Rgba& image, const std::filesystem::path& path) {
    write_bytes(path, image.pixels);
    return "-size " + std::to_string(image.width) + "x" + std::to_string(image.height) + " -depth 8 rgba:" +
           quoted(path.string());
}

// Normalised root-mean-square difference (0 = equal, 1 = opposite), as `compare -metric RMSE`
// prints it in parentheses; not a number when compare gave no figure.
inline double normalised_rmse(const std::string& first, const std::string& second) {
    const Run compared = run(COMPARE + " -metric RMSE " + first + " " + second + " null:");
    const auto open = compared.output.find('(');
    if (open == std::string::npos) {
        ADD_FAILURE() << "compare said: " << compared.output;
        return std::numeric_limits<double>::quiet_NaN();
    }
    return std::strtod(compared.output.c_str() + open + 1, nullptr);
}

}  // namespace tomerin::image::magick
