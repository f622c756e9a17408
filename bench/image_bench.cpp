// Cost of scaling the main window's picture (resources/icono.png, read as raw RGBA) to 75 x 75.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/resample.hpp"

namespace {

// ImageMagick decodes the PNG once, outside the timed loop; Tk's photo reader does it in the program.
tomerin::image::Rgba load_icono() {
    const std::filesystem::path raw = std::filesystem::temp_directory_path() / "tomerin_bench_icono.rgba";
    const std::string png = std::string(TOMERIN_RESOURCE_DIR) + "/icono.png";
    const std::string command = "/usr/bin/convert '" + png + "' -depth 8 rgba:'" + raw.string() + "'";
    tomerin::image::Rgba image{256, 256, {}};
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(raw, std::ios::binary);
        image.pixels.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(raw);
    return image;
}

void resample_icono_to_75(benchmark::State& state) {
    static const tomerin::image::Rgba icono = load_icono();
    if (icono.pixels.size() != 256u * 256u * 4u) {
        state.SkipWithError("cannot read resources/icono.png as 256x256 RGBA (needs ImageMagick)");
        return;
    }
    for (auto _ : state) {
        tomerin::image::Rgba small = tomerin::image::resample_lanczos3(icono, 75, 75);
        benchmark::DoNotOptimize(small.pixels.data());
    }
}
BENCHMARK(resample_icono_to_75)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
