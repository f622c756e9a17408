// Tk on X11 cannot read .ico files: their pictures are decoded here and handed to
// `wm iconphoto`, which copies them into the window's _NET_WM_ICON property.
#include <vector>

#include "gui/photo.hpp"
#include "gui/tk.hpp"
#include "gui/window_icon.hpp"
#include "platform/ico.hpp"
#include "platform/picture_file.hpp"

namespace tomerin::gui {

namespace {

// A new photo image holding `entry`; Tk decodes PNG-compressed entries itself.
std::string photo_of(Commands& tk, const image::IcoEntry& entry) {
    if (!entry.png.empty()) {
        Tcl_Obj* data =
            Tcl_NewByteArrayObj(entry.png.data(), static_cast<int>(entry.png.size()));
        return tk({"image", "create", "photo", "-format", "png", "-data", data});
    }
    return new_photo(tk, entry.bitmap);
}

}  // namespace

std::string set_window_icon(Tcl_Interp* interp, const std::string& window,
                            const std::filesystem::path& ico) {
    const std::string file = ico.string();
    const platform::PictureFile read = platform::read_picture_file(ico);
    if (!read.error.empty()) {
        return "cannot read the icon " + file + ": " + read.error;
    }
    image::IcoResult decoded = image::decode_ico(read.bytes);
    if (!decoded.error.empty()) {
        return "cannot use " + file + " as an icon: " + decoded.error;
    }
    if (decoded.entries.empty()) {
        return "cannot use " + file + " as an icon: it holds no picture";
    }

    Commands tk(interp);
    std::string error;
    std::vector<std::string> photos;
    for (const image::IcoEntry& entry : decoded.entries) {
        std::string photo = photo_of(tk, entry);
        if (tk.failed()) {
            error = "its " + std::to_string(entry.width) + "x" + std::to_string(entry.height) +
                    " picture: " + tk.error();
            break;
        }
        photos.push_back(std::move(photo));
    }
    if (error.empty()) {
        std::vector<Word> iconphoto{"wm", "iconphoto", window};
        iconphoto.insert(iconphoto.end(), photos.begin(), photos.end());
        tk(iconphoto);
        error = tk.error();
    }
    // The window keeps its own copy of the pixels; the photos are no longer needed.
    for (const std::string& photo : photos) {
        Commands cleanup(interp);
        cleanup({"image", "delete", photo});
    }
    if (!error.empty()) {
        return "cannot use " + file + " as an icon: " + error;
    }
    return {};
}

}  // namespace tomerin::gui
