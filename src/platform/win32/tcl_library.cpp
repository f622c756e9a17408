// The Windows package keeps Tcl's scripts in lib\tcl8.6 beside tomerin.exe (and
// Tk's in lib\tk8.6, which Tk finds next to Tcl's), a folder that Tcl would not
// search by itself. Tcl looks in TCL_LIBRARY first, so this sets it for the
// process before main runs and so before any interpreter exists. It also keeps a
// TCL_LIBRARY of another Tcl installation on the machine from being used.
#include <windows.h>

#include <cstdio>
#include <filesystem>

#include "platform/resources.hpp"

namespace {

bool point_tcl_library_beside_executable() {
    const std::filesystem::path executable = tomerin::platform::executable_path();
    if (executable.empty()) {
        std::fprintf(stderr, "tomerin: cannot learn the program's own path (error %lu)\n",
                     GetLastError());
        return false;
    }
    const std::filesystem::path library = executable.parent_path() / L"lib" / L"tcl8.6";
    if (SetEnvironmentVariableW(L"TCL_LIBRARY", library.c_str()) == 0) {
        std::fprintf(stderr, "tomerin: cannot set TCL_LIBRARY (error %lu)\n", GetLastError());
        return false;
    }
    return true;
}

[[maybe_unused]] const bool tcl_library_is_set = point_tcl_library_beside_executable();

}  // namespace
