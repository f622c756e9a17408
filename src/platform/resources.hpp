// The resource folder: where "icono.ico" and "icono.png" are looked up.
#pragma once

#include <filesystem>
#include <string_view>

namespace tomerin::platform {

// The absolute path of the running executable; empty if the system cannot tell.
// One implementation per operating system.
std::filesystem::path executable_path();

// An installed program (the Debian package, `cmake --install`, the build tree, which
// is laid out the same way) keeps its data files in <prefix>/share/tomerin beside
// <prefix>/bin, or, as the Windows zip does, beside the executable itself. Any other
// program uses the current working directory, made absolute.
std::filesystem::path resource_folder();

// `name` joined to the resource folder, worked out afresh for every file.
std::filesystem::path resource_file(std::string_view name);

}  // namespace tomerin::platform
