#include "platform/resample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace tomerin::image {

namespace {

constexpr double LANCZOS_LOBES = 3.0;

double sinc(double x) {
    if (x == 0.0) {
        return 1.0;
    }
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) {
    x = std::abs(x);
    if (x >= LANCZOS_LOBES) {
        return 0.0;
    }
    return sinc(x) * sinc(x / LANCZOS_LOBES);
}

// The source pixels that make up one destination pixel along one axis, with weights summing to 1.
struct Contribution {
    int first = 0;
    std::vector<double> weights;
};

// When shrinking, the filter is stretched by the shrink factor so that it also acts as the
// low-pass filter the smaller grid needs; otherwise fine detail would alias into moiré.
std::vector<Contribution> contributions(int source_size, int target_size) {
    const double factor = static_cast<double>(target_size) / source_size;
    const double stretch = std::max(1.0 / factor, 1.0);
    const double support = LANCZOS_LOBES * stretch;
    std::vector<Contribution> result(static_cast<std::size_t>(target_size));
    for (int i = 0; i < target_size; ++i) {
        const double centre = (i + 0.5) / factor;
        const int first = std::max(static_cast<int>(std::floor(centre - support + 0.5)), 0);
        const int end = std::min(static_cast<int>(std::floor(centre + support + 0.5)), source_size);
        Contribution& c = result[static_cast<std::size_t>(i)];
        c.first = first;
        double total = 0.0;
        for (int j = first; j < end; ++j) {
            const double w = lanczos3((j + 0.5 - centre) / stretch);
            c.weights.push_back(w);
            total += w;
        }
        if (total != 0.0) {
            for (double& w : c.weights) {
                w /= total;
            }
        }
    }
    return result;
}

std::uint8_t to_byte(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

Rgba resample_lanczos3(const Rgba& source, int width, int height) {
    if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0 ||
        source.pixels.size() !=
            static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height) * 4) {
        return {};
    }
    const auto sw = static_cast<std::size_t>(source.width);
    const auto sh = static_cast<std::size_t>(source.height);
    const auto tw = static_cast<std::size_t>(width);
    const auto th = static_cast<std::size_t>(height);

    // Colours are weighted by their alpha, so that the colour hidden under a transparent pixel
    // cannot leak into its visible neighbours. One source row at a time: a large picture is
    // never held again as doubles.
    const std::vector<Contribution> across = contributions(source.width, width);
    std::vector<double> premultiplied(sw * 4);
    std::vector<double> rows(tw * sh * 4, 0.0);
    for (std::size_t y = 0; y < sh; ++y) {
        const std::uint8_t* row = &source.pixels[y * sw * 4];
        for (std::size_t x = 0; x < sw; ++x) {
            const double alpha = row[x * 4 + 3] / 255.0;
            for (std::size_t k = 0; k < 3; ++k) {
                premultiplied[x * 4 + k] = row[x * 4 + k] * alpha;
            }
            premultiplied[x * 4 + 3] = alpha;
        }
        for (std::size_t x = 0; x < tw; ++x) {
            const Contribution& c = across[x];
            std::array<double, 4> sum{};
            for (std::size_t n = 0; n < c.weights.size(); ++n) {
                const double* px = &premultiplied[(static_cast<std::size_t>(c.first) + n) * 4];
                for (std::size_t k = 0; k < 4; ++k) {
                    sum[k] += c.weights[n] * px[k];
                }
            }
            std::copy(sum.begin(), sum.end(), &rows[(y * tw + x) * 4]);
        }
    }

    const std::vector<Contribution> down = contributions(source.height, height);
    Rgba result{width, height, std::vector<std::uint8_t>(tw * th * 4)};
    for (std::size_t y = 0; y < th; ++y) {
        const Contribution& c = down[y];
        for (std::size_t x = 0; x < tw; ++x) {
            std::array<double, 4> sum{};
            for (std::size_t n = 0; n < c.weights.size(); ++n) {
                const double* px = &rows[((static_cast<std::size_t>(c.first) + n) * tw + x) * 4];
                for (std::size_t k = 0; k < 4; ++k) {
                    sum[k] += c.weights[n] * px[k];
                }
            }
            std::uint8_t* out = &result.pixels[(y * tw + x) * 4];
            const double alpha = sum[3];
            out[3] = to_byte(alpha * 255.0);
            for (std::size_t k = 0; k < 3; ++k) {
                out[k] = alpha > 1e-9 ? to_byte(sum[k] / alpha) : 0;
            }
        }
    }
    return result;
}

}  // namespace tomerin::image
