// One line for the user from the keyboard layer, in Spanish, shown by the main window:
// why the keys are not being changed and what to do about it. Empty when all is well.
#pragma once

#include <string>

namespace tomerin::platform {

// Called on whichever thread posts; it must only hand the news to the GUI thread,
// which then reads current_notice().
using NoticeChangedCallback = void (*)();
void set_notice_changed_callback(NoticeChangedCallback callback);

void post_notice(std::string line);
std::string current_notice();

}  // namespace tomerin::platform
