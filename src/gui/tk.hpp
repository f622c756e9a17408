// A thin layer over the Tcl/Tk C API: every Tk command is given as its words, so no
// text is ever pasted into a script and no quoting can go wrong.
#pragma once

#include <tcl.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tomerin::gui {

// The interpreter of the main window, set once it exists; the secondary windows
// are built in it.
extern Tcl_Interp* main_interp;

// One word of a Tk command: a text, a number, or a ready Tcl value such as a list.
class Word {
public:
    Word(std::string_view text);
    Word(const char* text);
    Word(const std::string& text);
    Word(int number);
    Word(Tcl_Obj* value);
    Tcl_Obj* value() const { return value_; }

private:
    Tcl_Obj* value_;
};

// A Tcl list, for option values such as a font {Cambria 12 bold} or pady {0 10}, or
// a command for a widget's -command.
Tcl_Obj* list(std::initializer_list<Word> words);

// Runs Tk commands one after another and stops at the first failure: every later
// call is skipped, so a window is built as a plain sequence of calls and checked once.
class Commands {
public:
    explicit Commands(Tcl_Interp* interp) : interp_(interp) {}

    // The command's result (the name of a new image, say); empty after a failure.
    std::string operator()(std::initializer_list<Word> words);
    std::string operator()(const std::vector<Word>& words);

    // Records a failure found outside Tcl; the first failure is the one kept.
    void fail(std::string message);

    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }
    Tcl_Interp* interp() const { return interp_; }

private:
    Tcl_Interp* interp_;
    bool failed_ = false;
    std::string error_;
};

// A Tcl command that runs `action` with the command's arguments (without its name).
using Action = std::function<void(const std::vector<std::string>& arguments)>;
void define_command(Tcl_Interp* interp, const std::string& name, Action action);

}  // namespace tomerin::gui
