// The data of a RECORD EnableContext reply, read without a display: the key events
// the server reports and the XTEST requests our own connection made, in the order
// the server handled them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tomerin::x11 {

// The categories of a RECORD reply.
enum class RecordCategory : std::uint8_t {
    from_server = 0,
    from_client = 1,
    client_started = 2,
    client_died = 3,
    start_of_data = 4,
    end_of_data = 5,
};

inline constexpr std::uint8_t fake_input_minor = 2;
inline constexpr std::uint8_t key_press = 2;
inline constexpr std::uint8_t key_release = 3;

struct RecordedKey {
    std::uint8_t type = 0;  // key_press or key_release
    std::uint8_t keycode = 0;
    std::uint16_t state = 0;
    // The server's time of the event, in milliseconds: an auto-repeat is a release
    // and a press of the same time.
    std::uint32_t time = 0;
    bool operator==(const RecordedKey&) const = default;
};

// The key presses and releases among the 32-byte device events of a from_server
// reply; any other event, and a cut-short tail, are left out.
std::vector<RecordedKey> recorded_key_events(std::span<const std::uint8_t> data);

struct RecordedFakeInput {
    std::uint8_t type = 0;
    std::uint8_t keycode = 0;
    // Milliseconds the server is to wait first. It then carries the request out as
    // if sent again without a delay, and RECORD reports it a second time.
    std::uint32_t delay_ms = 0;
    bool operator==(const RecordedFakeInput&) const = default;
};

// The XTEST FakeInput requests among the requests of a from_client reply, in
// order. Requests are in this machine's byte order; a zero length in a big request
// or one cut short ends the reading.
std::vector<RecordedFakeInput> recorded_fake_inputs(std::span<const std::uint8_t> data, std::uint8_t xtest_opcode);

}  // namespace tomerin::x11
