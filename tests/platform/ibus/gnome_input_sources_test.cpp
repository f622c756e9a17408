// GNOME's input sources through GSettings (its in-memory backend, so nothing of the
// machine's settings is read or written): what Tomerin writes, what it gives back, and
// the lists kept for a Tomerin that is killed before it can give them back.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gnome_input_sources.hpp"

namespace tomerin::platform::ibus {
namespace {

std::string get(const char* key) {
    GSettings* settings = g_settings_new("org.gnome.desktop.input-sources");
    GVariant* value = g_settings_get_value(settings, key);
    gchar* text = g_variant_print(value, FALSE);
    std::string result(text);
    g_free(text);
    g_variant_unref(value);
    g_object_unref(settings);
    return result;
}

void set(const char* key, const char* text) {
    GSettings* settings = g_settings_new("org.gnome.desktop.input-sources");
    g_settings_set_value(settings, key,
                         g_variant_parse(G_VARIANT_TYPE("a(ss)"), text, nullptr, nullptr, nullptr));
    g_settings_sync();
    g_object_unref(settings);
}

const std::string user_sources = "[('xkb', 'es'), ('xkb', 'us')]";
const std::string user_recent = "[('xkb', 'us'), ('xkb', 'es')]";
const auto no_wait = [](const std::string&, bool) {};

class GnomeInputSourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        sources = GnomeInputSources::open();
        if (!sources) GTEST_SKIP() << "GNOME's schemas are not installed (gsettings-desktop-schemas)";
        set("sources", user_sources.c_str());
        set("mru-sources", user_recent.c_str());
    }
    std::unique_ptr<GnomeInputSources> sources;
};

TEST_F(GnomeInputSourcesTest, SelectedWhileRunningAndGivenBackAsTheyWere) {
    EXPECT_EQ(sources->user_layout(), "us");
    sources->select_tomerin(no_wait);
    EXPECT_EQ(get("sources"), "[('ibus', 'tomerin'), ('xkb', 'es'), ('xkb', 'us')]");
    sources->restore(no_wait);
    EXPECT_EQ(get("sources"), user_sources);
    EXPECT_EQ(get("mru-sources"), user_recent);
}

TEST_F(GnomeInputSourcesTest, AKilledTomerinsListsComeBackAtTheNextStart) {
    sources->select_tomerin(no_wait);
    sources.reset();  // killed: nothing given back
    ASSERT_EQ(get("sources"), "[('ibus', 'tomerin'), ('xkb', 'es'), ('xkb', 'us')]");
    set("mru-sources", "[('ibus', 'tomerin'), ('xkb', 'us')]");

    auto next = GnomeInputSources::open();
    next->select_tomerin(no_wait);
    next->restore(no_wait);
    EXPECT_EQ(get("sources"), user_sources);
    EXPECT_EQ(get("mru-sources"), user_recent);

    // Given back, the kept lists are gone: a user who lists Tomerin first keeps it.
    set("sources", "[('ibus', 'tomerin'), ('xkb', 'us')]");
    auto third = GnomeInputSources::open();
    third->select_tomerin(no_wait);
    third->restore(no_wait);
    EXPECT_EQ(get("sources"), "[('ibus', 'tomerin'), ('xkb', 'us')]");
}

}  // namespace
}  // namespace tomerin::platform::ibus

int main(int argc, char** argv) {
    // Before GLib reads them: settings in memory, the kept lists in a folder of the test's.
    const std::filesystem::path cache =
        std::filesystem::temp_directory_path() / ("tomerin-sources-test-" + std::to_string(getpid()));
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(cache);
    return result;
}
