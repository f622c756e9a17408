// Decoding UTF-8: every length of sequence, and what becomes of broken input.
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tomerin {
namespace {

struct Case {
    std::string bytes;
    std::u32string code_points;
};

TEST(DecodeUtf8, EveryLengthAndBrokenInput) {
    const Case cases[] = {
        {"", U""},
        {"a b", U"a b"},
        {"\xc3\xa9", U"\u00e9"},                        // é: two bytes
        {"\xe1\xbe\x96", U"\u1f96"},                    // ᾖ: three bytes
        {"\xf0\x9f\x98\x80", U"\U0001F600"},            // four bytes
        {"\xce\xb1\xcc\x94\xcd\x82", U"\u03b1\u0314\u0342"},
        {"\xe1\xbe", U""},                              // cut short at the end: dropped
        {"a\xce", U"a"},
        {"\x80z", U"\ufffdz"},                          // a stray continuation byte
        {"\xce" "a", U"\ufffda"},                       // a lead byte without its continuation
        {"\xc0\xaf", U"\ufffd\ufffd"},                  // overlong
        {"\xe0\x80\xaf", U"\ufffd\ufffd\ufffd"},        // overlong, three bytes
        {"\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},        // a surrogate
        {"\xf4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd"},  // beyond U+10FFFF
        {"\xff", U"\ufffd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(decode_utf8(c.bytes), c.code_points);
    }
}

}  // namespace
}  // namespace tomerin
