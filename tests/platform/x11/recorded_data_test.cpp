// Reading RECORD data: key events among the server's events, and our XTEST
// FakeInput requests among the requests our connection made.
#include "recorded_data.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace tomerin::x11 {
namespace {

constexpr std::uint8_t xtest = 132;
constexpr std::uint8_t motion_notify = 6;

// A 32-byte core event as the server reports it, in this machine's byte order.
void append_event(std::vector<std::uint8_t>& data, std::uint8_t type, std::uint8_t detail, std::uint16_t state) {
    std::uint8_t event[32] = {};
    event[0] = type;
    event[1] = detail;
    event[2] = 0x34;  // sequence number and windows: unread
    const std::uint32_t time = 0x12345678;
    std::memcpy(event + 4, &time, 4);
    std::memcpy(event + 28, &state, 2);
    event[30] = 1;  // same screen
    data.insert(data.end(), event, event + 32);
}

// A request: opcode, minor opcode, length in 4-byte units, then the body.
void append_request(std::vector<std::uint8_t>& data, std::uint8_t major, std::uint8_t minor,
                    std::initializer_list<std::uint8_t> body) {
    const auto units = static_cast<std::uint16_t>(1 + (body.size() + 3) / 4);
    data.push_back(major);
    data.push_back(minor);
    const auto at = data.size();
    data.resize(at + 2);
    std::memcpy(data.data() + at, &units, 2);
    data.insert(data.end(), body);
    data.resize(data.size() + (4 - body.size() % 4) % 4);
}

// XTEST FakeInput: type, detail, pad, time, root, pad, x, y, pad, device.
void append_fake_input(std::vector<std::uint8_t>& data, std::uint8_t type, std::uint8_t keycode) {
    append_request(data, xtest, fake_input_minor,
                   {type, keycode, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                    0, 0});
}

TEST(RecordedKeyEvents, PressesAndReleasesInOrder) {
    std::vector<std::uint8_t> data;
    append_event(data, key_press, 38, 0x0001);
    append_event(data, motion_notify, 0, 0);
    append_event(data, key_release | 0x80, 38, 0x2001);  // sent by a client: the high bit
    append_event(data, key_press, 22, 0x0004);
    EXPECT_EQ(recorded_key_events(data), (std::vector<RecordedKey>{
                                             {key_press, 38, 0x0001, 0x12345678},
                                             {key_release, 38, 0x2001, 0x12345678},
                                             {key_press, 22, 0x0004, 0x12345678},
                                         }));
}

TEST(RecordedKeyEvents, ACutShortEventIsLeftOut) {
    std::vector<std::uint8_t> data;
    append_event(data, key_press, 38, 0);
    append_event(data, key_press, 39, 0);
    data.resize(32 + 31);
    EXPECT_EQ(recorded_key_events(data), (std::vector<RecordedKey>{{key_press, 38, 0, 0x12345678}}));
    EXPECT_TRUE(recorded_key_events({}).empty());
}

TEST(RecordedFakeInputs, OnlyXtestFakeInputAmongOtherRequests) {
    std::vector<std::uint8_t> data;
    append_fake_input(data, key_press, 22);
    append_request(data, 43, 0, {});                       // GetInputFocus
    append_request(data, xtest, 0, {2, 0, 2, 0});          // XTEST GetVersion
    append_request(data, 135, fake_input_minor, {2, 40});  // another extension's minor 2
    append_fake_input(data, key_release, 22);
    EXPECT_EQ(recorded_fake_inputs(data, xtest), (std::vector<RecordedFakeInput>{
                                                     {key_press, 22},
                                                     {key_release, 22},
                                                 }));
}

TEST(RecordedFakeInputs, TheDelayTheServerIsToWaitIsRead) {
    std::vector<std::uint8_t> data;
    append_fake_input(data, key_press, 22);
    const std::size_t delayed = data.size();
    append_fake_input(data, key_press, 38);
    const std::uint32_t fifteen = 15;
    std::memcpy(data.data() + delayed + 8, &fifteen, 4);
    EXPECT_EQ(recorded_fake_inputs(data, xtest), (std::vector<RecordedFakeInput>{
                                                     {key_press, 22, 0},
                                                     {key_press, 38, 15},
                                                 }));
}

TEST(RecordedFakeInputs, ABigRequestIsReadPastItsLongLength) {
    std::vector<std::uint8_t> data;
    // Length 0, a 32-bit length of 1000 units after it, then its body.
    const std::uint32_t units = 1000;
    data.insert(data.end(), {137, 4, 0, 0});
    data.resize(8);
    std::memcpy(data.data() + 4, &units, 4);
    data.resize(4000);
    // The same for a FakeInput, whose fields then follow the long length.
    const std::size_t big_fake_input = data.size();
    data.insert(data.end(), {xtest, fake_input_minor, 0, 0});
    const std::uint32_t fake_input_units = 10;
    data.resize(data.size() + 4);
    std::memcpy(data.data() + big_fake_input + 4, &fake_input_units, 4);
    data.insert(data.end(), {key_release, 64});
    data.resize(big_fake_input + 40);
    append_fake_input(data, key_press, 50);
    EXPECT_EQ(recorded_fake_inputs(data, xtest), (std::vector<RecordedFakeInput>{
                                                     {key_release, 64},
                                                     {key_press, 50},
                                                 }));
}

TEST(RecordedFakeInputs, RubbishEndsTheReading) {
    std::vector<std::uint8_t> data;
    append_fake_input(data, key_press, 22);
    data.insert(data.end(), {xtest, fake_input_minor, 0, 0, 0, 0, 0, 0});  // no length at all
    append_fake_input(data, key_press, 23);
    EXPECT_EQ(recorded_fake_inputs(data, xtest), (std::vector<RecordedFakeInput>{{key_press, 22}}));

    // A request claiming more than there is stops there too.
    std::vector<std::uint8_t> cut;
    append_fake_input(cut, key_press, 24);
    cut.resize(6);
    EXPECT_EQ(recorded_fake_inputs(cut, xtest), (std::vector<RecordedFakeInput>{}));
    EXPECT_TRUE(recorded_fake_inputs({}, xtest).empty());
}

}  // namespace
}  // namespace tomerin::x11
