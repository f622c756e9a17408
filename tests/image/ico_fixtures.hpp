// Small .ico files written byte by byte, independently of the decoder: used by the decoder's
// tests and as the fuzzer's seed corpus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tomerin::image::fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void put_u16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void put_u32(Bytes& out, std::uint32_t value) {
    put_u16(out, value & 0xffff);
    put_u16(out, value >> 16);
}

inline void set_u32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// A 2 x 1 opaque PNG of colour #c04020, as ImageMagick writes it.
inline const Bytes TINY_PNG = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7b, 0x40, 0xe8,
    0xdd, 0x00, 0x00, 0x00, 0x0f, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0x3c, 0xe0, 0xa0, 0xc0,
    0xc0, 0xc0, 0x00, 0x00, 0x06, 0x4e, 0x01, 0x22, 0x81, 0xcd, 0x47, 0xb4, 0x00, 0x00, 0x00, 0x00,
    0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// One BMP entry. Pixels are given top row first, as palette indices for 1, 4 and 8 bits and as
// 0xAARRGGBB otherwise; palette colours are 0xRRGGBB; mask bits set mean transparent.
struct Bitmap {
    int width = 0;
    int height = 0;
    int bits = 32;
    std::vector<std::uint32_t> palette;
    std::vector<std::uint32_t> pixels;
    std::vector<bool> mask;
    std::uint32_t colours_used = 0;
    std::uint32_t compression = 0;
};

inline Bytes bitmap_bytes(const Bitmap& b) {
    Bytes out;
    put_u32(out, 40);
    put_u32(out, static_cast<std::uint32_t>(b.width));
    put_u32(out, static_cast<std::uint32_t>(b.height * 2));
    put_u16(out, 1);
    put_u16(out, static_cast<std::uint32_t>(b.bits));
    put_u32(out, b.compression);
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, b.colours_used);
    put_u32(out, 0);
    for (std::uint32_t colour : b.palette) {
        out.push_back(static_cast<std::uint8_t>(colour));
        out.push_back(static_cast<std::uint8_t>(colour >> 8));
        out.push_back(static_cast<std::uint8_t>(colour >> 16));
        out.push_back(0);
    }
    const auto pad_row = [&out](std::size_t row_start) {
        while ((out.size() - row_start) % 4 != 0) {
            out.push_back(0);
        }
    };
    for (int y = b.height - 1; y >= 0; --y) {
        const std::size_t row_start = out.size();
        std::uint32_t pending = 0;
        int pending_bits = 0;
        for (int x = 0; x < b.width; ++x) {
            const std::uint32_t p = b.pixels[static_cast<std::size_t>(y * b.width + x)];
            if (b.bits <= 8) {
                pending = (pending << b.bits) | p;
                pending_bits += b.bits;
                if (pending_bits == 8) {
                    out.push_back(static_cast<std::uint8_t>(pending));
                    pending = 0;
                    pending_bits = 0;
                }
            } else {
                out.push_back(static_cast<std::uint8_t>(p));
                out.push_back(static_cast<std::uint8_t>(p >> 8));
                out.push_back(static_cast<std::uint8_t>(p >> 16));
                if (b.bits == 32) {
                    out.push_back(static_cast<std::uint8_t>(p >> 24));
                }
            }
        }
        if (pending_bits > 0) {
            out.push_back(static_cast<std::uint8_t>(pending << (8 - pending_bits)));
        }
        pad_row(row_start);
    }
    for (int y = b.height - 1; y >= 0; --y) {
        const std::size_t row_start = out.size();
        std::uint8_t byte = 0;
        for (int x = 0; x < b.width; ++x) {
            const bool transparent = !b.mask.empty() && b.mask[static_cast<std::size_t>(y * b.width + x)];
            byte = static_cast<std::uint8_t>(byte | (transparent ? 0x80 >> (x % 8) : 0));
            if (x % 8 == 7) {
                out.push_back(byte);
                byte = 0;
            }
        }
        if (b.width % 8 != 0) {
            out.push_back(byte);
        }
        pad_row(row_start);
    }
    return out;
}

// An .ico file holding the given entries' bytes, laid out one after the other.
inline Bytes ico_file(const std::vector<Bytes>& entries) {
    Bytes out;
    put_u16(out, 0);
    put_u16(out, 1);
    put_u16(out, static_cast<std::uint32_t>(entries.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const Bytes& e : entries) {
        out.insert(out.end(), {0, 0, 0, 0});
        put_u16(out, 1);
        put_u16(out, 32);
        put_u32(out, static_cast<std::uint32_t>(e.size()));
        put_u32(out, offset);
        offset += static_cast<std::uint32_t>(e.size());
    }
    for (const Bytes& e : entries) {
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// A 3 x 2 bitmap (odd width, so every row is padded) of the given depth, its left top pixel masked.
inline Bitmap sample_bitmap(int bits) {
    Bitmap b;
    b.width = 3;
    b.height = 2;
    b.bits = bits;
    b.mask = {true, false, false, false, false, false};
    if (bits == 1) {
        b.palette = {0x102030, 0xf0e0d0};
        b.pixels = {1, 0, 1, 0, 1, 1};
    } else if (bits == 4) {
        b.palette = {0x000000, 0x112233, 0x445566, 0x778899, 0xaabbcc, 0xddeeff, 0x123456, 0x654321,
                     0xabcdef, 0xfedcba, 0x0f0f0f, 0xf0f0f0, 0x336699, 0x996633, 0x808080, 0xffffff};
        b.pixels = {15, 1, 2, 12, 13, 0};
    } else if (bits == 8) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            b.palette.push_back(i * 0x010101);
        }
        b.pixels = {255, 7, 128, 64, 200, 1};
    } else {
        b.pixels = {0xff112233, 0xff445566, 0xff778899, 0xffaabbcc, 0xffddeeff, 0xff010203};
    }
    return b;
}

// Valid files covering every kind of entry; the fuzzer starts from these.
inline std::vector<std::pair<std::string, Bytes>> seed_files() {
    std::vector<std::pair<std::string, Bytes>> seeds;
    for (int bits : {1, 4, 8, 24, 32}) {
        seeds.emplace_back("bitmap" + std::to_string(bits), ico_file({bitmap_bytes(sample_bitmap(bits))}));
    }
    Bitmap translucent = sample_bitmap(32);
    translucent.pixels = {0x00ffffff, 0x80ff0000, 0xff00ff00, 0x4000ff00, 0x10000000, 0xff0000ff};
    seeds.emplace_back("alpha32", ico_file({bitmap_bytes(translucent)}));
    seeds.emplace_back("png", ico_file({TINY_PNG}));
    seeds.emplace_back("mixed", ico_file({bitmap_bytes(sample_bitmap(4)), TINY_PNG, bitmap_bytes(sample_bitmap(32))}));
    return seeds;
}

}  // namespace tomerin::image::fixtures
