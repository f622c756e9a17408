// GNOME's input sources in GSettings: Tomerin made current while it runs, the user's
// list and current source given back when it ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "input_sources.hpp"

typedef struct _GSettings GSettings;

namespace tomerin::platform::ibus {

class GnomeInputSources {
public:
    // Empty when this desktop has no such settings (no GNOME schemas installed).
    static std::unique_ptr<GnomeInputSources> open();
    explicit GnomeInputSources(GSettings* settings) : settings_(settings) {}
    GnomeInputSources(const GnomeInputSources&) = delete;
    GnomeInputSources& operator=(const GnomeInputSources&) = delete;
    ~GnomeInputSources();

    // After each write, `wait_for_engine` waits until the shell has taken it in: the
    // shell reads the list anew for each change, and one write read in place of the
    // one before breaks its choice of the current source. It gets the IBus engine the
    // shell switches to, and whether IBus reports that switch: each write has the
    // shell set the engine again, which IBus reports only when the engine's name
    // changes or the engine is Tomerin's own.
    using EngineWait = std::function<void(const std::string& engine, bool reported)>;
    void select_tomerin(const EngineWait& wait_for_engine);
    // The xkb source the user typed with before Tomerin ("es", "us+intl"), if any.
    std::optional<std::string> user_layout() const;

    // Gives the list back; does nothing unless select_tomerin wrote it.
    void restore(const EngineWait& wait_for_engine);
    // Returns once dconf has every write made so far: before the program ends.
    void finish_writes();

private:
    InputSources read(const char* key) const;
    void write(const char* key, const InputSources& sources);

    GSettings* settings_ = nullptr;
    bool selected_ = false;
    InputSources original_;
    InputSources original_recent_;
    InputSources written_;
};

}  // namespace tomerin::platform::ibus
