// The spare keycodes: keycodes the layout leaves without symbols, to which we bind
// the characters the layout lacks while we type them. No display here: the X11
// layer tells the store what the keymap holds and carries out what it decides.
//
// X clients look a keycode up against the map of the moment they read its event,
// so a binding is reused as long as it can be (least recently used goes first), a
// keycode is rebound only once the program has most likely handled its last press
// (it answered a ping sent behind it, or a while has passed), and the keycodes
// bound are recorded on the root window so that a start after a crash can give
// them back (the keycodes alone: nothing of what was typed).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "key_sym_maps.hpp"
#include "ping_ledger.hpp"

namespace tomerin::x11 {

// X clients look a keycode up against the map of the moment they read its event,
// not of the moment it was pressed. Unless the focused program has answered a ping
// sent behind its last press, a spare keycode is rebound only this long after it,
// when the program has most likely read it: 20 ms sufficed for single keys, not for
// a Tk text fed a burst of a thousand keys at 500 keys/s, nor 60 ms for 52
// different letters at 333 keys/s. Waiting for the answer however long it took
// instead made the hook as slow as a lagging Tk: the user's keys overtook ours and
// the corrections grew until they were given up (2,839 wrong characters in 100,000
// keys at 200 keys/s, in bursts). Where a ping behind the press is still on its way,
// the guard is no longer enough: a Tk stopped for a second read the presses made
// before it as the bindings made 100 ms after them (130 to 160 wrong characters a
// stop). There the output waits for the answer instead, reading the user's keys
// meanwhile (output.cpp); only where it cannot wait is the guard kept.
inline constexpr auto spare_reuse_guard = std::chrono::milliseconds(100);

// What a keycode of the keymap holds, as far as spare keycodes go.
struct KeycodeHolds {
    bool any_symbol = false;  // it has at least one layout
    // Its keysym, where it has one layout and one keysym on its first level.
    std::optional<std::uint32_t> sole_keysym;
    // It has the shape of our bindings: one layout, the same one character on every
    // level.
    bool one_character = false;
};

// The keymap's keycodes, indexed by keycode; those outside [min, max] hold nothing.
struct KeymapSummary {
    unsigned min_keycode = 8;
    unsigned max_keycode = 255;
    std::array<KeycodeHolds, 256> keys{};
};

struct SpareKey {
    std::uint8_t keycode = 0;
    std::uint32_t bound = 0;      // 0: nothing of ours is bound to it
    std::uint32_t announced = 0;  // what the X server has been told
    Clock::time_point last_used{};
    // The ping whose answer says the program has handled the last press; 0: none
    // was sent that would be answered, the time guard alone says.
    std::uint32_t read_once_answered = 0;
};

class SpareKeyStore {
public:
    // After the keymap was loaded: every keycode from 8 on without symbols is spare,
    // and a spare still holding what we bound stays bound (a layout change such as
    // setxkbmap wipes them); one another client bound is spare no longer. True when
    // bindings were lost, so that their record on the root window has to be written
    // again.
    bool adopt(const KeymapSummary& keymap);

    bool empty() const { return spares_.empty(); }
    const std::vector<SpareKey>& keys() const { return spares_; }
    bool is_spare(std::uint8_t keycode) const;
    // Every keycode of [first, first + count) is spare (true for none).
    bool covers(unsigned first, unsigned count) const;
    bool holds(std::uint32_t keysym) const;
    // Whether a binding of ours is on `keycode`.
    bool bound_on(std::uint8_t keycode) const;

    struct Choice {
        std::uint8_t keycode = 0;
        // It holds another keysym: not to be rebound before `reusable_at`.
        bool rebinds = false;
        Clock::time_point reusable_at{};
        // The ping whose answer lets it be rebound (0: none on its way, or it may be
        // rebound already): before `reusable_at`, and after it too, as the program
        // has not read the press yet; a caller that cannot wait rebinds it at
        // `reusable_at`. Waiting for that answer rather than for the time guard
        // matters when a text has more new characters than there are spare
        // keycodes: each chunk after the first rebinds keycodes the one before has
        // just pressed.
        std::uint32_t awaited_ping = 0;
    };
    // The spare for `keysym`: the one bound to it already, else one not among
    // `in_batch` (the keycodes the text being sent uses): the least recently used of
    // those that may be rebound at `now` (the program answered the ping behind the
    // last press, or none is on its way and the time guard has passed), else the one
    // whose guard ends soonest, with the ping to wait for.
    std::optional<Choice> choose(std::uint32_t keysym, std::span<const std::uint8_t> in_batch,
                                 Clock::time_point now, const PingLedger& pings) const;
    void bind(std::uint8_t keycode, std::uint32_t keysym, Clock::time_point now);
    // `ping`: the one sent behind these presses, whose answer says the program has
    // handled them (0: none that it answers).
    void mark_used(std::span<const std::uint8_t> keycodes, Clock::time_point now, std::uint32_t ping = 0);

    // Every spare keycode with what it is to hold, in keycode order.
    std::vector<SpareBinding> bindings() const;
    void mark_all_announced();
    // The bindings the X server has not been told of yet, then taken as told.
    std::vector<SpareBinding> take_unannounced();
    // The X server's map is no longer known: everything is to be told again.
    void forget_announced();

    // The keycodes bound, as the root window records them.
    std::vector<std::uint32_t> record() const;
    // Unbinds everything and returns what was bound.
    std::vector<SpareBinding> give_back();

private:
    std::vector<SpareKey> spares_;
};

// The keycodes named in a record left by an earlier run (32-bit keycodes, in this
// machine's byte order as the X server hands them over) that still have the shape of
// our bindings: anything else was bound since by someone else.
std::vector<std::uint8_t> reclaimable_bindings(std::span<const std::uint8_t> record, const KeymapSummary& keymap);

// Whether a keycode's keysyms, as the core protocol lists them, hold `keysym` and
// nothing else: our binding, not yet replaced by another client's.
bool holds_only(std::span<const std::uint32_t> keysyms, std::uint32_t keysym);

}  // namespace tomerin::x11
