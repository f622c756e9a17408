#include "platform/resources.hpp"

#include <system_error>

namespace tomerin::platform {

namespace {

bool holds_data_files(const std::filesystem::path& folder) {
    std::error_code ignored;
    return std::filesystem::exists(folder / "icono.ico", ignored) ||
           std::filesystem::exists(folder / "icono.png", ignored);
}

}  // namespace

std::filesystem::path resource_folder() {
    const std::filesystem::path executable = executable_path();
    if (!executable.empty()) {
        const std::filesystem::path bin = executable.parent_path();
        const std::filesystem::path shared = bin.parent_path() / "share" / "tomerin";
        std::error_code ignored;
        if (std::filesystem::is_directory(shared, ignored)) {
            return shared;
        }
        if (holds_data_files(bin)) {
            return bin;
        }
    }
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::filesystem::path(".") : current;
}

std::filesystem::path resource_file(std::string_view name) { return resource_folder() / name; }

}  // namespace tomerin::platform
