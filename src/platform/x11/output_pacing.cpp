#include "output_pacing.hpp"

#include <algorithm>
#include <cctype>

namespace tomerin::x11 {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool is_libreoffice(std::string_view name) {
    return starts_with_ignoring_case(name, "libreoffice") || starts_with_ignoring_case(name, "soffice");
}

}  // namespace

bool erases_after_queued_keys(const FocusedProgram& program) {
    return (is_libreoffice(program.instance) || is_libreoffice(program.class_name)) && program.answers_sync_requests;
}

Pace OutputPacer::pace(bool press, std::uint8_t keycode, bool erases, bool types) {
    Pace pace;
    if (press) {
        if (types && erase_pending_) {
            pace.after_program_read = true;
            pace.delay_ms = static_cast<std::uint32_t>(erase_settle_time.count());
            erase_pending_ = false;
        }
        if (last_release_ == keycode)
            pace.delay_ms = std::max(pace.delay_ms, static_cast<std::uint32_t>(same_key_spacing.count()));
        if (erases && erasing_deferred_) erase_pending_ = true;
        last_release_.reset();
    } else {
        last_release_ = keycode;
    }
    return pace;
}

}  // namespace tomerin::x11
