#include "recorded_data.hpp"

#include <cstring>

namespace tomerin::x11 {

std::vector<RecordedKey> recorded_key_events(std::span<const std::uint8_t> data) {
    std::vector<RecordedKey> keys;
    for (std::size_t offset = 0; offset + 32 <= data.size(); offset += 32) {
        const std::uint8_t* event = data.data() + offset;
        const std::uint8_t type = event[0] & 0x7f;
        if (type != key_press && type != key_release) continue;
        RecordedKey key;
        key.type = type;
        key.keycode = event[1];
        std::memcpy(&key.time, event + 4, sizeof key.time);
        std::memcpy(&key.state, event + 28, sizeof key.state);
        keys.push_back(key);
    }
    return keys;
}

std::vector<RecordedFakeInput> recorded_fake_inputs(std::span<const std::uint8_t> data, std::uint8_t xtest_opcode) {
    std::vector<RecordedFakeInput> inputs;
    const std::size_t length = data.size();
    for (std::size_t offset = 0; offset + 4 <= length;) {
        const std::uint8_t* request = data.data() + offset;
        std::uint16_t short_units = 0;
        std::memcpy(&short_units, request + 2, 2);
        std::uint32_t units = short_units;
        std::size_t body = 4;
        if (units == 0 && offset + 8 <= length) {  // a big request: a 32-bit length follows
            std::memcpy(&units, request + 4, 4);
            body = 8;
        }
        if (units == 0) break;
        if (request[0] == xtest_opcode && request[1] == fake_input_minor && offset + body + 4 <= length) {
            RecordedFakeInput input{request[body], request[body + 1]};
            if (offset + body + 8 <= length) std::memcpy(&input.delay_ms, request + body + 4, 4);
            inputs.push_back(input);
        }
        offset += std::size_t{units} * 4;
    }
    return inputs;
}

}  // namespace tomerin::x11
