// Cost of handling one key in the engine alone, with an output that does nothing.
#include <benchmark/benchmark.h>

#include "griego.hpp"
#include "keys.hpp"
#include "platform/keyboard.hpp"

namespace tomerin::platform {
std::string start_keyboard_hook(KeyHandlers) { return {}; }
void stop_keyboard_hook() {}
void erase_and_type(bool erase, std::u32string_view text, std::size_t) {
    benchmark::DoNotOptimize(erase);
    benchmark::DoNotOptimize(text.data());
}
tomerin::KeyBindings focused_program_bindings() { return tomerin::KeyBindings::none; }
}  // namespace tomerin::platform

namespace {

using tomerin::KeyEvent;

void choose_greek() {
    tomerin::selected_mode.store(tomerin::KeyboardMode::griego);
    tomerin::set_keyboard_mode(tomerin::KeyboardMode::griego);
}

void BM_VowelWithTwoPendingMarks(benchmark::State& state) {
    choose_greek();
    const std::vector<tomerin::griego::Modifier> two_marks{
        {tomerin::griego::ModifierType::accent, U'\u0301'},
        {tomerin::griego::ModifierType::spirit, U'\u0314'}};
    const KeyEvent alpha = KeyEvent::character_key(U'a');
    tomerin::griego::pending_modifiers.reserve(8);
    for (auto _ : state) {
        // Setting the pending marks directly costs a few ns; pausing the timer would
        // cost a microsecond.
        tomerin::griego::pending_modifiers.assign(two_marks.begin(), two_marks.end());
        benchmark::DoNotOptimize(tomerin::on_press(alpha));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VowelWithTwoPendingMarks);

// Three keys per iteration: the marks are part of what a user types, and timing
// them together avoids the pause/resume overhead that dominates a single key.
void BM_TwoMarksAndVowel(benchmark::State& state) {
    choose_greek();
    const KeyEvent acute = KeyEvent::character_key(U'\u00B4');
    const KeyEvent rough = KeyEvent::character_key(U'<');
    const KeyEvent alpha = KeyEvent::character_key(U'a');
    for (auto _ : state) {
        tomerin::on_press(acute);
        tomerin::on_press(rough);
        benchmark::DoNotOptimize(tomerin::on_press(alpha));
    }
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_TwoMarksAndVowel);

void BM_Consonant(benchmark::State& state) {
    choose_greek();
    const KeyEvent beta = KeyEvent::character_key(U'b');
    for (auto _ : state) benchmark::DoNotOptimize(tomerin::on_press(beta));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Consonant);

}  // namespace

BENCHMARK_MAIN();
