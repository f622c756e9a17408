// The program's data files are small pictures, read whole into memory. A file in
// their place that is no regular file (a FIFO, a device such as /dev/zero, a
// folder) or that is far larger than any picture of ours is refused before it is
// read, so that it can neither hang the program nor fill its memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tomerin::platform {

// Ours are some 50 KiB; a picture ten times the size of the largest we accept, with
// no compression at all, would still fit.
inline constexpr std::size_t MAX_PICTURE_FILE_BYTES = std::size_t{8} << 20;

struct PictureFile {
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty once read; else why not, for a person to act on
};

// Why `path` cannot be read as a picture file ("No such file or directory", "it is a
// FIFO, not a regular file", ...), or empty when it can.
[[nodiscard]] std::string picture_file_problem(const std::filesystem::path& path,
                                 std::size_t max_bytes = MAX_PICTURE_FILE_BYTES);

// The whole of `path` when it is a regular file of at most `max_bytes`. At most
// `max_bytes` + 1 bytes are ever read, even if the file is swapped meanwhile.
PictureFile read_picture_file(const std::filesystem::path& path,
                              std::size_t max_bytes = MAX_PICTURE_FILE_BYTES);

}  // namespace tomerin::platform
