// Tk photo images to and from plain pixel buffers, so that our own picture code
// works on what Tk decoded and Tk shows what our code made.
#pragma once

#include <string>

#include "gui/tk.hpp"
#include "platform/image.hpp"

namespace tomerin::gui {

// The pixels of the photo image `name`; records a failure in `tk` if there is none.
image::Rgba photo_pixels(Commands& tk, const std::string& name);

// A new photo image holding `picture`; returns its name, or empty after a failure.
std::string new_photo(Commands& tk, const image::Rgba& picture);

}  // namespace tomerin::gui
