#include "utf8.hpp"

namespace tomerin {

std::u32string decode_utf8(std::string_view bytes) {
    constexpr char32_t replacement = 0xfffd;
    std::u32string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xc2 ? -1 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : lead < 0xf5 ? 3 : -1;
        if (extra < 0) {
            out.push_back(replacement);
            ++i;
            continue;
        }
        if (i + extra >= bytes.size() + (extra == 0)) break;
        char32_t c = extra == 0 ? lead : lead & (0x3f >> extra);
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xc0) != 0x80) {
                valid = false;
                break;
            }
            c = (c << 6) | (next & 0x3f);
        }
        constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (!valid || c < smallest[extra] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
            out.push_back(replacement);
            ++i;
            continue;
        }
        out.push_back(c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

}  // namespace tomerin
