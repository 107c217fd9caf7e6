#include "bare_exr.h"

#include <ImfArray.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace celorama_bench {
namespace {

// A multiple of the rows in a block of either compression.
constexpr int bandRows = 64;
// OpenEXR's threads: none, as the viewer's reader (src/exr_reader.cpp) has it decode on the
// calling thread alone, so that both decode with the same help.
constexpr int decodingThreads = 0;

}  // namespace

bool writeExrFile(const std::string& path, const HdrPicture& picture, bool piz, std::string* error)
{
    // OpenEXR throws on every failure; nothing of it goes past this function.
    try {
        Imf::Header header(picture.width, picture.height);
        header.compression() = piz ? Imf::PIZ_COMPRESSION : Imf::ZIP_COMPRESSION;
        const char* names[] = {"R", "G", "B"};
        for (const char* name : names)
            header.channels().insert(name, Imf::Channel(Imf::HALF));
        Imf::OutputFile file(path.c_str(), header);
        // OpenEXR writes halves only from halves: the floats are rounded a band of rows at a
        // time, so that the whole picture is never held twice.
        const size_t rowValues = size_t(picture.width) * 3;
        std::vector<half> band(rowValues * bandRows);
        for (int first = 0; first < picture.height; first += bandRows) {
            const int count = std::min(bandRows, picture.height - first);
            const float* from = &picture.rgb[rowValues * first];
            for (size_t i = 0; i < rowValues * count; ++i)
                band[i] = half(from[i]);
            // The slices are addressed by the file's row numbers, which start at this band.
            char* origin = reinterpret_cast<char*>(band.data() - rowValues * first);
            Imf::FrameBuffer frame;
            for (int c = 0; c < 3; ++c)
                frame.insert(names[c], Imf::Slice(Imf::HALF, origin + c * sizeof(half),
                                                  3 * sizeof(half), rowValues * sizeof(half)));
            file.setFrameBuffer(frame);
            file.writePixels(count);
        }
        return true;
    } catch (const std::exception& e) {
        *error = path + ": OpenEXR could not write it: " + e.what();
        return false;
    }
}

size_t decodeExrBare(const std::string& path)
{
    try {
        Imf::RgbaInputFile file(path.c_str(), decodingThreads);
        const Imath::Box2i window = file.dataWindow();
        const long width = window.max.x - window.min.x + 1;
        const long height = window.max.y - window.min.y + 1;
        Imf::Array2D<Imf::Rgba> pixels(height, width);
        file.setFrameBuffer(&pixels[0][0] - window.min.x - window.min.y * width, 1,
                            static_cast<size_t>(width));
        file.readPixels(window.min.y, window.max.y);
        return static_cast<size_t>(width * height) * sizeof(Imf::Rgba);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace celorama_bench
