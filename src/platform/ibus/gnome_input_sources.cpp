#include "gnome_input_sources.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>


namespace tomerin::platform::ibus {

namespace {

constexpr const char* SCHEMA = "org.gnome.desktop.input-sources";
constexpr const char* SOURCES = "sources";
constexpr const char* RECENT = "mru-sources";
// The user's lists as they were, kept while Tomerin runs: a Tomerin that was killed
// outright gives them back at its next start.
std::string saved_lists_file() {
    return std::string(g_get_user_cache_dir()) + "/tomerin/input-sources";
}

GVariant* sources_value(const InputSources& sources) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ss)"));
    for (const InputSource& source : sources) {
        g_variant_builder_add(&builder, "(ss)", source.type.c_str(), source.id.c_str());
    }
    return g_variant_builder_end(&builder);
}

InputSources sources_from(GVariant* value) {
    InputSources sources;
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const char* type = nullptr;
    const char* id = nullptr;
    while (g_variant_iter_next(&iter, "(&s&s)", &type, &id)) sources.push_back({type, id});
    return sources;
}

void save_lists(const InputSources& sources, const InputSources& recent) {
    const std::string file = saved_lists_file();
    gchar* folder = g_path_get_dirname(file.c_str());
    g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    GVariant* both = g_variant_ref_sink(
        g_variant_new("(@a(ss)@a(ss))", sources_value(sources), sources_value(recent)));
    gchar* text = g_variant_print(both, FALSE);
    g_file_set_contents(file.c_str(), text, -1, nullptr);
    g_free(text);
    g_variant_unref(both);
}

bool load_lists(InputSources& sources, InputSources& recent) {
    gchar* text = nullptr;
    if (!g_file_get_contents(saved_lists_file().c_str(), &text, nullptr, nullptr)) return false;
    GVariant* both = g_variant_parse(G_VARIANT_TYPE("(a(ss)a(ss))"), text, nullptr, nullptr, nullptr);
    g_free(text);
    if (both == nullptr) return false;
    GVariant* first = g_variant_get_child_value(both, 0);
    GVariant* second = g_variant_get_child_value(both, 1);
    sources = sources_from(first);
    recent = sources_from(second);
    g_variant_unref(first);
    g_variant_unref(second);
    g_variant_unref(both);
    return true;
}

std::string current_engine_after(const InputSources& written) {
    // An empty list leaves the desktop's own layout.
    return written.empty() ? engine_of({"xkb", "us"}) : engine_of(written.front());
}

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
    if (settings_ != nullptr) {
        finish_writes();
        g_object_unref(settings_);
    }
}

void GnomeInputSources::finish_writes() { g_settings_sync(); }

InputSources GnomeInputSources::read(const char* key) const {
    GVariant* value = g_settings_get_value(settings_, key);
    InputSources sources = sources_from(value);
    g_variant_unref(value);
    return sources;
}

// Not waited for: the hook thread serves the keys meanwhile (waiting for dconf held
// them up to 90 ms on two busy cores); the shell's switch is what the writes wait for.
void GnomeInputSources::write(const char* key, const InputSources& sources) {
    g_settings_set_value(settings_, key, sources_value(sources));
}

void GnomeInputSources::select_tomerin(const EngineWait& wait_for_engine) {
    if (!selected_) {
        original_ = read(SOURCES);
        original_recent_ = read(RECENT);
        InputSources saved;
        InputSources saved_recent;
        // Still listed first: the Tomerin that wrote it did not live to give it back.
        if (!original_.empty() && original_.front() == tomerin_source &&
            load_lists(saved, saved_recent)) {
            original_ = saved;
            original_recent_ = saved_recent;
        }
        save_lists(original_, original_recent_);
    }
    for (const InputSources& sources : selecting_writes(original_, read(SOURCES))) {
        write(SOURCES, sources);
        written_ = sources;
        wait_for_engine(current_engine_after(sources), true);
    }
    selected_ = true;
}

std::optional<std::string> GnomeInputSources::user_layout() const {
    const InputSources recent = selected_ ? original_recent_ : read(RECENT);
    const InputSources listed = selected_ ? original_ : read(SOURCES);
    for (const InputSources* sources : {&recent, &listed}) {
        for (const InputSource& source : *sources) {
            if (source.type == "xkb") return source.id;
        }
    }
    return std::nullopt;
}

void GnomeInputSources::restore(const EngineWait& wait_for_engine) {
    if (!selected_) return;
    const auto writes = restoring_writes(original_, original_recent_, written_, read(SOURCES));
    std::string engine = current_engine_after(written_);
    for (const InputSources& sources : writes) {
        write(SOURCES, sources);
        const std::string next = current_engine_after(sources);
        wait_for_engine(next, next != engine || next == engine_of(tomerin_source));
        engine = next;
    }
    // The shell records its own order as it switches; the user's is put back after.
    write(RECENT, original_recent_);
    g_remove(saved_lists_file().c_str());
    selected_ = false;
}

}  // namespace tomerin::platform::ibus
