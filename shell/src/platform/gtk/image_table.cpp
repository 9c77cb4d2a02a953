/*
 * Turns raw pixels, encoded image bytes or an image file into stored pixbufs, and gives back their
 * pixels or size by id. Control enters at ImageTable::operation: raw pixels are only checked and
 * wrapped, while encoded data, given by the page or read from disk, passes through decode_image.
 * Both ways end in add, whose id the page sends back as `rid` for find to look up. The helpers
 * report failure with an empty result, which operation turns into a refusal before add is reached,
 * so a failed creation uses up no id.
 */
#include "image_table.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "command_handler.hpp"

namespace vorlane::gtk {

namespace {

using nlohmann::json;

// Bytes given by the page: an array of numbers 0-255 or a base64 text.
std::optional<std::vector<std::uint8_t>> byte_argument(const json& value) {
    std::vector<std::uint8_t> bytes;
    if (value.is_string()) {
        // GLib allocates the decoded buffer and g_autofree releases it, so the bytes are copied
        // out first: "AQID" gives 1, 2, 3.
        gsize length = 0;
        g_autofree guchar* decoded =
            g_base64_decode(value.get_ref<const std::string&>().c_str(), &length);
        bytes.assign(decoded, decoded + length);
        return bytes;
    }
    if (!value.is_array()) return std::nullopt;
    for (const json& item : value) {
        // The type is tested first because get<int>() throws on a text. One bad item refuses the
        // whole array: [0, 256] gives nothing, since the cast below would turn 256 into 0, while
        // [] gives an empty vector.
        if (!item.is_number_integer() || item.get<int>() < 0 || item.get<int>() > 255) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(item.get<int>()));
    }
    return bytes;
}

// The largest image file the page may have read: far above any picture a
// panel shows, and small enough to read at once on the window's thread.
constexpr off_t kMostImageFileBytes = off_t{32} * 1024 * 1024;

// Owns one descriptor, so that each early return in read_image_file closes it. A failed open's -1
// may be held too and is not closed.
class OpenFile {
  public:
    explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
    // A copy would close the same descriptor number twice, perhaps after it had been given to
    // another file.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (descriptor_ >= 0) close(descriptor_);
    }
    int get() const { return descriptor_; }

  private:
    int descriptor_;
};

// Reads an image file for `image:from_path`. This runs on the window's
// thread, so only a regular file of bounded size is read: a device, a pipe
// or a socket (/dev/zero, a FIFO nobody writes) could block or never end.
// Opening does not block either, even on a FIFO.
std::optional<std::vector<std::uint8_t>> read_image_file(const std::string& path,
                                                         std::string& error_text) {
    const OpenFile file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        error_text = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat status {};
    // The open descriptor is examined, not the path, so the file checked is the very one read
    // below even if the path is replaced meanwhile.
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error_text = path + " is not a regular file";
        return std::nullopt;
    }
    // Checked before the buffer is allocated, since the buffer takes the file's full size. A file
    // of exactly 33,554,432 bytes still passes.
    if (status.st_size > kMostImageFileBytes) {
        error_text = path + " is larger than an image file may be (32 MiB)";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    // A file that grows meanwhile is read only up to its size when opened.
    while (filled < bytes.size()) {
        // read may return less than asked: if 60 of 100 bytes arrive, the next turn asks for 40 at
        // offset 60.
        const ssize_t got = read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error_text = path + ": " + std::strerror(errno);
            return std::nullopt;
        }
        // The file shrank after its size was taken. Without this the loop would never end; the
        // resize below then cuts off the unfilled zeros.
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

GObjectPtr<GdkPixbuf> decode_image(const std::vector<std::uint8_t>& bytes,
                                   std::string& error_text) {
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    g_autoptr(GError) error = nullptr;
    // Closing tells the loader that no more data follows, so an incomplete image may be reported
    // only then. Both results are checked before the pixbuf is fetched.
    if (!gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error) ||
        !gdk_pixbuf_loader_close(loader.get(), &error)) {
        error_text = error ? error->message : "the image could not be decoded";
        return {};
    }
    // This pointer is borrowed from the loader and must not be released here; gdk_pixbuf_add_alpha
    // returns a new pixbuf, which the caller owns.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) {
        error_text = "the image could not be decoded";
        return {};
    }
    // Every image is kept as 8-bit RGBA so that reading its pixels is uniform.
    return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
}

