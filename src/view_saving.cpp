#include "view_saving.h"

#include "picture_folder.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

// The file's name without its last suffix; a name that starts with its only dot keeps it.
std::string stemOf(const std::string& path)
{
    const std::string name = fileNameOf(path);
    const std::string::size_type dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The reason is the system's, which the caller reads from errno: libpng's own words ("Write
// Error") say less.
void quietPNGError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void quietPNGWarning(png_structp, png_const_charp) {}

// libpng's long jump skips destructors: nothing here holds one, and nothing that changes after
// setjmp is used after the jump.
bool writePNG(std::FILE* file, const ViewPixels& pixels)
{
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quietPNGError, quietPNGWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        errno = ENOMEM;
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width),
                 static_cast<png_uint_32>(pixels.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t stride = 3 * static_cast<size_t>(pixels.width);
    // OpenGL reads the bottom row first, a PNG holds the top row first.
    for (int y = pixels.height - 1; y >= 0; --y)
        png_write_row(png, pixels.rgb.data() + static_cast<size_t>(y) * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool reportUnsaved(const std::string& name, int error)
{
    std::fprintf(stderr, "celorama: \"%s\": %s; the view is not saved\n", name.c_str(),
                 std::strerror(error));
    return false;
}

// Writes the file created as `fd`, which it closes, and removes it when it cannot be written
// whole: a disk that fills up says so only as the last bytes go out.
bool writeViewFile(int fd, const std::string& name, const ViewPixels& pixels)
{
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        const int error = errno;
        close(fd);
        std::remove(name.c_str());
        return reportUnsaved(name, error);
    }
    errno = 0;
    bool written = writePNG(file, pixels) && std::fflush(file) == 0;
    int error = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written)
        return true;
    std::remove(name.c_str());
    return reportUnsaved(name, error != 0 ? error : EIO);
}

}  // namespace

std::string savedViewName(const std::string& picturePath, const std::tm& time, int attempt)
{
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &time);
    std::string name = stemOf(picturePath) + "-" + stamp;
    if (attempt > 1)
        name += "-" + std::to_string(attempt);
    return name + ".png";
}

bool saveView(const ViewPixels& pixels, const std::string& picturePath, std::time_t now)
{
    std::tm local{};
    localtime_r(&now, &local);
    // O_EXCL takes a name no other file has, even one made since the last try.
    for (int attempt = 1;; ++attempt) {
        const std::string name = savedViewName(picturePath, local, attempt);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return reportUnsaved(name, errno);
        if (fd < 0)
            continue;
        if (!writeViewFile(fd, name, pixels))
            return false;
        // Flushed at once, for whoever follows the output as the viewer runs.
        std::printf("celorama: Saved the view as \"%s\"\n", name.c_str());
        std::fflush(stdout);
        return true;
    }
}
