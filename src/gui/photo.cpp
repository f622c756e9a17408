#include "gui/photo.hpp"

#include <tk.h>

#include "platform/picture_file.hpp"
#include "platform/png_header.hpp"

namespace tomerin::gui {

image::Rgba photo_pixels(Commands& tk, const std::string& name) {
    image::Rgba picture;
    if (tk.failed()) {
        return picture;
    }
    Tk_PhotoHandle photo = Tk_FindPhoto(tk.interp(), name.c_str());
    if (photo == nullptr) {
        tk.fail("no photo image " + name);
        return picture;
    }
    Tk_PhotoImageBlock block{};
    Tk_PhotoGetImage(photo, &block);
    picture.width = block.width;
    picture.height = block.height;
    picture.pixels.resize(static_cast<std::size_t>(block.width) * block.height * 4);
    std::uint8_t* target = picture.pixels.data();
    for (int y = 0; y < block.height; ++y) {
        const unsigned char* pixel = block.pixelPtr + static_cast<std::ptrdiff_t>(y) * block.pitch;
        for (int x = 0; x < block.width; ++x, pixel += block.pixelSize, target += 4) {
            for (int channel = 0; channel < 4; ++channel) {
                target[channel] = pixel[block.offset[channel]];
            }
        }
    }
    return picture;
}

std::string read_png_photo(Commands& tk, const std::filesystem::path& file, std::uint32_t max_side) {
    if (tk.failed()) {
        return {};
    }
    const platform::PictureFile picture = platform::read_picture_file(file);
    if (!picture.error.empty()) {
        tk.fail(picture.error);
        return {};
    }
    const image::PngHeader header = image::read_png_header(picture.bytes);
    if (!header.error.empty()) {
        tk.fail(header.error);
        return {};
    }
    if (header.width > max_side || header.height > max_side) {
        tk.fail("it is a picture of " + image::size_text(header.width, header.height) +
                " pixels, larger than the " + image::size_text(max_side, max_side) +
                " the program reads");
        return {};
    }
    Tcl_Obj* data =
        Tcl_NewByteArrayObj(picture.bytes.data(), static_cast<int>(picture.bytes.size()));
    return tk({"image", "create", "photo", "-format", "png", "-data", data});
}

std::string new_photo(Commands& tk, const image::Rgba& picture) {
    const std::string name =
        tk({"image", "create", "photo", "-width", picture.width, "-height", picture.height});
    if (tk.failed()) {
        return {};
    }
    Tk_PhotoImageBlock block{};
    // Tk only reads the block.
    block.pixelPtr = const_cast<unsigned char*>(picture.pixels.data());
    block.width = picture.width;
    block.height = picture.height;
    block.pitch = picture.width * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    if (Tk_PhotoPutBlock(tk.interp(), Tk_FindPhoto(tk.interp(), name.c_str()), &block, 0, 0,
                         picture.width, picture.height, TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
        tk.fail(Tcl_GetString(Tcl_GetObjResult(tk.interp())));
        return {};
    }
    return name;
}

}  // namespace tomerin::gui
