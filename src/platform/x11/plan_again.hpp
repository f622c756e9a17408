// Whether a plan whose first keys had to wait for new bindings of spare keycodes is
// taken back before anything of it is sent, to be made again once the keys RECORD
// reported during the wait are read. No display here: the output asks before its
// first keys go.
//
// Binding waits for the program's answers to pings (a few milliseconds, more on a
// busy machine); at 200 keys/s a key of the user's reached the program meanwhile,
// took our first Backspace, and the next plan went back to before it, each longer
// than the last, until the corrections were given up (bursts of hundreds of keys
// left as typed). The plan made again finds its characters bound and is sent: only
// one plan in a row is taken back, so that one that binds the keys typed meanwhile
// does not wait and go back again for ever.
#pragma once

namespace tomerin::x11 {

class PlanAgain {
public:
    // Before the first keys of a plan go; `bound_spare_keys`: it bound spare
    // keycodes for them. True: take it back and plan again.
    bool after_binding(bool bound_spare_keys) {
        const bool again = bound_spare_keys && !taken_back_;
        taken_back_ = again;
        return again;
    }

private:
    bool taken_back_ = false;  // the last plan asked about was taken back
};

}  // namespace tomerin::x11
