#include "gnome_input_sources.hpp"

#include <gio/gio.h>


namespace tomerin::platform::ibus {

namespace {

constexpr const char* SCHEMA = "org.gnome.desktop.input-sources";
constexpr const char* SOURCES = "sources";
constexpr const char* RECENT = "mru-sources";
// How long the shell is given to switch after each write.
constexpr int SETTLE_MS = 400;

}  // namespace

std::unique_ptr<GnomeInputSources> GnomeInputSources::open() {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    if (schemas == nullptr) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(schemas, SCHEMA, TRUE);
    if (schema == nullptr) return nullptr;
    const bool complete = g_settings_schema_has_key(schema, SOURCES) &&
                          g_settings_schema_has_key(schema, RECENT);
    g_settings_schema_unref(schema);
    if (!complete) return nullptr;
    return std::make_unique<GnomeInputSources>(g_settings_new(SCHEMA));
}

GnomeInputSources::~GnomeInputSources() {
    if (settings_ != nullptr) g_object_unref(settings_);
}

InputSources GnomeInputSources::read(const char* key) const {
    InputSources sources;
    GVariant* value = g_settings_get_value(settings_, key);
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const char* type = nullptr;
    const char* id = nullptr;
    while (g_variant_iter_next(&iter, "(&s&s)", &type, &id)) sources.push_back({type, id});
    g_variant_unref(value);
    return sources;
}

void GnomeInputSources::write(const char* key, const InputSources& sources) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ss)"));
    for (const InputSource& source : sources) {
        g_variant_builder_add(&builder, "(ss)", source.type.c_str(), source.id.c_str());
    }
    g_settings_set_value(settings_, key, g_variant_builder_end(&builder));
    g_settings_sync();
}

void GnomeInputSources::select_tomerin(const std::function<void(int)>& settle) {
    if (!selected_) {
        original_ = read(SOURCES);
        original_recent_ = read(RECENT);
    }
    for (const InputSources& sources : selecting_writes(original_)) {
        write(SOURCES, sources);
        written_ = sources;
        settle(SETTLE_MS);
    }
    selected_ = true;
}

void GnomeInputSources::restore(const std::function<void(int)>& settle) {
    if (!selected_) return;
    const auto writes = restoring_writes(original_, original_recent_, written_, read(SOURCES));
    for (const InputSources& sources : writes) {
        write(SOURCES, sources);
        settle(SETTLE_MS);
    }
    // The shell records its own order as it switches; the user's is put back after.
    write(RECENT, original_recent_);
    selected_ = false;
}

}  // namespace tomerin::platform::ibus
