// Tk on X11 cannot read .ico files: their pictures are decoded here and handed to
// `wm iconphoto`, which copies them into the window's _NET_WM_ICON property.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "gui/photo.hpp"
#include "gui/tk.hpp"
#include "gui/window_icon.hpp"
#include "platform/image.hpp"

namespace tomerin::gui {

namespace {

std::string read_whole_file(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    if (!file) {
        return std::strerror(errno);
    }
    std::uint8_t buffer[16384];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    if (std::ferror(file.get())) {
        return std::strerror(errno);
    }
    return {};
}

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
    std::vector<std::uint8_t> bytes;
    if (std::string reason = read_whole_file(ico, bytes); !reason.empty()) {
        return "cannot read the icon " + file + ": " + reason;
    }
    image::IcoResult decoded = image::decode_ico(bytes);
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
