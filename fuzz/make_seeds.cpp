// Writes the fuzzers' starting corpus: small valid pictures of every layout the readers know,
// made by the tests' own fixture writers, so that fuzzing starts deep inside each decoder
// rather than at its signature checks. Usage: make_seeds DIR (writes DIR/png, DIR/tga,
// DIR/jpeg, DIR/radiance, DIR/exr, DIR/photo_sphere, DIR/webp and DIR/heif).
#include "exr_fixtures.h"
#include "heif_fixtures.h"
#include "jpeg_fixtures.h"
#include "png_fixtures.h"
#include "radiance_fixtures.h"
#include "tga_fixtures.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace celorama_test;

namespace {

constexpr int seedWidth = 7;  // odd, so rows of packed samples end inside a byte
constexpr int seedHeight = 5;

bool failed = false;

void save(const std::string& path, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty() || !writeFile(path, bytes)) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
        failed = true;
    }
}

PngPixel gradient(int x, int y)
{
    const auto v = [&](int k) { return static_cast<uint16_t>((x * 9173 + y * 4021 + k * 30011)); };
    return PngPixel{v(0), v(1), v(2), v(3)};
}

void writePngSeeds(const std::string& dir)
{
    struct Layout {
        int colorType;
        std::vector<int> depths;
    };
    const Layout layouts[] = {{pngGrey, {1, 2, 4, 8, 16}},
                              {pngRgb, {8, 16}},
                              {pngPalette, {1, 2, 4, 8}},
                              {pngGreyAlpha, {8, 16}},
                              {pngRgba, {8, 16}}};
    for (const Layout& layout : layouts) {
        for (int depth : layout.depths) {
            for (bool interlaced : {false, true}) {
                PngSpec spec;
                spec.width = seedWidth;
                spec.height = seedHeight;
                spec.colorType = layout.colorType;
                spec.bitDepth = depth;
                spec.interlaced = interlaced;
                if (layout.colorType == pngPalette) {
                    for (int i = 0; i < (1 << depth) && i < 16; ++i)
                        spec.palette.push_back({uint8_t(i * 16), uint8_t(255 - i * 16), 128});
                    spec.paletteAlpha = {0, 128};
                } else if (layout.colorType == pngGrey || layout.colorType == pngRgb) {
                    spec.transparentColour = PngPixel{1, 1, 1, 0};
                }
                const bool paletted = layout.colorType == pngPalette;
                const PngPixelFn pixel = [&](int x, int y) {
                    return paletted ? PngPixel{uint16_t((x + y) % spec.palette.size())}
                                    : gradient(x, y);
                };
                std::string error;
                const std::string name = "type" + std::to_string(layout.colorType) + "_" +
                                         std::to_string(depth) + "bit" +
                                         (interlaced ? "_interlaced" : "") + ".png";
                const std::vector<uint8_t> bytes = encodePng(spec, pixel, &error);
                if (bytes.empty())
                    std::fprintf(stderr, "make_seeds: %s: %s\n", name.c_str(), error.c_str());
                save(dir + "/" + name, bytes);
            }
        }
    }
}

// Stored pixels of `bytesPerPixel` bytes, varied so that run-length packets of both kinds occur.
std::vector<uint8_t> storedPixels(int bytesPerPixel, int count)
{
    std::vector<uint8_t> pixels;
    for (int i = 0; i < count; ++i) {
        const int value = i < count / 2 ? 7 : i * 37;  // a run, then all different
        for (int b = 0; b < bytesPerPixel; ++b)
            pixels.push_back(static_cast<uint8_t>(value + b * 50));
    }
    return pixels;
}

