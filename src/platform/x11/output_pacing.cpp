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

ProgramNeeds pacing_needed_by(const FocusedProgram& program) {
    if (!is_libreoffice(program.instance) && !is_libreoffice(program.class_name)) return {};
    return {program.answers_sync_requests, !program.answers_sync_requests};
}

std::uint32_t settle_after_answer(std::chrono::microseconds answered_in) {
    const auto thrice = std::chrono::ceil<std::chrono::milliseconds>(3 * answered_in);
    return static_cast<std::uint32_t>(std::clamp(thrice, erase_settle_time, longest_erase_settle_time).count());
}

Pace OutputPacer::pace(bool press, std::uint8_t keycode, bool erases, bool types) {
    Pace pace;
    if (press) {
        if (types && erase_pending_) {
            pace.after_program_read = true;
            pace.delay_ms = static_cast<std::uint32_t>(erase_settle_time.count());
            erase_pending_ = false;
        }
        if (needs_.repeats_merged && last_release_ == keycode)
            pace.delay_ms = std::max(pace.delay_ms, static_cast<std::uint32_t>(same_key_spacing.count()));
        if (erases && needs_.erasing_deferred) erase_pending_ = true;
        last_release_.reset();
    } else {
        last_release_ = keycode;
    }
    return pace;
}

}  // namespace tomerin::x11