std::vector<std::uint8_t> rgba_bytes(GdkPixbuf* pixbuf) {
    const auto width = static_cast<std::size_t>(gdk_pixbuf_get_width(pixbuf));
    const auto height = static_cast<std::size_t>(gdk_pixbuf_get_height(pixbuf));
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(width * height * 4);
    // Rows may be padded, so each starts at a multiple of the stride but only width x 4 bytes are
    // copied. The result is tightly packed, the layout `image:new` accepts.
    for (std::size_t row = 0; row < height; ++row) {
        const guint8* line = pixels + row * stride;
        bytes.insert(bytes.end(), line, line + width * 4);
    }
    return bytes;
}

}  // namespace

std::uint32_t ImageTable::add(GObjectPtr<GdkPixbuf> image) {
    // The counter is held by reference, so this step also moves it on for whoever else draws ids
    // from it.
    const std::uint32_t id = next_id_++;
    images_.emplace(id, std::move(image));
    return id;
}

GdkPixbuf* ImageTable::find(const json& args) const {
    // The key is tested before it is read because operator[] on a const json must not be given a
    // missing key. A negative or fractional `rid` counts as no image.
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned()) {
        return nullptr;
    }
    auto found = images_.find(args["rid"].get<std::uint32_t>());
    // The table keeps ownership; the pointer is good only until close erases the entry.
    return found == images_.end() ? nullptr : found->second.get();
}

CommandResult ImageTable::operation(const std::string& operation, const json& args) {
    if (operation == "new") {
        auto bytes =
            args.is_object() && args.contains("rgba") ? byte_argument(args["rgba"]) : std::nullopt;
        if (!bytes || !args.contains("width") || !args.contains("height") ||
            !args["width"].is_number_unsigned() || !args["height"].is_number_unsigned()) {
            return refuse("invalid args `rgba`, `width`, `height` for command `image:new`");
        }
        const int width = args["width"].get<int>();
        const int height = args["height"].get<int>();
        // GdkPixbuf trusts the stated size, so a short buffer would be read past its end. A 2 x 2
        // image needs exactly 16 bytes. The factors are widened before multiplying so that the
        // product does not overflow an int.
        if (width <= 0 || height <= 0 ||
            bytes->size() !=
                static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
            return refuse("image:new: the pixels do not match width x height x 4 bytes");
        }
        // g_bytes_new copies the pixels, since the vector ends with this call while the pixbuf
        // lives on in the table and holds its own reference to the copy.
        g_autoptr(GBytes) pixels = g_bytes_new(bytes->data(), bytes->size());
        auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
            pixels, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4));
        return Reply{add(std::move(pixbuf))};
    }
    if (operation == "from_bytes" || operation == "from_path") {
        std::vector<std::uint8_t> bytes;
        if (operation == "from_bytes") {
            auto given = args.is_object() && args.contains("bytes") ? byte_argument(args["bytes"])
                                                                    : std::nullopt;
            if (!given) return refuse("invalid args `bytes` for command `image:from_bytes`");
            bytes = std::move(*given);
        } else {
            const std::string path = TRY(string_argument(args, "path", "image:from_path"));
            std::string error_text;
            auto contents = read_image_file(path, error_text);
            if (!contents) return refuse(error_text);
            bytes = std::move(*contents);
        }
        std::string error_text;
        auto pixbuf = decode_image(bytes, error_text);
        if (!pixbuf) return refuse(error_text);
        return Reply{add(std::move(pixbuf))};
    }
    // From here on an existing image is needed, so an unknown operation without a valid `rid` is
    // refused for the `rid`, not as unimplemented.
    GdkPixbuf* pixbuf = find(args);
    if (!pixbuf) return refuse("image:" + operation + ": no image with this `rid`");
    if (operation == "rgba") return Reply{rgba_bytes(pixbuf)};
    if (operation == "size") {
        return Reply{json{{"width", gdk_pixbuf_get_width(pixbuf)},
                          {"height", gdk_pixbuf_get_height(pixbuf)}}};
    }
    return refuse("Command image:" + operation + " is not implemented by this shell");
}

}  // namespace vorlane::gtk