void writeTgaSeeds(const std::string& dir)
{
    struct Layout {
        const char* name;
        uint8_t imageType;  // raw; the run-length type is this plus 8
        uint8_t pixelBits;
        uint8_t descriptor;
        uint8_t mapEntryBits;  // 0: no colour map
    };
    const Layout layouts[] = {
        {"rgb15", tgaTrueColour, 15, 0, 0},
        {"rgb16_alpha", tgaTrueColour, 16, 1, 0},
        {"rgb24", tgaTrueColour, 24, 0, 0},
        {"rgb24_top_down", tgaTrueColour, 24, tgaTopToBottom, 0},
        {"rgb24_right_to_left", tgaTrueColour, 24, tgaRightToLeft, 0},
        {"rgb32", tgaTrueColour, 32, 0, 0},
        {"rgb32_alpha_top_down", tgaTrueColour, 32, 8 | tgaTopToBottom, 0},
        {"rgb24_unused_map", tgaTrueColour, 24, 0, 24},
        {"grey8", tgaGrey, 8, 0, 0},
        {"grey16_alpha", tgaGrey, 16, 8, 0},
        {"mapped8_map15", tgaColourMapped, 8, 0, 15},
        {"mapped8_map16_alpha", tgaColourMapped, 8, 1, 16},
        {"mapped8_map24", tgaColourMapped, 8, 0, 24},
        {"mapped8_map32", tgaColourMapped, 8, 8, 32},
        {"mapped16_map24", tgaColourMapped, 16, 0, 24},
    };
    constexpr int mapLength = 6;
    constexpr int mapFirst = 2;
    for (const Layout& layout : layouts) {
        for (bool runLength : {false, true}) {
            TgaSpec spec;
            spec.imageType = static_cast<uint8_t>(layout.imageType + (runLength ? 8 : 0));
            spec.width = seedWidth;
            spec.height = seedHeight;
            spec.pixelBits = layout.pixelBits;
            spec.descriptor = layout.descriptor;
            spec.id = "seed";
            const int bytesPerPixel = (layout.pixelBits + 7) / 8;
            if (layout.mapEntryBits) {
                spec.colourMapType = 1;
                spec.mapFirst = mapFirst;
                spec.mapLength = mapLength;
                spec.mapEntryBits = layout.mapEntryBits;
                spec.colourMap = storedPixels((layout.mapEntryBits + 7) / 8, mapLength);
            }
            std::vector<uint8_t> pixels;
            if (layout.imageType == tgaColourMapped) {
                for (int i = 0; i < seedWidth * seedHeight; ++i) {
                    const int index = mapFirst + (i < 12 ? 0 : i % mapLength);
                    pixels.push_back(static_cast<uint8_t>(index));
                    if (bytesPerPixel == 2)
                        pixels.push_back(0);
                }
            } else {
                pixels = storedPixels(bytesPerPixel, seedWidth * seedHeight);
            }
            spec.pixelData = runLength ? runLengthEncode(pixels, bytesPerPixel) : pixels;
            save(dir + "/" + layout.name + (runLength ? "_rle" : "") + ".tga", tgaBytes(spec));
        }
    }
}

// Odd sides, so that the last MCU of each row and the last MCU row are partial whether chroma
// is subsampled (16 x 16 MCUs) or not (8 x 8). The tall ones have several MCU rows, so that strips
// of rows end inside one and across several.
constexpr int jpegWidth = 17;
constexpr int jpegHeight = 9;
constexpr int tallJpegWidth = 11;
constexpr int tallJpegHeight = 41;

void writeJpegSeeds(const std::string& dir)
{
    using C = JpegColour;
    struct Seed {
        const char* name;
        C colour;
        bool progressive;
        bool arithmetic;
        bool subsampled;
        int restartInterval;
        int quality;
        bool tall;
    };
    const Seed seeds[] = {
        {"ycbcr420", C::ycbcr, false, false, true, 0, 90, false},
        {"ycbcr444", C::ycbcr, false, false, false, 0, 90, false},
        {"ycbcr420_tall", C::ycbcr, false, false, true, 0, 75, true},
        {"ycbcr420_progressive", C::ycbcr, true, false, true, 0, 90, false},
        {"ycbcr444_progressive", C::ycbcr, true, false, false, 0, 50, false},
        {"ycbcr420_progressive_tall", C::ycbcr, true, false, true, 0, 90, true},
        {"ycbcr420_restart1", C::ycbcr, false, false, true, 1, 90, false},
        {"ycbcr444_progressive_restart2", C::ycbcr, true, false, false, 2, 90, false},
        {"ycbcr420_arithmetic", C::ycbcr, false, true, true, 0, 90, false},
        {"ycbcr444_progressive_arithmetic", C::ycbcr, true, true, false, 0, 90, false},
        {"ycbcr420_arithmetic_restart1", C::ycbcr, false, true, true, 1, 90, true},
        {"grey", C::grey, false, false, false, 0, 90, false},
        {"grey_progressive", C::grey, true, false, false, 0, 90, false},
        {"grey_arithmetic_restart1", C::grey, false, true, false, 1, 100, true},
        {"rgb", C::rgb, false, false, false, 0, 90, false},
        {"rgb_progressive", C::rgb, true, false, false, 0, 90, false},
        {"cmyk", C::cmyk, false, false, false, 0, 90, false},
        {"cmyk_progressive", C::cmyk, true, false, false, 0, 90, false},
        {"ycck420", C::ycck, false, false, true, 0, 90, false},
        {"ycck444_progressive", C::ycck, true, false, false, 0, 90, false},
    };
    for (const Seed& seed : seeds) {
        JpegSpec spec;
        spec.width = seed.tall ? tallJpegWidth : jpegWidth;
        spec.height = seed.tall ? tallJpegHeight : jpegHeight;
        spec.colour = seed.colour;
        spec.quality = seed.quality;
        spec.progressive = seed.progressive;
        spec.arithmetic = seed.arithmetic;
        spec.subsampled = seed.subsampled;
        spec.restartInterval = seed.restartInterval;
        const std::vector<uint8_t> samples =
            jpegTestSamples(spec.width, spec.height, jpegSampleCount(spec.colour));
        const std::string name = std::string(seed.name) + ".jpg";
        std::string error;
        const std::vector<uint8_t> bytes = encodeJpeg(spec, samples, &error);
        if (bytes.empty())
            std::fprintf(stderr, "make_seeds: %s: %s\n", name.c_str(), error.c_str());
        save(dir + "/" + name, bytes);
    }
}

