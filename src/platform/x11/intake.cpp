// What RECORD reports, handed on: the user's keys to the engine, our own requests
// to the output as they land.
#include <xcb/xcbext.h>

#include "x11_keyboard.hpp"

namespace tomerin::x11 {

bool X11Keyboard::drain_record() {
    bool any = false;
    while (!finished_) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(data_, enable_sequence_, &reply, &error)) break;
        any = true;
        if (error || !reply) {
            std::free(error);
            finished_ = true;
            break;
        }
        handle_record(*static_cast<xcb_record_enable_context_reply_t*>(reply));
        std::free(reply);
    }
    return any;
}

void X11Keyboard::handle_record(const xcb_record_enable_context_reply_t& reply) {
    const std::span<const std::uint8_t> data(xcb_record_enable_context_data(&reply),
                                             static_cast<std::size_t>(xcb_record_enable_context_data_length(&reply)));
    switch (static_cast<RecordCategory>(reply.category)) {
        case RecordCategory::end_of_data:
            finished_ = true;
            return;
        case RecordCategory::from_server:
            for (const RecordedKey& key : recorded_key_events(data)) handle_key_event(key);
            return;
        case RecordCategory::from_client:
            if (reply.xid_base != own_xid_base_) return;
            for (const RecordedFakeInput& request : recorded_fake_inputs(data, xtest_opcode_))
                handle_our_request(request);
            return;
        default:
            return;
    }
}

void X11Keyboard::handle_our_request(const RecordedFakeInput& request) {
    // XTEST makes the event while it handles our request, so our own key event
    // comes right after the request in the stream.
    echo_expected_ = request;
    if (!sent_.empty()) {
        const SentInput landed = sent_.front();
        sent_.pop_front();
        land(landed);
    }
    send_pending_output();
}

void X11Keyboard::handle_key_event(const RecordedKey& event) {
    const bool ours = echo_expected_ && echo_expected_->type == event.type && echo_expected_->keycode == event.keycode;
    echo_expected_.reset();
    if (ours || stopping_) return;

    if (event.type == key_press) {
        key_state_ = event.state;
        Translation translation = translator_.translate_press(event.keycode, event.state);
        switch (translation.shown) {
            case Shown::nothing: break;
            case Shown::text: tail_.user_typed(translation.text); break;
            case Shown::backspace: tail_.user_erased(); break;
            case Shown::unknown:
                tail_.forget();
                break;
        }
        handling_held_dead_key_ = translation.dead_key_held;
        in_press_handler_ = true;
        const HookAnswer answer = handlers_.on_press(translation.event);
        handling_held_dead_key_ = false;
        if (answer == HookAnswer::stop) {
            stopping_ = true;
            ended_by_handler_ = true;
            disable_context();
        }
        in_press_handler_ = false;
    } else {
        if (lifted_[event.keycode]) released_while_lifted_[event.keycode] = true;
        handlers_.on_release(translator_.translate_release(event.keycode, event.state));
    }
}

}  // namespace tomerin::x11
