#include <gtest/gtest.h>

#include "layout_keys.hpp"

namespace tomerin::platform::ibus {
namespace {

TEST(LayoutKeys, AcuteKeyOfRealLayouts) {
    struct Case {
        const char* source;
        bool has_acute;
    };
    for (const Case& c : {Case{"us", false}, Case{"ru", false}, Case{"es", true},
                          Case{"gb", true} /* AltGr + ; */,
                          Case{"de", true}, Case{"us+intl", true}, Case{"pt", true}}) {
        EXPECT_EQ(layout_has_acute_key(c.source), c.has_acute) << c.source;
    }
}

TEST(LayoutKeys, SystemLayoutFromDebiansKeyboardFile) {
    EXPECT_EQ(system_layout("XKBMODEL=\"pc105\"\nXKBLAYOUT=\"es\"\nXKBVARIANT=\"\"\n"), "es");
    EXPECT_EQ(system_layout("XKBLAYOUT=\"us,gr\"\nXKBVARIANT=\"intl,polytonic\"\n"), "us+intl");
    EXPECT_EQ(system_layout("XKBLAYOUT=de\n"), "de");
    EXPECT_FALSE(system_layout("# nothing\n"));
}

}  // namespace
}  // namespace tomerin::platform::ibus