// XMP as the photo-sphere target takes it: the picture's width and height, two bytes each,
// big-endian, then the packets.
void writePhotoSphereSeeds(const std::string& dir)
{
    const std::string head =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
        "xmlns:GPano='http://ns.google.com/photos/1.0/panorama/'";
    const std::string tail = "</rdf:RDF></x:xmpmeta>";
    const std::string attributes =
        head +
        " GPano:ProjectionType='equirectangular' GPano:FullPanoWidthPixels='8000' "
        "GPano:FullPanoHeightPixels='4000' GPano:CroppedAreaImageWidthPixels='4000' "
        "GPano:CroppedAreaImageHeightPixels='2000' GPano:CroppedAreaLeftPixels='1000' "
        "GPano:CroppedAreaTopPixels='1000' GPano:PoseHeadingDegrees='12.5'/>" +
        tail;
    const std::string elements =
        head +
        "><GPano:ProjectionType>equirectangular</GPano:ProjectionType>"
        "<GPano:PosePitchDegrees>-3</GPano:PosePitchDegrees>"
        "<GPano:PoseRollDegrees>1.5</GPano:PoseRollDegrees>"
        "<GPano:InitialViewHeadingDegrees>90</GPano:InitialViewHeadingDegrees>"
        "<GPano:InitialViewPitchDegrees>10</GPano:InitialViewPitchDegrees>"
        "<GPano:InitialHorizontalFOVDegrees>75</GPano:InitialHorizontalFOVDegrees>"
        "</rdf:Description>" +
        tail;
    const std::string split = head + " GPano:ProjectionType='equirectangular'/>" + tail +
                              std::string(1, '\0') + head + " GPano:FullPanoWidthPixels='4000'/>" +
                              tail;
    const std::string size4000x2000("\x0f\xa0\x07\xd0", 4);
    const std::pair<const char*, std::string> seeds[] = {
        {"attributes", size4000x2000 + attributes},
        {"elements", size4000x2000 + elements},
        {"split", size4000x2000 + split},
    };
    for (const auto& [name, text] : seeds)
        save(dir + "/" + name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> rgbaGradient(int frame)
{
    std::vector<uint8_t> rgba;
    for (int y = 0; y < seedHeight; ++y) {
        for (int x = 0; x < seedWidth; ++x) {
            const PngPixel p = gradient(x + frame, y);
            rgba.insert(rgba.end(), {uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), uint8_t(p[3])});
        }
    }
    return rgba;
}

// libwebp's own encoder output, copied and freed; empty when it fails.
std::vector<uint8_t> encoded(size_t size, uint8_t* bytes)
{
    std::vector<uint8_t> file(bytes, bytes + size);
    WebPFree(bytes);
    return file;
}

// Two frames, the second offset, so that the demuxer and the canvas are exercised.
std::vector<uint8_t> webpAnimation()
{
    WebPAnimEncoderOptions options;
    WebPConfig config;
    WebPPicture frame;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config) ||
        !WebPPictureInit(&frame))
        return {};
    config.lossless = 1;
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(seedWidth, seedHeight, &options);
    frame.use_argb = 1;
    frame.width = seedWidth;
    frame.height = seedHeight;
    bool added = encoder != nullptr;
    for (int i = 0; i < 2 && added; ++i) {
        const std::vector<uint8_t> rgba = rgbaGradient(i);
        added = WebPPictureImportRGBA(&frame, rgba.data(), seedWidth * 4) &&
                WebPAnimEncoderAdd(encoder, &frame, i * 100, &config);
    }
    WebPData data;
    WebPDataInit(&data);
    if (added)
        added = WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr) &&
                WebPAnimEncoderAssemble(encoder, &data);
    WebPPictureFree(&frame);
    WebPAnimEncoderDelete(encoder);
    std::vector<uint8_t> file(data.bytes, data.bytes + (added ? data.size : 0));
    WebPDataClear(&data);
    return file;
}

