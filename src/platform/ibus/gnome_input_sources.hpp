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

    // `settle` lets the shell take in one write before the next; it gets how long
    // to wait at most, in milliseconds.
    void select_tomerin(const std::function<void(int)>& settle);
    // The xkb source the user typed with before Tomerin ("es", "us+intl"), if any.
    std::optional<std::string> user_layout() const;

    // Gives the list back; does nothing unless select_tomerin wrote it.
    void restore(const std::function<void(int)>& settle);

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
