// Tk photo images to and from plain pixel buffers, so that our own picture code
// works on what Tk decoded and Tk shows what our code made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "gui/tk.hpp"
#include "platform/image.hpp"

namespace tomerin::gui {

// The pixels of the photo image `name`; records a failure in `tk` if there is none.
image::Rgba photo_pixels(Commands& tk, const std::string& name);

// A new photo image holding the PNG picture `file`, read only when it is a regular
// file of a picture's size whose header announces at most `max_side` pixels a side,
// so that Tk never allocates for a picture no one would show; returns its name, or
// empty after a failure recorded in `tk` (the reason only: the caller names the file).
[[nodiscard]] std::string read_png_photo(Commands& tk, const std::filesystem::path& file, std::uint32_t max_side);

// A new photo image holding `picture`; returns its name, or empty after a failure.
[[nodiscard]] std::string new_photo(Commands& tk, const image::Rgba& picture);

}  // namespace tomerin::gui