// `still` with an XMP chunk after its picture, as webpmux writes one.
std::vector<uint8_t> withXmp(const std::vector<uint8_t>& still)
{
    const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    const WebPData image{still.data(), still.size()};
    const WebPData xmp{reinterpret_cast<const uint8_t*>(packet.data()), packet.size()};
    WebPMux* mux = WebPMuxCreate(&image, 1);
    WebPData data;
    WebPDataInit(&data);
    const bool made = mux && WebPMuxSetChunk(mux, "XMP ", &xmp, 1) == WEBP_MUX_OK &&
                      WebPMuxAssemble(mux, &data) == WEBP_MUX_OK;
    WebPMuxDelete(mux);
    std::vector<uint8_t> file(data.bytes, data.bytes + (made ? data.size : 0));
    WebPDataClear(&data);
    return file;
}

void writeWebPSeeds(const std::string& dir)
{
    const std::vector<uint8_t> rgba = rgbaGradient(0);
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < rgba.size(); ++i) {
        if (i % 4 != 3)
            rgb.push_back(rgba[i]);
    }
    uint8_t* bytes = nullptr;
    const std::vector<uint8_t> lossy =
        encoded(WebPEncodeRGB(rgb.data(), seedWidth, seedHeight, seedWidth * 3, 75, &bytes), bytes);
    save(dir + "/lossy.webp", lossy);
    save(dir + "/lossy-alpha.webp",
         encoded(WebPEncodeRGBA(rgba.data(), seedWidth, seedHeight, seedWidth * 4, 75, &bytes),
                 bytes));
    save(dir + "/lossless.webp",
         encoded(WebPEncodeLosslessRGB(rgb.data(), seedWidth, seedHeight, seedWidth * 3, &bytes),
                 bytes));
    save(dir + "/lossless-alpha.webp",
         encoded(WebPEncodeLosslessRGBA(rgba.data(), seedWidth, seedHeight, seedWidth * 4, &bytes),
                 bytes));
    save(dir + "/animation.webp", webpAnimation());
    save(dir + "/xmp.webp", withXmp(lossy));
}

}  // namespace

// HEVC and AV1, with alpha, deeper, turned and as a grid, small: libheif's decoders are slow,
// and a seed's size is what fuzzing starts from.
void writeHeifSeeds(const std::string& dir)
{
    struct Seed {
        const char* name;
        HeifEncoder encoder;
        std::vector<std::string> options;
        int colorType;
        int bitDepth;
        int side;
    };
    const Seed seeds[] = {
        {"rgb.heic", HeifEncoder::heifEnc, {"-q", "30"}, pngRgb, 8, 16},
        {"rgba.heic", HeifEncoder::heifEnc, {"-q", "30"}, pngRgba, 8, 16},
        {"10bit.heic", HeifEncoder::heifEnc, {"-q", "30", "-b", "10"}, pngRgb, 16, 16},
        {"rgba.avif", HeifEncoder::avifenc, {"-s", "10"}, pngRgba, 8, 16},
        {"12bit_turned.avif",
         HeifEncoder::avifenc,
         {"-s", "10", "-d", "12", "--irot", "1"},
         pngRgb,
         16,
         16},
        {"mirrored.avif", HeifEncoder::avifenc, {"-s", "10", "--imir", "0"}, pngRgb, 8, 16},
        {"grid.avif", HeifEncoder::avifenc, {"-s", "10", "--grid", "2x1"}, pngRgb, 8, 64},
    };
    for (const Seed& seed : seeds) {
        PngSpec spec;
        spec.width = seed.side * (seed.side == 64 ? 2 : 1);
        spec.height = seed.side;
        spec.colorType = seed.colorType;
        spec.bitDepth = seed.bitDepth;
        const std::string path = dir + "/" + seed.name;
        std::string error;
        if (!writeHeifFixture(path, spec, gradient, seed.encoder, seed.options, &error)) {
            std::fprintf(stderr, "make_seeds: %s: %s\n", seed.name, error.c_str());
            failed = true;
        }
        std::remove((path + ".png").c_str());
    }
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (const std::string& sub :
         {dir, dir + "/png", dir + "/tga", dir + "/jpeg", dir + "/radiance", dir + "/exr",
          dir + "/photo_sphere", dir + "/webp", dir + "/heif"})
        ::mkdir(sub.c_str(), 0755);
    writePngSeeds(dir + "/png");
    writeTgaSeeds(dir + "/tga");
    writeJpegSeeds(dir + "/jpeg");
    writePhotoSphereSeeds(dir + "/photo_sphere");
    for (const auto& [name, bytes] : radianceSeedFiles())
        save(dir + "/radiance/" + name, bytes);
    for (const auto& [name, bytes] : exrSeedFiles())
        save(dir + "/exr/" + name, bytes);
    writeWebPSeeds(dir + "/webp");
    writeHeifSeeds(dir + "/heif");
    return failed ? 1 : 0;
}
