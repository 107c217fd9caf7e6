#include "exr_fixtures.h"

#include "png_fixtures.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfTiledOutputFile.h>
#include <ImfTiledOutputPart.h>

#include <cstring>
#include <exception>

namespace celorama_test {
namespace {

// OpenEXR writes through a stream it can seek in, to fill in the offset table at the end.
class MemoryStream final : public Imf::OStream {
public:
    explicit MemoryStream(std::vector<uint8_t>* bytes) : Imf::OStream("memory"), bytes_(bytes) {}

    void write(const char c[], int n) override
    {
        const size_t end = position_ + static_cast<size_t>(n);
        if (end > bytes_->size())
            bytes_->resize(end);
        std::memcpy(bytes_->data() + position_, c, static_cast<size_t>(n));
        position_ = end;
    }
    uint64_t tellp() override
    {
        return position_;
    }
    void seekp(uint64_t pos) override
    {
        position_ = pos;
    }

private:
    std::vector<uint8_t>* bytes_;
    size_t position_ = 0;
};

Imf::Compression compressionOf(ExrCompression compression)
{
    switch (compression) {
    case ExrCompression::none:
        return Imf::NO_COMPRESSION;
    case ExrCompression::rle:
        return Imf::RLE_COMPRESSION;
    case ExrCompression::zips:
        return Imf::ZIPS_COMPRESSION;
    case ExrCompression::zip:
        return Imf::ZIP_COMPRESSION;
    case ExrCompression::piz:
        return Imf::PIZ_COMPRESSION;
    case ExrCompression::pxr24:
        return Imf::PXR24_COMPRESSION;
    case ExrCompression::b44:
        return Imf::B44_COMPRESSION;
    case ExrCompression::b44a:
        return Imf::B44A_COMPRESSION;
    case ExrCompression::dwaa:
        return Imf::DWAA_COMPRESSION;
    case ExrCompression::dwab:
        return Imf::DWAB_COMPRESSION;
    }
    return Imf::ZIP_COMPRESSION;
}

std::vector<std::string> channelNames(ExrChannels channels)
{
    switch (channels) {
    case ExrChannels::rgb:
        return {"R", "G", "B"};
    case ExrChannels::rgba:
        return {"R", "G", "B", "A"};
    case ExrChannels::y:
        return {"Y"};
    case ExrChannels::ya:
        return {"Y", "A"};
    case ExrChannels::yc:
        break;
    }
    return {};
}

int dataWidthOf(const ExrSpec& spec)
{
    return spec.dataWidth ? spec.dataWidth : spec.width;
}

int dataHeightOf(const ExrSpec& spec)
{
    return spec.dataHeight ? spec.dataHeight : spec.height;
}

Imf::Header headerFor(const ExrSpec& spec)
{
    const Imath::Box2i display({0, 0}, {spec.width - 1, spec.height - 1});
    const Imath::Box2i data({spec.dataLeft, spec.dataTop}, {spec.dataLeft + dataWidthOf(spec) - 1,
                                                            spec.dataTop + dataHeightOf(spec) - 1});
    Imf::Header header(display, data, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y,
                       compressionOf(spec.compression));
    for (const std::string& name : channelNames(spec.channels))
        header.channels().insert(name, Imf::Channel(spec.floatChannels ? Imf::FLOAT : Imf::HALF));
    if (spec.tiled)
        header.setTileDescription(Imf::TileDescription(static_cast<unsigned>(spec.tileSize),
                                                       static_cast<unsigned>(spec.tileSize)));
    return header;
}

// The data window's values of one channel, row by row: the picture's where the display window
// holds them, exrOverscan elsewhere, all plus `offset`.
std::vector<float> channelValues(const ExrSpec& spec, const std::vector<float>& rgb,
                                 const std::string& name, float offset)
{
    std::vector<float> values;
    for (int row = 0; row < dataHeightOf(spec); ++row) {
        for (int column = 0; column < dataWidthOf(spec); ++column) {
            const int x = spec.dataLeft + column;
            const int y = spec.dataTop + row;
            float value = exrOverscan;
            if (name == "A") {
                value = exrAlpha;
            } else if (x >= 0 && x < spec.width && y >= 0 && y < spec.height) {
                const float* pixel = &rgb[(static_cast<size_t>(y) * spec.width + x) * 3];
                value = name == "R"   ? pixel[0]
                        : name == "G" ? pixel[1]
                        : name == "B" ? pixel[2]
                                      : exrLuminance(pixel[0], pixel[1], pixel[2]);
            }
            values.push_back(value + offset);
        }
    }
    return values;
}

// One channel's values, as the file stores them: OutputFile takes slices of the channel's own
// type only.
struct ChannelValues {
    std::vector<float> floats;
    std::vector<Imath::half> halves;
};

std::vector<ChannelValues> partValues(const ExrSpec& spec, const std::vector<float>& rgb, int part)
{
    std::vector<ChannelValues> values;
    for (const std::string& name : channelNames(spec.channels)) {
        ChannelValues channel;
        channel.floats = channelValues(spec, rgb, name, static_cast<float>(part));
        if (!spec.floatChannels) {
            channel.halves.assign(channel.floats.begin(), channel.floats.end());
            channel.floats.clear();
        }
        values.push_back(std::move(channel));
    }
    return values;
}

// Slices into every channel, addressed by the pixel's coordinates, the data window's corner
// included. `values` must outlive the frame buffer.
Imf::FrameBuffer frameBufferFor(const ExrSpec& spec, const std::vector<ChannelValues>& values)
{
    Imf::FrameBuffer frameBuffer;
    const std::vector<std::string> names = channelNames(spec.channels);
    const size_t size = spec.floatChannels ? sizeof(float) : sizeof(Imath::half);
    const size_t rowBytes = size * static_cast<size_t>(dataWidthOf(spec));
    for (size_t c = 0; c < names.size(); ++c) {
        const void* first = spec.floatChannels ? static_cast<const void*>(values[c].floats.data())
                                               : static_cast<const void*>(values[c].halves.data());
        char* origin = static_cast<char*>(const_cast<void*>(first)) -
                       static_cast<long>(size) * spec.dataLeft -
                       static_cast<long>(rowBytes) * spec.dataTop;
        frameBuffer.insert(names[c], Imf::Slice(spec.floatChannels ? Imf::FLOAT : Imf::HALF, origin,
                                                size, rowBytes));
    }
    return frameBuffer;
}

template <typename Writer> void writeScanlines(Writer& writer, const Imf::FrameBuffer& frameBuffer)
{
    writer.setFrameBuffer(frameBuffer);
    const Imath::Box2i& data = writer.header().dataWindow();
    writer.writePixels(data.max.y - data.min.y + 1);
}

template <typename Writer> void writeTiles(Writer& writer, const Imf::FrameBuffer& frameBuffer)
{
    writer.setFrameBuffer(frameBuffer);
    writer.writeTiles(0, writer.numXTiles() - 1, 0, writer.numYTiles() - 1);
}

// OpenEXR's RGBA writer works out luminance and chroma from the Rgba pixels it is given.
void writeLuminanceChroma(const ExrSpec& spec, const std::vector<float>& rgb, Imf::OStream& out)
{
    const std::vector<float> r = channelValues(spec, rgb, "R", 0);
    const std::vector<float> g = channelValues(spec, rgb, "G", 0);
    const std::vector<float> b = channelValues(spec, rgb, "B", 0);
    std::vector<Imf::Rgba> pixels;
    for (size_t i = 0; i < r.size(); ++i)
        pixels.emplace_back(r[i], g[i], b[i], 1.0f);
    Imf::RgbaOutputFile file(out, headerFor(spec), Imf::WRITE_YC);
    file.setFrameBuffer(pixels.data() - spec.dataLeft -
                            static_cast<long>(spec.dataTop) * dataWidthOf(spec),
                        1, static_cast<size_t>(dataWidthOf(spec)));
    file.writePixels(dataHeightOf(spec));
}

void writeParts(const ExrSpec& spec, const std::vector<float>& rgb, Imf::OStream& out)
{
    std::vector<Imf::Header> headers;
    for (int part = 0; part < spec.parts; ++part) {
        headers.push_back(headerFor(spec));
        headers.back().setName("part" + std::to_string(part));
        headers.back().setType(spec.tiled ? Imf::TILEDIMAGE : Imf::SCANLINEIMAGE);
    }
    Imf::MultiPartOutputFile file(out, headers.data(), spec.parts);
    for (int part = 0; part < spec.parts; ++part) {
        const std::vector<ChannelValues> values = partValues(spec, rgb, part);
        const Imf::FrameBuffer frameBuffer = frameBufferFor(spec, values);
        if (spec.tiled) {
            Imf::TiledOutputPart writer(file, part);
            writeTiles(writer, frameBuffer);
        } else {
            Imf::OutputPart writer(file, part);
            writeScanlines(writer, frameBuffer);
        }
    }
}

void writeOnePart(const ExrSpec& spec, const std::vector<float>& rgb, Imf::OStream& out)
{
    const std::vector<ChannelValues> values = partValues(spec, rgb, 0);
    const Imf::FrameBuffer frameBuffer = frameBufferFor(spec, values);
    if (spec.tiled) {
        Imf::TiledOutputFile file(out, headerFor(spec));
        writeTiles(file, frameBuffer);
    } else {
        Imf::OutputFile file(out, headerFor(spec));
        writeScanlines(file, frameBuffer);
    }
}

}  // namespace

float exrLuminance(float red, float green, float blue)
{
    return 0.2126f * red + 0.7152f * green + 0.0722f * blue;
}

uint16_t exrHalf(float value)
{
    return Imath::half(value).bits();
}

std::vector<uint8_t> encodeExr(const ExrSpec& spec, const std::vector<float>& rgb,
                               std::string* error)
{
    if (rgb.size() != static_cast<size_t>(spec.width) * spec.height * 3) {
        *error = "the picture holds " + std::to_string(rgb.size()) + " values, not " +
                 std::to_string(spec.width) + " x " + std::to_string(spec.height) + " x 3";
        return {};
    }
    if (spec.channels == ExrChannels::yc && (spec.floatChannels || spec.tiled || spec.parts > 1)) {
        *error = "OpenEXR's RGBA writer stores luminance and chroma as half scanlines, one part";
        return {};
    }
    std::vector<uint8_t> bytes;
    try {
        MemoryStream out(&bytes);
        if (spec.channels == ExrChannels::yc)
            writeLuminanceChroma(spec, rgb, out);
        else if (spec.parts > 1)
            writeParts(spec, rgb, out);
        else
            writeOnePart(spec, rgb, out);
    } catch (const std::exception& e) {
        *error = e.what();
        return {};
    }
    return bytes;
}

bool writeExr(const std::string& path, const ExrSpec& spec, const std::vector<float>& rgb,
              std::string* error)
{
    const std::vector<uint8_t> bytes = encodeExr(spec, rgb, error);
    if (bytes.empty())
        return false;
    if (!writeFile(path, bytes)) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> exrSeedFiles()
{
    using C = ExrCompression;
    using Ch = ExrChannels;
    struct Seed {
        const char* name;
        int width;
        int height;
        Ch channels;
        C compression;
        bool floatChannels;
        bool tiled;
        int parts;
        int dataLeft;  // the data window's corner; it is centred on the display window
        int dataTop;
    };
    // Odd sides, so that the last block and the last tiles are partial; the tall ones have
    // several blocks of every compression but DWAB's, and the tiled ones several tiles of 4.
    const Seed seeds[] = {
        {"none", 7, 5, Ch::rgb, C::none, false, false, 1, 0, 0},
        {"rle", 7, 5, Ch::rgb, C::rle, false, false, 1, 0, 0},
        {"zips", 7, 5, Ch::rgb, C::zips, false, false, 1, 0, 0},
        {"zip_tall", 11, 41, Ch::rgb, C::zip, false, false, 1, 0, 0},
        {"piz_tall", 11, 71, Ch::rgb, C::piz, false, false, 1, 0, 0},
        {"pxr24", 7, 5, Ch::rgb, C::pxr24, false, false, 1, 0, 0},
        {"b44", 7, 5, Ch::rgb, C::b44, false, false, 1, 0, 0},
        {"b44a", 7, 5, Ch::rgba, C::b44a, false, false, 1, 0, 0},
        {"dwaa", 7, 37, Ch::rgb, C::dwaa, false, false, 1, 0, 0},
        {"dwab", 7, 5, Ch::rgb, C::dwab, false, false, 1, 0, 0},
        {"float_zip_rgba", 7, 5, Ch::rgba, C::zip, true, false, 1, 0, 0},
        {"float_pxr24", 7, 5, Ch::rgb, C::pxr24, true, false, 1, 0, 0},
        {"float_b44", 7, 5, Ch::rgb, C::b44, true, false, 1, 0, 0},
        {"float_dwab", 7, 5, Ch::rgb, C::dwab, true, false, 1, 0, 0},
        {"luminance_none_float", 7, 5, Ch::y, C::none, true, false, 1, 0, 0},
        {"luminance_alpha_piz", 7, 5, Ch::ya, C::piz, false, false, 1, 0, 0},
        {"chroma_piz", 8, 6, Ch::yc, C::piz, false, false, 1, 0, 0},
        {"chroma_rle_tall", 10, 34, Ch::yc, C::rle, false, false, 1, 0, 0},
        {"tiled_zip", 11, 9, Ch::rgb, C::zip, false, true, 1, 0, 0},
        {"tiled_piz_float", 11, 9, Ch::rgba, C::piz, true, true, 1, 0, 0},
        {"tiled_rle_luminance_alpha", 9, 7, Ch::ya, C::rle, false, true, 1, 0, 0},
        {"tiled_dwaa", 9, 7, Ch::rgb, C::dwaa, false, true, 1, 0, 0},
        {"tiled_b44", 9, 7, Ch::rgb, C::b44, false, true, 1, 0, 0},
        {"two_parts_zip", 7, 5, Ch::rgb, C::zip, false, false, 2, 0, 0},
        {"two_parts_tiled_none", 7, 5, Ch::rgba, C::none, false, true, 2, 0, 0},
        {"overscan_zip", 7, 5, Ch::rgb, C::zip, false, false, 1, -2, -3},
        {"data_inside_piz_tiled", 9, 7, Ch::rgb, C::piz, false, true, 1, 2, 1},
    };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const Seed& seed : seeds) {
        ExrSpec spec;
        spec.width = seed.width;
        spec.height = seed.height;
        spec.channels = seed.channels;
        spec.compression = seed.compression;
        spec.floatChannels = seed.floatChannels;
        spec.tiled = seed.tiled;
        spec.tileSize = 4;
        spec.parts = seed.parts;
        spec.dataLeft = seed.dataLeft;
        spec.dataTop = seed.dataTop;
        // Centred on the display window: larger for a negative corner, smaller for a positive.
        spec.dataWidth = seed.width - 2 * seed.dataLeft;
        spec.dataHeight = seed.height - 2 * seed.dataTop;
        // Values of every kind a file holds, the ones not shown as stored included.
        std::vector<float> rgb;
        for (int i = 0; i < seed.width * seed.height * 3; ++i)
            rgb.push_back(i == 4 ? -1.0f : i == 5 ? 1e9f : static_cast<float>(i % 17) * 0.37f);
        std::string error;
        files.emplace_back(std::string(seed.name) + ".exr", encodeExr(spec, rgb, &error));
    }
    return files;
}

}  // namespace celorama_test
