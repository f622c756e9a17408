// UTF-8 text from the outside (compose tables, command lines) as code points.
#pragma once

#include <string>
#include <string_view>

namespace tomerin {

// Every code point of `bytes`. A byte that starts no valid sequence (a stray
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF) becomes
// U+FFFD; a sequence cut short at the end is dropped.
std::u32string decode_utf8(std::string_view bytes);

}  // namespace tomerin
