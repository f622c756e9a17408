#include "output_pacing.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>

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

namespace {
// poll() and ppoll() by their numbers on this machine's architecture.
#if defined(__x86_64__)
constexpr long poll_calls[] = {7, 271};
#elif defined(__aarch64__)
constexpr long poll_calls[] = {73};
#elif defined(__i386__)
constexpr long poll_calls[] = {168, 309};
#else
constexpr long poll_calls[] = {-2};
#endif

std::optional<unsigned long long> number_at(std::string_view text, std::size_t& at) {
    while (at < text.size() && text[at] == ' ') ++at;
    int base = 10;
    if (text.substr(at, 2) == "0x") {
        base = 16;
        at += 2;
    }
    const std::size_t start = at;
    unsigned long long value = 0;
    for (; at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])); ++at) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
        const int digit = c <= '9' ? c - '0' : c - 'a' + 10;
        if (digit >= base) return std::nullopt;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    if (at == start) return std::nullopt;
    return value;
}

}  // namespace

bool waits_in_main_loop(std::string_view syscall) {
    std::size_t at = 0;
    const auto call = number_at(syscall, at);
    const auto descriptors_at = number_at(syscall, at);
    const auto descriptors = descriptors_at ? number_at(syscall, at) : std::nullopt;
    const auto timeout = descriptors ? number_at(syscall, at) : std::nullopt;
    if (!call || !timeout) return false;
    const bool polls = std::find(std::begin(poll_calls), std::end(poll_calls), static_cast<long>(*call)) !=
                       std::end(poll_calls);
    // A timeout of 0 is a main loop's look at its descriptors between its sources,
    // while some are ready to run. (A ppoll's timeout is a pointer: any will do.)
    const bool blocks = *call != poll_calls[0] || *timeout != 0;
    return polls && *descriptors >= 2 && blocks;
}

bool sleeps_in_poll(std::string_view stat, std::string_view wchan) {
    // "pid (name) S ...": the name may hold spaces and parentheses of its own.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string_view::npos || name_end + 2 >= stat.size()) return false;
    if (stat[name_end + 2] != 'S') return false;
    return wchan.find("poll") != std::string_view::npos || wchan.find("select") != std::string_view::npos;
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
