#include "typing_tail.hpp"

#include <algorithm>

namespace tomerin::x11 {
namespace {
constexpr std::size_t kept_when_trimmed = 32;
constexpr std::size_t trimmed_above = 64;
constexpr std::size_t longest_unsettled = 4096;
// Keys that overtake ours are a few at any typing speed, and a few hundred on a
// machine so busy that our keys come a second late; a correction reaching further
// back means the tail no longer knows the text: it is not made.
constexpr std::size_t longest_correction = 256;
}  // namespace

void TypingTail::user_typed(std::u32string_view text, std::size_t leftover) {
    physical_.text.append(text);
    const std::u32string_view meant = text.substr(std::min(leftover, text.size()));
    logical_.text.append(meant);
    last_user_text_ = meant;
    trim();
}

void TypingTail::user_key_repeated(std::size_t times) {
    for (std::size_t i = 0; i < times; ++i) user_typed(std::u32string(last_user_text_));
}

void TypingTail::user_typed_unseen(std::u32string_view text) {
    last_user_text_.clear();
    logical_.text.append(text);
    trim();
}

void TypingTail::user_erased_unseen() {
    last_user_text_.clear();
    logical_.erase();
}

void TypingTail::user_erased() {
    last_user_text_.clear();
    physical_.erase();
    logical_.erase();
}

void TypingTail::forget() {
    last_user_text_.clear();
    physical_ = {};
    logical_ = {};
    untouched_ = npos;
    blind_landings_ += in_flight_.size();
    in_flight_.clear();
}

TypingTail::Tail TypingTail::expected_physical() const {
    Tail expected = physical_;
    for (const TextOp& op : in_flight_) expected.apply(op);
    return expected;
}

PlannedOutput TypingTail::plan(std::size_t erased, std::u32string_view text) {
    mean(erased, text);
    return plan_pending();
}

void TypingTail::mean(std::size_t erased, std::u32string_view text) {
    // The engine leaves everything before the characters it erases alone, so no
    // plan may retype less than that (a replacement that begins with the erased
    // character is still one Backspace and the whole replacement).
    std::size_t untouched = logical_.text.size();
    untouched -= std::min(untouched, erased);
    for (std::size_t i = 0; i < erased; ++i) logical_.erase();
    logical_.text.append(text);
    untouched_ = std::min(untouched_, untouched);
    last_request_ = PlannedOutput{erased, std::u32string(text)};
}

PlannedOutput TypingTail::plan_pending() {
    before_plan_ = {physical_, logical_, in_flight_, blind_landings_, untouched_, last_request_};
    const Tail expected = expected_physical();
    PlannedOutput out;
    if (expected.erased_before == logical_.erased_before) {
        const auto limit = std::min({expected.text.size(), logical_.text.size(), untouched_});
        std::size_t common = 0;
        while (common < limit && expected.text[common] == logical_.text[common]) ++common;
        out.backspaces = expected.text.size() - common;
        out.text = logical_.text.substr(common);
    } else if (expected.erased_before < logical_.erased_before) {
        out.backspaces = expected.text.size() + (logical_.erased_before - expected.erased_before);
        out.text = logical_.text;
    } else {
        // A user Backspace overtook ours and the application lost a character we
        // never saw: nothing can bring it back, so agree with what is there.
        out.backspaces = expected.text.size();
        out.text = logical_.text;
        logical_.erased_before = expected.erased_before;
    }
    untouched_ = npos;
    if (out.backspaces > longest_correction) {
        // Only the engine's last request is done, as if nothing had overtaken it.
        forget();
        out = last_request_;
    }
    for (std::size_t i = 0; i < out.backspaces; ++i) in_flight_.push_back(TextOp{true, 0});
    for (char32_t c : out.text) in_flight_.push_back(TextOp{false, c});
    return out;
}

void TypingTail::type_and_take_back(char32_t c) {
    in_flight_.push_back(TextOp{false, c});
    in_flight_.push_back(TextOp{true, 0});
}

void TypingTail::end_dead_key_typing_nothing() { in_flight_.push_back(TextOp{false, 0, true}); }

void TypingTail::withdraw(std::size_t count) {
    in_flight_.resize(in_flight_.size() - std::min(count, in_flight_.size()));
}

void TypingTail::take_back_plan() {
    physical_ = std::move(before_plan_.physical);
    logical_ = std::move(before_plan_.logical);
    in_flight_ = std::move(before_plan_.in_flight);
    blind_landings_ = before_plan_.blind_landings;
    untouched_ = before_plan_.untouched;
    last_request_ = std::move(before_plan_.last_request);
}

void TypingTail::drop_unlanded(std::size_t index) {
    if (index < blind_landings_) {
        --blind_landings_;
        return;
    }
    index -= blind_landings_;
    if (index < in_flight_.size()) in_flight_.erase(in_flight_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TypingTail::give_up(const PlannedOutput& planned) {
    withdraw(planned.backspaces + planned.text.size());
    const Tail shown = expected_physical();
    logical_ = shown;
    untouched_ = npos;
}

void TypingTail::landed() {
    if (blind_landings_ > 0) {
        --blind_landings_;
        return;
    }
    if (in_flight_.empty()) return;
    physical_.apply(in_flight_.front());
    in_flight_.pop_front();
    trim();
}

void TypingTail::landed_without_effect() {
    if (blind_landings_ > 0) {
        --blind_landings_;
        return;
    }
    if (!in_flight_.empty()) in_flight_.pop_front();
}

void TypingTail::backspace_landed_on_dead_key(BackspaceOnDeadKey effect) {
    if (effect == BackspaceOnDeadKey::erases) landed();
    else landed_without_effect();
}

void TypingTail::trim() {
    if (physical_.text.size() > longest_unsettled || logical_.text.size() > longest_unsettled) {
        forget();
        return;
    }
    if (!in_flight_.empty() || physical_.erased_before != logical_.erased_before) return;
    if (physical_.text.size() <= trimmed_above || logical_.text.size() <= trimmed_above) return;
    const auto limit = std::min(physical_.text.size(), logical_.text.size()) - kept_when_trimmed;
    std::size_t common = 0;
    while (common < limit && physical_.text[common] == logical_.text[common]) ++common;
    if (common == 0) return;
    physical_.text.erase(0, common);
    logical_.text.erase(0, common);
    physical_.erased_before = logical_.erased_before = 0;
}

}  // namespace tomerin::x11
