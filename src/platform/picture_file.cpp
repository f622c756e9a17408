#include "platform/picture_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tomerin::platform {

namespace {

std::string kind_of(std::filesystem::file_type type) {
    using std::filesystem::file_type;
    switch (type) {
        case file_type::directory: return "a folder";
        case file_type::fifo: return "a FIFO";
        case file_type::character: return "a character device";
        case file_type::block: return "a block device";
        case file_type::socket: return "a socket";
        default: return "no regular file";
    }
}

std::string size_text(std::size_t bytes) {
    if (bytes % (std::size_t{1} << 20) == 0) {
        return std::to_string(bytes >> 20) + " MiB";
    }
    return std::to_string(bytes) + " bytes";
}

std::string too_large(std::size_t max_bytes) {
    return "it is larger than " + size_text(max_bytes) + ", far more than any picture needs";
}

}  // namespace

std::string picture_file_problem(const std::filesystem::path& path, std::size_t max_bytes) {
    std::error_code error;
    // Symbolic links are followed: what counts is what would be read.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) {
        return error.message();
    }
    if (status.type() != std::filesystem::file_type::regular) {
        return "it is " + kind_of(status.type()) + ", not a regular file";
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return error.message();
    }
    if (size > max_bytes) {
        return too_large(max_bytes);
    }
    return {};
}

PictureFile read_picture_file(const std::filesystem::path& path, std::size_t max_bytes) {
    PictureFile file;
    file.error = picture_file_problem(path, max_bytes);
    if (!file.error.empty()) {
        return file;
    }
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        file.error = std::strerror(errno);
        return file;
    }
    // Reading stops one byte past the limit, which tells a file that grew since it
    // was looked at.
    char buffer[65536];
    while (stream && file.bytes.size() <= max_bytes) {
        stream.read(buffer, static_cast<std::streamsize>(
                                std::min(sizeof buffer, max_bytes + 1 - file.bytes.size())));
        file.bytes.insert(file.bytes.end(), buffer, buffer + stream.gcount());
    }
    if (stream.bad()) {
        file.error = std::strerror(errno);
    } else if (file.bytes.size() > max_bytes) {
        file.error = too_large(max_bytes);
    }
    if (!file.error.empty()) {
        file.bytes.clear();
    }
    return file;
}

}  // namespace tomerin::platform
