// How Tomerin tells the person who started it that it cannot go on. A program
// started from a desktop menu or from Explorer has no terminal: the line on stderr
// is kept for whoever reads it, and a message box in Spanish is what a user sees.
#pragma once

#include <string>
#include <string_view>

namespace tomerin::gui {

// Writes "tomerin: <log_line>" on stderr, then shows `message` (Spanish: what failed,
// naming the file or the cause, and what to do) in a message box and waits for the
// person to close it. Where no box can be shown (no display), stderr is all there is.
void report_fatal_error(const std::string& log_line, const std::string& message);

// In Spanish, how a person gets back the program's files on this system.
std::string_view reinstall_advice();

}  // namespace tomerin::gui
