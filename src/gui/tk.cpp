#include "gui/tk.hpp"

#include <vector>

namespace tomerin::gui {

Tcl_Interp* main_interp = nullptr;

Word::Word(std::string_view text)
    : value_(Tcl_NewStringObj(text.data(), static_cast<int>(text.size()))) {}
Word::Word(const char* text) : Word(std::string_view(text)) {}
Word::Word(const std::string& text) : Word(std::string_view(text)) {}
Word::Word(int number) : value_(Tcl_NewIntObj(number)) {}
Word::Word(Tcl_Obj* value) : value_(value) {}

Tcl_Obj* list(std::initializer_list<Word> words) {
    Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
    for (const Word& word : words) {
        Tcl_ListObjAppendElement(nullptr, result, word.value());
    }
    return result;
}

std::string Commands::operator()(std::initializer_list<Word> words) {
    return (*this)(std::vector<Word>(words));
}

std::string Commands::operator()(const std::vector<Word>& words) {
    std::vector<Tcl_Obj*> objv;
    objv.reserve(words.size());
    // Every word is owned here for the call's length, so that the values of a
    // skipped call are freed as well.
    for (const Word& word : words) {
        Tcl_IncrRefCount(word.value());
        objv.push_back(word.value());
    }
    std::string result;
    if (!failed_) {
        if (Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) ==
            TCL_OK) {
            result = Tcl_GetString(Tcl_GetObjResult(interp_));
        } else {
            fail(Tcl_GetString(Tcl_GetObjResult(interp_)));
        }
    }
    for (Tcl_Obj* value : objv) {
        Tcl_DecrRefCount(value);
    }
    return result;
}

void Commands::fail(std::string message) {
    if (!failed_) {
        failed_ = true;
        error_ = std::move(message);
    }
}

namespace {

int run_action(ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    std::vector<std::string> arguments;
    for (int i = 1; i < objc; ++i) {
        arguments.emplace_back(Tcl_GetString(objv[i]));
    }
    (*static_cast<Action*>(data))(arguments);
    return TCL_OK;
}

void delete_action(ClientData data) { delete static_cast<Action*>(data); }

}  // namespace

void define_command(Tcl_Interp* interp, const std::string& name, Action action) {
    Tcl_CreateObjCommand(interp, name.c_str(), run_action, new Action(std::move(action)),
                         delete_action);
}

}  // namespace tomerin::gui
