// Broken and hostile picture files against the real viewer on a private X server. Every byte of
// a picture file may be hostile: each file here must be refused with a clear diagnostic and
// exit status 1, or where what it holds can still be shown, shown with one warning; never a
// crash, a hang or memory out of proportion to the picture it shows.
#include "child_process.h"
#include "exr_fixtures.h"
#include "heif_fixtures.h"
#include "jpeg_fixtures.h"
#include "png_fixtures.h"
#include "polling.h"
#include "radiance_fixtures.h"
#include "temp_dir.h"
#include "tga_fixtures.h"
#include "webp_fixtures.h"
#include "x_client.h"
#include "xvfb_server.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

namespace celorama_test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

const std::string viewerPath = CELORAMA_VIEWER_PATH;
const std::string xvfbPath = CELORAMA_XVFB_PATH;
const std::string allocationRefusalShimPath = CELORAMA_ALLOCATION_REFUSAL_SHIM_PATH;
const std::string fixedMemoryShimPath = CELORAMA_FIXED_MEMORY_SHIM_PATH;
const std::string oldDriverShimPath = CELORAMA_OLD_DRIVER_SHIM_PATH;
const std::string windowTitle = "celorama 0.6";
// util-linux's, on every Debian system.
const std::string setprivPath = "/usr/bin/setpriv";

constexpr ScreenSize screenSize{320, 240};
constexpr auto serverStartTimeout = 10s;
constexpr auto viewerDeadline = 20s;
constexpr auto windowTimeout = 20s;
constexpr auto quitTimeout = 10s;
// The viewer refusing a file takes about 65 MiB with its software OpenGL, 100 MiB with the
// sanitizers; a file that makes it allocate what it claims takes gigabytes.
constexpr long peakRssLimitKiB = 200 * 1024;

// --- Building files ---------------------------------------------------------------------------

void appendBe32(Bytes* bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes->push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t be32(const Bytes& bytes, size_t at)
{
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
           uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

const Bytes pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// One chunk with its length and a right CRC; `length` above the data's size claims more data
// than follows, as a hostile file would.
Bytes pngChunk(const std::string& type, const Bytes& data, uint32_t length)
{
    Bytes chunk;
    appendBe32(&chunk, length);
    for (char c : type)
        chunk.push_back(static_cast<uint8_t>(c));
    chunk.insert(chunk.end(), data.begin(), data.end());
    appendBe32(&chunk, static_cast<uint32_t>(
                           crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4))));
    return chunk;
}

Bytes pngChunk(const std::string& type, const Bytes& data)
{
    return pngChunk(type, data, static_cast<uint32_t>(data.size()));
}

Bytes ihdrData(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType)
{
    Bytes data;
    appendBe32(&data, width);
    appendBe32(&data, height);
    data.insert(data.end(), {depth, colourType, 0, 0, 0});  // the standard methods, no interlace
    return data;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A small bright palette picture, so that it has every critical chunk: IHDR, PLTE, IDAT, IEND.
Bytes palettePng()
{
    PngSpec spec;
    spec.width = 32;
    spec.height = 16;
    spec.colorType = pngPalette;
    spec.palette = {{255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 128, 255}};
    std::string error;
    const Bytes bytes = encodePng(
        spec, [](int x, int y) { return PngPixel{uint16_t((x / 4 + y / 4) % 4)}; }, &error);
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

Bytes tgaRunLength24(uint16_t width, uint16_t height, const Bytes& packets)
{
    TgaSpec spec;
    spec.imageType = tgaTrueColourRle;
    spec.width = width;
    spec.height = height;
    spec.pixelBits = 24;
    spec.pixelData = packets;
    return tgaBytes(spec);
}

// A picture of the one format without a signature, which is read as its file's name says.
Bytes smallTga()
{
    return tgaRunLength24(4, 4, {0x8f, 1, 2, 3});
}

// Where the first chunk of `type` starts (at its length field).
size_t chunkAt(const Bytes& png, const std::string& type)
{
    for (size_t at = pngSignature.size(); at + 12 <= png.size(); at += 12 + be32(png, at)) {
        if (std::equal(type.begin(), type.end(), png.begin() + static_cast<long>(at + 4)))
            return at;
    }
    ADD_FAILURE() << "no " << type << " chunk in the fixture";
    return 0;
}

// The palette picture with a tEXt chunk after IHDR, its CRC one bit off.
Bytes pngWithDamagedText()
{
    const Bytes png = palettePng();
    const std::string text = "Comment";
    Bytes chunk = pngChunk("tEXt", Bytes(text.begin(), text.end()));
    chunk.back() ^= 1;
    const auto afterIhdr = png.begin() + static_cast<long>(chunkAt(png, "IHDR") + 12 + 13);
    Bytes file(png.begin(), afterIhdr);
    file.insert(file.end(), chunk.begin(), chunk.end());
    file.insert(file.end(), afterIhdr, png.end());
    return file;
}

// A 512x256 picture cut two fifths into its file: fewer than its top half of rows arrived.
Bytes pngCutInItsData()
{
    PngSpec spec;
    spec.width = 512;
    spec.height = 256;
    std::string error;
    Bytes png = encodePng(spec, pngGrain, &error);
    EXPECT_FALSE(png.empty()) << error;
    png.resize(png.size() * 2 / 5);
    return png;
}

// --- What the viewer must print ---------------------------------------------------------------

// All that stderr must hold: the viewer's own lines exactly, the path it was given between
// `before` and `after`; or a pattern, where the words are libpng's or the limit the server's.
struct ExpectedStderr {
    std::string before;
    std::string after;
    const char* pattern = nullptr;

    bool matches(const std::string& err, const std::string& path) const
    {
        return pattern ? std::regex_match(err, std::regex(pattern)) : err == before + path + after;
    }
    std::string describe(const std::string& path) const
    {
        return pattern ? pattern : before + path + after;
    }
};

const ExpectedStderr notAValidPng{"celorama: \"", "\" is not a valid PNG image!\n"};
const ExpectedStderr notAValidJpeg{"celorama: \"", "\" is not a valid JPEG image!\n"};
// libjpeg's own words, after the file's name, alone on their line.
const ExpectedStderr libjpegError{"", "", "celorama: \"x\\.jpg\": [^\n]+\n"};
const ExpectedStderr tooManyScans{"celorama: \"",
                                  "\": More than 100 scans in a progressive JPEG file\n"};
const ExpectedStderr unableToLoad{
    "celorama: Unable to load \"",
    "\" (try PNG, JPEG, TGA, Radiance HDR, OpenEXR, WebP, HEIF (HEIC) or AVIF format?)\n"};
const ExpectedStderr isADirectory{"", ": Is a directory\n"};
const ExpectedStderr permissionDenied{"", ": Permission denied\n"};
// libpng's own words are its business; it must end on an error, after warnings at most.
const ExpectedStderr libpngError{"", "", "(libpng warning: [^\n]+\n)*libpng error: [^\n]+\n"};
// What a picture beyond the 4 GiB the viewer is told it has would take.
ExpectedStderr beyondMemory(const std::string& picture)
{
    return {"celorama: \"", "\": a " + picture + " of memory, and 4.0 GiB is available\n"};
}

// --- The cases --------------------------------------------------------------------------------

struct BadInputCase {
    std::string name;
    std::string fileName;
    // Writes the fixture at `path`; false (with `error`) when it cannot.
    std::function<bool(const std::string& path, std::string* error)> make;
    ExpectedStderr expected;
    bool needsUnprivilegedUser = false;
    // The one size of allocation the viewer is refused, as where memory runs out just there; 0
    // for none.
    size_t refusedAllocation = 0;
    // The OpenGL version the driver names, as an older one would; "" for its own.
    std::string driverVersion{};
};

std::ostream& operator<<(std::ostream& os, const BadInputCase& test)
{
    return os << test.name;
}

std::function<bool(const std::string&, std::string*)> bytesFile(std::function<Bytes()> bytes)
{
    return [bytes](const std::string& path, std::string* error) {
        if (writeFile(path, bytes()))
            return true;
        *error = "cannot write " + path;
        return false;
    };
}

BadInputCase pngCase(std::string name, std::function<Bytes()> bytes, ExpectedStderr expected)
{
    return {std::move(name), "x.png", bytesFile(std::move(bytes)), std::move(expected)};
}

BadInputCase tgaCase(std::string name, std::function<Bytes()> bytes,
                     ExpectedStderr expected = unableToLoad)
{
    return {std::move(name), "x.tga", bytesFile(std::move(bytes)), std::move(expected)};
}

BadInputCase jpegCase(std::string name, std::function<Bytes()> bytes, ExpectedStderr expected)
{
    return {std::move(name), "x.jpg", bytesFile(std::move(bytes)), std::move(expected)};
}

// A photo as cameras write it: baseline, YCbCr, 4:2:0; 32 rows, so one flipped bit empties it.
Bytes cameraJpeg()
{
    JpegSpec spec;
    spec.width = 64;
    spec.height = 32;
    std::string error;
    const Bytes file = encodeJpeg(spec, jpegTestSamples(spec.width, spec.height, 3), &error);
    if (file.empty())
        ADD_FAILURE() << "cannot encode the JPEG fixture: " << error;
    return file;
}

// Where the first marker segment of `marker` starts, before the first scan's data.
size_t jpegSegmentAt(const Bytes& jpeg, uint8_t marker)
{
    for (size_t at = 2; at + 4 <= jpeg.size();
         at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3])) {
        if (jpeg[at + 1] == marker)
            return at;
        if (jpeg[at + 1] == 0xda)
            break;
    }
    ADD_FAILURE() << "no marker " << int(marker) << " in the JPEG fixture";
    return 0;
}

// A JPEG has no checksums: only flips that break the file's structure are sure to be noticed,
// and each must be, with libjpeg's reason on one line. Cuts before the first scan's data leave
// nothing to show.
void addJpegDamage(std::vector<BadInputCase>* cases)
{
    struct Flip {
        const char* name;
        uint8_t marker;
        size_t offset;  // from the segment's marker
        int bit;
    };
    const Flip flips[] = {
        {"SofLengthLowBit", 0xc0, 3, 0},    {"SofPrecision", 0xc0, 4, 0},
        {"SofHeightToZero", 0xc0, 6, 5},    {"SofComponentCount", 0xc0, 9, 0},
        {"SofSamplingFactor", 0xc0, 11, 1}, {"SofQuantisationTable", 0xc0, 12, 1},
        {"DhtLengthLowBit", 0xc4, 3, 0},    {"DhtShortCodeCount", 0xc4, 5, 7},
        {"DhtTableIndex", 0xc4, 4, 2},      {"DhtCodeCount", 0xc4, 20, 7},
        {"DqtLengthLowBit", 0xdb, 3, 0},    {"DqtTableIndex", 0xdb, 4, 2},
        {"SosLengthLowBit", 0xda, 3, 0},    {"SosComponentCount", 0xda, 4, 0},
        {"SosComponentId", 0xda, 5, 2},     {"SosHuffmanTable", 0xda, 6, 5},
    };
    for (const Flip& flip : flips) {
        const Flip f = flip;
        cases->push_back(jpegCase(
            std::string("JpegBitFlip") + f.name,
            [f] {
                Bytes jpeg = cameraJpeg();
                const size_t at = jpegSegmentAt(jpeg, f.marker) + f.offset;
                jpeg[at] = static_cast<uint8_t>(jpeg[at] ^ (1u << f.bit));
                return jpeg;
            },
            libjpegError));
    }
    struct Cut {
        const char* name;
        uint8_t marker;  // 0: from the file's start
        size_t offset;
    };
    const Cut cuts[] = {{"InTheStartMarker", 0, 1}, {"AfterTheStartMarker", 0, 2},
                        {"InJfif", 0xe0, 9},        {"InDqt", 0xdb, 30},
                        {"InSof", 0xc0, 8},         {"InDht", 0xc4, 12},
                        {"InSos", 0xda, 6}};
    for (const Cut& cut : cuts) {
        const Cut c = cut;
        cases->push_back(jpegCase(
            std::string("JpegCutOff") + c.name,
            [c] {
                Bytes jpeg = cameraJpeg();
                jpeg.resize((c.marker ? jpegSegmentAt(jpeg, c.marker) : 0) + c.offset);
                return jpeg;
            },
            c.marker || c.offset >= 2 ? libjpegError : notAValidJpeg));
    }
    cases->push_back(jpegCase(
        "EmptyJpeg", [] { return Bytes{}; }, notAValidJpeg));
    cases->push_back(jpegCase("TgaNamedJpeg", smallTga, notAValidJpeg));
    cases->push_back(jpegCase(
        "JpegClaiming65500x65500",
        [] {
            Bytes jpeg = cameraJpeg();
            const size_t frame = jpegSegmentAt(jpeg, 0xc0);
            for (size_t i = 5; i < 9; ++i)
                jpeg[frame + i] = i % 2 ? 0xff : 0xdc;
            return jpeg;
        },
        beyondMemory("65500x65500 picture needs 21.3 GiB")));
    // Progressive, its header alone would have libjpeg take 2 GiB for the coefficients.
    cases->push_back(jpegCase("ProgressiveCmykJpegClaiming16384x16384",
                              [] {
                                  JpegSpec spec;
                                  spec.width = 17;
                                  spec.height = 9;
                                  spec.colour = JpegColour::cmyk;
                                  spec.progressive = true;
                                  std::string error;
                                  Bytes jpeg = encodeJpeg(spec, jpegTestSamples(17, 9, 4), &error);
                                  const size_t frame = jpegSegmentAt(jpeg, 0xc2);
                                  for (size_t i = 5; i < 9; ++i)
                                      jpeg[frame + i] = i % 2 ? 0x40 : 0x00;
                                  jpeg.resize(jpegSegmentAt(jpeg, 0xda) + 20);
                                  return jpeg;
                              },
                              {"celorama: \"", "\": Decoding it would take more than 1024 MiB\n"}));
    // Hundreds of scans over a large picture would take minutes to decode.
    cases->push_back(jpegCase(
        "ProgressiveJpegOf300Scans", [] { return jpegScanBomb(4096, 300); }, tooManyScans));
}

// Cut-off copies of the palette picture before its pixels, where nothing is known to show:
// where the cut lies decides who notices. Cut among them, it shows what arrived (see
// shownDespiteTheirFault).
void addTruncations(std::vector<BadInputCase>* cases)
{
    struct Cut {
        const char* name;
        std::function<size_t(const Bytes& png)> at;
    };
    const auto inChunk = [](const char* type, long offset) {
        return [=](const Bytes& png) {
            const size_t start = chunkAt(png, type);
            return offset >= 0 ? start + static_cast<size_t>(offset)
                               : start + 12 + be32(png, start) - static_cast<size_t>(-offset);
        };
    };
    const Cut cuts[] = {
        {"InTheSignature", [](const Bytes&) { return size_t{4}; }},
        {"AfterTheSignature", [](const Bytes&) { return size_t{8}; }},
        {"InIhdrsName", inChunk("IHDR", 6)},
        {"InIhdrsData", inChunk("IHDR", 8 + 6)},
        {"InIhdrsCrc", inChunk("IHDR", -2)},
        {"InPlte", inChunk("PLTE", 8 + 5)},
        {"AtIdatsStart", inChunk("IDAT", 0)},
        {"InIdatsName", inChunk("IDAT", 6)},
    };
    for (const Cut& cut : cuts) {
        const auto at = cut.at;
        const bool inSignature = at(palettePng()) < pngSignature.size();
        cases->push_back(pngCase(
            std::string("PngCutOff") + cut.name,
            [at] {
                Bytes png = palettePng();
                png.resize(at(png));
                return png;
            },
            inSignature ? notAValidPng : libpngError));
    }
    // Its rows are whole only once its last pass is in.
    cases->push_back(pngCase(
        "InterlacedPngCutOffInItsData",
        [] {
            PngSpec spec;
            spec.width = 64;
            spec.height = 32;
            spec.interlaced = true;
            std::string error;
            Bytes png = encodePng(spec, pngGrain, &error);
            EXPECT_FALSE(png.empty()) << error;
            png.resize(png.size() / 2);
            return png;
        },
        libpngError));
}

// One bit of the palette picture flipped in a chunk of `type`, at `offset` from its start
// (negative: from its end).
Bytes palettePngFlipped(const char* type, long offset, int bit)
{
    Bytes png = palettePng();
    const size_t start = chunkAt(png, type);
    const size_t end = start + 12 + be32(png, start);
    const size_t at =
        offset >= 0 ? start + static_cast<size_t>(offset) : end - static_cast<size_t>(-offset);
    png[at] = static_cast<uint8_t>(png[at] ^ (1u << bit));
    return png;
}

// Single bits flipped in the critical chunks' lengths, names, data and CRCs. A flip may land
// where libpng would still decode the picture, a wrong colour, but the CRC tells: it must fail.
// Flips that make the file end before its chunks do are cuts, shown as far as they arrived
// (see shownDespiteTheirFault).
void addBitFlips(std::vector<BadInputCase>* cases)
{
    struct Flip {
        const char* chunk;
        const char* name;
        long offset;  // from the chunk's start; negative: from its end
        int bit;
    };
    const Flip flips[] = {
        {"IHDR", "LengthLowBit", 3, 0},
        {"IHDR", "LengthTopBit", 0, 7},
        {"IHDR", "NameCase", 4, 5},
        {"IHDR", "WidthPlus65536", 8 + 1, 0},
        {"IHDR", "HeightLowBit", 8 + 7, 0},
        {"IHDR", "BitDepth", 8 + 8, 0},
        {"IHDR", "ColourType", 8 + 9, 1},
        {"IHDR", "Interlace", 8 + 12, 0},
        {"IHDR", "Crc", -1, 0},
        {"PLTE", "LengthLowBit", 3, 0},
        {"PLTE", "NameCase", 4, 5},
        {"PLTE", "FirstEntry", 8, 7},
        {"PLTE", "Crc", -4, 3},
        {"IDAT", "LengthLowBit", 3, 0},
        {"IDAT", "NameCase", 4, 5},
        {"IDAT", "ZlibHeader", 8, 2},
        {"IDAT", "LastDataByte", -5, 0},
        {"IDAT", "Crc", -2, 6},
        {"IEND", "NameLastLetterCase", 7, 5},
        {"IEND", "Crc", -1, 1},
    };
    for (const Flip& flip : flips) {
        const Flip f = flip;
        cases->push_back(pngCase(
            std::string("PngBitFlip") + f.chunk + f.name,
            [f] { return palettePngFlipped(f.chunk, f.offset, f.bit); }, libpngError));
    }
}

BadInputCase radianceCase(std::string name, std::function<Bytes()> bytes, ExpectedStderr expected)
{
    return {std::move(name), "x.hdr", bytesFile(std::move(bytes)), std::move(expected)};
}

ExpectedStderr radianceFault(const std::string& what)
{
    return {"celorama: \"", "\": " + what + "\n"};
}

// A 64 x 32 Radiance picture of a sky over a darker ground, scanlines of `form` running the
// way `axes` says (empty: rows top first).
Bytes radiancePicture(RadianceScanlines form, const std::string& axes = "")
{
    RadianceSpec spec;
    spec.width = 64;
    spec.height = 32;
    spec.scanlines = form;
    spec.resolution = axes;
    std::vector<float> rgb;
    for (int y = 0; y < spec.height; ++y) {
        const bool sky = y < 16;
        for (int x = 0; x < spec.width; ++x)
            rgb.insert(rgb.end(),
                       {sky ? 0.4f : 0.2f, sky ? 0.6f : 0.1f, sky ? 3.0f : 0.01f * float(x)});
    }
    const Bytes file = encodeRadiance(spec, rgb);
    EXPECT_FALSE(file.empty()) << "cannot encode the Radiance fixture";
    return file;
}

Bytes radianceHeaderAnd(const std::string& resolution, const Bytes& pixels)
{
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + resolution + "\n";
    return concat({Bytes(header.begin(), header.end()), pixels});
}

// Radiance pictures are decoded row by row whichever way their rows run, and whole where the
// scanlines are columns: a damaged file must fail alike every way, after its header or in it.
void addRadianceDamage(std::vector<BadInputCase>* cases)
{
    const ExpectedStderr notRadiance{"celorama: \"", "\" is not a valid Radiance HDR image!\n"};
    // The flat picture's pixels: header, then 4 bytes a pixel, 256 bytes a scanline.
    const auto cutFlat = [](const std::string& axes, size_t pixelBytes) {
        return [=] {
            Bytes file = radiancePicture(RadianceScanlines::flat, axes);
            const std::string text(file.begin(), file.end());
            file.resize(text.find('\n', text.find("\n\n") + 2) + 1 + pixelBytes);
            return file;
        };
    };
    cases->push_back(radianceCase("RadianceCutOffInItsPixels", cutFlat("", 256 * 10 + 7),
                                  radianceFault("the file ends in scanline 11 of 32")));
    cases->push_back(radianceCase("RadianceBottomRowFirstCutOffInItsPixels",
                                  cutFlat("+Y +X", 256 * 20),
                                  radianceFault("the file ends in scanline 21 of 32")));
    cases->push_back(radianceCase("RadianceOfColumnsCutOffInItsPixels",
                                  cutFlat("+X -Y", 128 * 40 + 1),
                                  radianceFault("the file ends in scanline 41 of 64")));
    cases->push_back(radianceCase(
        "RadianceCutOffInItsHeader",
        [] {
            Bytes file = radiancePicture(RadianceScanlines::rle);
            file.resize(20);
            return file;
        },
        radianceFault("the file ends in its header")));
    // The third scanline's first channel: a run of 9 where 8 pixels are left.
    cases->push_back(radianceCase(
        "RadianceRunPastItsScanline",
        [] {
            const Bytes good = {2, 2, 0, 8, 136, 100, 136, 120, 136, 140, 136, 129};
            return radianceHeaderAnd("-Y 4 +X 8",
                                     concat({good, good, {2, 2, 0, 8, 137, 100}, good}));
        },
        radianceFault("scanline 3 runs past its end")));
    cases->push_back(radianceCase(
        "RadianceBadResolutionLine",
        [] { return radianceHeaderAnd("-Y 32 +Z 64", Bytes(32 * 64 * 4, 130)); },
        radianceFault("the resolution line is not valid")));
    cases->push_back(radianceCase(
        "RadianceUnknownPixelFormat",
        [] {
            Bytes file = radiancePicture(RadianceScanlines::rle);
            file[std::string(file.begin(), file.end()).find("rgbe")] = 'x';
            return file;
        },
        radianceFault("the pixel format is neither 32-bit_rle_rgbe nor 32-bit_rle_xyze")));
    // A header of one endless line would otherwise be read to the end of the file.
    cases->push_back(radianceCase(
        "RadianceHeaderLineOf16MiB",
        [] {
            const std::string magic = "#?RADIANCE\n";
            Bytes file(magic.begin(), magic.end());
            file.resize(size_t{16} << 20, 'x');
            return file;
        },
        radianceFault("the header is longer than 256 KiB")));
    // The header alone, no pixels: refused before any memory is taken for them.
    cases->push_back(radianceCase(
        "RadianceClaiming2000000000x2000000000",
        [] { return radianceHeaderAnd("-Y 2000000000 +X 2000000000", {}); },
        beyondMemory("2000000000x2000000000 picture needs 39736429850.2 GiB")));
    cases->push_back(radianceCase(
        "RadianceWrongMagic",
        [] {
            Bytes file = radiancePicture(RadianceScanlines::rle);
            file[2] = 'r';
            return file;
        },
        notRadiance));
    cases->push_back(radianceCase(
        "EmptyRadiance", [] { return Bytes{}; }, notRadiance));
    cases->push_back(radianceCase("TgaNamedHdr", smallTga, notRadiance));
}

// --- OpenEXR -----------------------------------------------------------------------------------

BadInputCase exrCase(std::string name, std::function<Bytes()> bytes, ExpectedStderr expected)
{
    return {std::move(name), "x.exr", bytesFile(std::move(bytes)), std::move(expected)};
}

// A 64 x 40 OpenEXR picture of a sky over a darker ground: half RGB, ZIP in 3 blocks of 16 rows.
Bytes exrPicture()
{
    ExrSpec spec;
    spec.width = 64;
    spec.height = 40;
    std::vector<float> rgb;
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x)
            rgb.insert(rgb.end(), {y < 20 ? 0.4f : 0.2f, y < 20 ? 0.6f : 0.1f, 0.05f * float(x)});
    }
    std::string error;
    const Bytes file = encodeExr(spec, rgb, &error);
    EXPECT_FALSE(file.empty()) << "cannot encode the OpenEXR fixture: " << error;
    return file;
}

// Where the value of the attribute `name` starts in the fixture's header, and where the header
// ends: the offset table follows its closing 0.
size_t exrAttributeAt(const Bytes& exr, const std::string& name)
{
    size_t at = 8;
    while (at < exr.size() && exr[at] != 0) {
        const std::string attribute(reinterpret_cast<const char*>(&exr[at]));
        at += attribute.size() + 1;
        at += std::strlen(reinterpret_cast<const char*>(&exr[at])) + 1;
        uint32_t size = 0;
        std::memcpy(&size, &exr[at], 4);
        at += 4;
        if (attribute == name)
            return at;
        at += size;
    }
    if (!name.empty())
        ADD_FAILURE() << "no attribute " << name << " in the OpenEXR fixture";
    return at + 1;
}

size_t exrOffsetTableAt(const Bytes& exr)
{
    return exrAttributeAt(exr, "");
}

Bytes withExrBox(Bytes exr, const std::string& name, std::initializer_list<int32_t> box)
{
    std::memcpy(&exr[exrAttributeAt(exr, name)], std::data(box), 16);
    return exr;
}

// Damaged and hostile OpenEXR files: OpenEXR's own words on one line where it finds the fault,
// ours where the header would have it take memory for what the file does not hold.
void addExrDamage(std::vector<BadInputCase>* cases)
{
    const ExpectedStderr notExr{"celorama: \"", "\" is not a valid OpenEXR image!\n"};
    const ExpectedStderr libraryError{"", "", "celorama: \"x\\.exr\": [^\n]+\n"};
    const ExpectedStderr claimsTooMuch{"celorama: \"",
                                       "\": Its header claims more data than the file holds\n"};
    const auto cutAt = [](std::function<size_t(const Bytes&)> at) {
        return [at] {
            Bytes exr = exrPicture();
            exr.resize(at(exr));
            return exr;
        };
    };
    cases->push_back(
        exrCase("ExrCutOffInItsHeader", cutAt([](const Bytes&) { return 60; }), libraryError));
    cases->push_back(exrCase("ExrCutOffInItsOffsetTable",
                             cutAt([](const Bytes& exr) { return exrOffsetTableAt(exr) + 12; }),
                             libraryError));
    cases->push_back(exrCase("ExrCutOffInItsLastBlock",
                             cutAt([](const Bytes& exr) { return exr.size() - 20; }),
                             libraryError));
    cases->push_back(exrCase(
        "ExrOffsetTableOfOnes",
        [] {
            Bytes exr = exrPicture();
            std::memset(&exr[exrOffsetTableAt(exr)], 0xff, 3 * 8);
            return exr;
        },
        libraryError));
    // A table of zeros OpenEXR rebuilds from the blocks, which fails at a damaged one.
    cases->push_back(exrCase(
        "ExrOffsetTableOfZerosBeforeADamagedBlock",
        [] {
            Bytes exr = exrPicture();
            const size_t table = exrOffsetTableAt(exr);
            std::memset(&exr[table], 0, 3 * 8);
            exr[table + 3 * 8] = 99;  // the first block's row
            return exr;
        },
        libraryError));
    cases->push_back(exrCase(
        "ExrDataWindowOf2Pow30Rows",
        [] {
            return withExrBox(exrPicture(), "dataWindow", {0, 0, 63, (1 << 30) - 1});
        },
        libraryError));
    cases->push_back(exrCase(
        "ExrBlocksOf128MiB",
        [] {
            Bytes exr = withExrBox(exrPicture(), "dataWindow", {0, 0, 65535, 39});
            exr[exrAttributeAt(exr, "compression")] = 9;  // DWAB: blocks of 256 rows
            return exr;
        },
        {"celorama: \"", "\": Decoding a block of its rows would take more than 64 MiB\n"}));
    cases->push_back(exrCase(
        "ExrCommentClaiming2GiB",
        [] {
            const Bytes exr = exrPicture();
            const std::string attribute = std::string("comments") + '\0' + "string" + '\0';
            Bytes comment(attribute.begin(), attribute.end());
            comment.insert(comment.end(), {0xf0, 0xff, 0xff, 0x7f, 'h', 'i'});
            return concat(
                {Bytes(exr.begin(), exr.begin() + 8), comment, Bytes(exr.begin() + 8, exr.end())});
        },
        claimsTooMuch));
    cases->push_back(exrCase(
        "ExrChannelListShorterThanItsChannels",
        [] {
            Bytes exr = exrPicture();
            uint8_t& size = exr[exrAttributeAt(exr, "channels") - 4];
            size = static_cast<uint8_t>(size - 5);
            return exr;
        },
        {"celorama: \"",
         "\": Its header is damaged: attribute \"channels\" does not hold what its size says\n"}));
    cases->push_back(exrCase(
        "ExrClaiming65500x65500",
        [] {
            return withExrBox(exrPicture(), "displayWindow", {0, 0, 65499, 65499});
        },
        beyondMemory("65500x65500 picture needs 42.6 GiB")));
    cases->push_back(exrCase(
        "ExrWrongMagic",
        [] {
            Bytes exr = exrPicture();
            exr[3] = 2;
            return exr;
        },
        notExr));
    cases->push_back(exrCase(
        "EmptyExr", [] { return Bytes{}; }, notExr));
    cases->push_back(exrCase("TgaNamedExr", smallTga, notExr));
}

BadInputCase webpCase(std::string name, std::function<Bytes()> bytes, ExpectedStderr expected)
{
    return {std::move(name), "x.webp", bytesFile(std::move(bytes)), std::move(expected)};
}

void setLe32(Bytes* bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A small picture as cwebp writes it with `args`: simple lossy (RIFF, VP8), lossless (RIFF,
// VP8L), or lossy with alpha (RIFF, VP8X, ALPH, VP8).
Bytes cwebpPicture(const std::vector<std::string>& args, int colorType)
{
    PngSpec spec;
    spec.width = 48;
    spec.height = 40;
    spec.colorType = colorType;
    std::string error;
    const Bytes file = encodeWebP(
        spec,
        [](int x, int y) {
            return PngPixel{uint16_t(x * 5), uint16_t(y * 6), uint16_t((x ^ y) * 3), 200};
        },
        args, &error);
    EXPECT_FALSE(file.empty()) << error;
    return file;
}

Bytes lossyWebP()
{
    return cwebpPicture({"-q", "80"}, pngRgb);
}

Bytes losslessWebP()
{
    return cwebpPicture({"-lossless"}, pngRgb);
}

Bytes lossyWebPWithAlpha()
{
    return cwebpPicture({"-q", "80"}, pngRgba);
}

// An animation's header alone, its canvas `width` x `height`: RIFF, VP8X, ANIM.
Bytes webpAnimationHeader(uint32_t width, uint32_t height)
{
    Bytes file = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W',  'E', 'B', 'P',
                  'V', 'P', '8', 'X', 10, 0, 0, 0, 0x12, 0,   0,   0};
    for (uint32_t side : {width - 1, height - 1}) {
        for (int shift = 0; shift < 24; shift += 8)
            file.push_back(static_cast<uint8_t>(side >> shift));
    }
    file.insert(file.end(), {'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    return file;
}

// Cuts and flips over the three layouts cwebp writes, each refused on one line of ours.
void addWebPDamage(std::vector<BadInputCase>* cases)
{
    const ExpectedStderr notWebP{"celorama: \"", "\" is not a valid WebP image!\n"};
    const auto fault = [](const std::string& what) {
        return ExpectedStderr{"celorama: \"", "\": " + what + "\n"};
    };
    const ExpectedStderr endsInHeader = fault("The file ends in its header");
    const ExpectedStderr endsInData = fault("The file ends in its picture data");
    const ExpectedStderr damagedHeader = fault("Its header is damaged");
    struct Cut {
        const char* name;
        Bytes (*file)();
        size_t (*at)(const Bytes&);
        ExpectedStderr expected;
    };
    const Cut cuts[] = {
        {"InTheRiffHeader", lossyWebP, [](const Bytes&) { return size_t{7}; }, notWebP},
        {"AfterTheRiffHeader", lossyWebP, [](const Bytes&) { return size_t{12}; }, endsInHeader},
        {"InTheVp8FrameHeader", lossyWebP, [](const Bytes&) { return size_t{12 + 8 + 5}; },
         endsInHeader},
        {"InTheLossyData", lossyWebP, [](const Bytes& file) { return file.size() / 2; },
         endsInData},
        {"ThreeBytesShortOfTheLossyEnd", lossyWebP,
         [](const Bytes& file) { return file.size() - 3; }, endsInData},
        {"InTheLosslessHeader", losslessWebP, [](const Bytes&) { return size_t{12 + 8 + 3}; },
         endsInHeader},
        {"InTheLosslessData", losslessWebP, [](const Bytes& file) { return file.size() / 2; },
         endsInData},
        {"InTheVp8xChunk", lossyWebPWithAlpha, [](const Bytes&) { return size_t{12 + 12}; },
         endsInHeader},
        {"InTheAlphaChunk", lossyWebPWithAlpha, [](const Bytes&) { return size_t{30 + 8 + 4}; },
         endsInData},
    };
    for (const Cut& c : cuts) {
        cases->push_back(webpCase(
            std::string("WebPCutOff") + c.name,
            [c] {
                Bytes file = c.file();
                file.resize(c.at(file));
                return file;
            },
            c.expected));
    }
    struct Flip {
        const char* name;
        Bytes (*file)();
        size_t at;
        uint8_t bits;
        ExpectedStderr expected;
    };
    const Flip flips[] = {
        {"WebpTag", lossyWebP, 9, 0x20, notWebP},
        {"Vp8ChunkName", lossyWebP, 12 + 3, 0x01, damagedHeader},
        {"Vp8StartCode", lossyWebP, 12 + 8 + 3, 0x10, damagedHeader},
        {"Vp8ChunkSizeTopByte", lossyWebP, 12 + 7, 0x40, damagedHeader},
        {"LosslessSignature", losslessWebP, 12 + 8, 0x01, damagedHeader},
        {"LosslessVersion", losslessWebP, 12 + 8 + 4, 0x80, damagedHeader},
        {"Vp8xChunkSize", lossyWebPWithAlpha, 12 + 4, 0x02, damagedHeader},
        {"Vp8xCanvasWidth", lossyWebPWithAlpha, 12 + 8 + 4, 0x01, damagedHeader},
    };
    for (const Flip& f : flips) {
        cases->push_back(webpCase(
            std::string("WebPBitFlip") + f.name,
            [f] {
                Bytes file = f.file();
                file[f.at] ^= f.bits;
                return file;
            },
            f.expected));
    }
    // A RIFF size that lies, either way, about a file that is otherwise whole.
    cases->push_back(webpCase(
        "WebPRiffSizeBeyondTheFile",
        [] {
            Bytes file = lossyWebP();
            setLe32(&file, 4, static_cast<uint32_t>(file.size() + 1000));
            return file;
        },
        fault("The file ends before the end its RIFF header gives")));
    cases->push_back(webpCase(
        "WebPRiffSizeShortOfItsPicture",
        [] {
            Bytes file = lossyWebP();
            setLe32(&file, 4, static_cast<uint32_t>(file.size() - 100));
            return file;
        },
        damagedHeader));
    cases->push_back(webpCase(
        "WebPRiffSizeOf4GiB",
        [] {
            Bytes file = losslessWebP();
            setLe32(&file, 4, 0xfffffffe);
            return file;
        },
        damagedHeader));
    cases->push_back(webpCase(
        "WebPAnimationOfACanvasBeyondWebP", [] { return webpAnimationHeader(20000, 20000); },
        fault("Its canvas of 20000x20000 is larger than WebP allows (16383 a side)")));
    // Its first frame is made on two canvases of 1 GiB: beyond the 4 GiB at hand with its
    // textures, where a still picture of that size is not.
    cases->push_back(webpCase(
        "WebPAnimationOf16383x16383", [] { return webpAnimationHeader(16383, 16383); },
        beyondMemory("16383x16383 picture needs 1.3 GiB")));
    cases->push_back(webpCase(
        "WebPAnimationWithoutFrames", [] { return webpAnimationHeader(64, 32); },
        fault("Its animation is damaged")));
    cases->push_back(webpCase(
        "EmptyWebP", [] { return Bytes{}; }, notWebP));
    cases->push_back(webpCase("TgaNamedWebP", smallTga, notWebP));
}

// A HEIC as heif-enc writes it from a small photo-like picture: ftyp, meta (its item
// properties and locations) and mdat.
Bytes heicPicture()
{
    const TempDir dir;
    const std::string path = dir.file("x.heic");
    PngSpec spec;
    spec.width = 64;
    spec.height = 32;
    std::string error;
    if (!writeHeifFixture(
            path, spec,
            [](int x, int y) {
                return PngPixel{uint16_t(x * 4), uint16_t(y * 8), 128, 0};
            },
            HeifEncoder::heifEnc, {"-q", "50"}, &error))
        ADD_FAILURE() << "cannot write the HEIC fixture: " << error;
    return readFileBytes(path);
}

// Where the box (or property) of `type` starts in `heic`: its size field.
size_t heifBoxAt(const Bytes& heic, const std::string& type)
{
    const auto at = std::search(heic.begin(), heic.end(), type.begin(), type.end());
    if (at == heic.end() || at - heic.begin() < 4) {
        ADD_FAILURE() << "no " << type << " box in the HEIC fixture";
        return 0;
    }
    return static_cast<size_t>(at - heic.begin()) - 4;
}

BadInputCase heifCase(std::string name, std::string fileName, std::function<Bytes()> bytes,
                      ExpectedStderr expected)
{
    return {std::move(name), std::move(fileName), bytesFile(std::move(bytes)), std::move(expected)};
}

// libheif's own words after the file's name; cut anywhere, or with a box that lies, the file
// is refused before or while it decodes, never shown in part.
void addHeifDamage(std::vector<BadInputCase>* cases)
{
    const ExpectedStderr notHeif{"celorama: \"", "\" is not a valid HEIF image!\n"};
    const ExpectedStderr notAvif{"celorama: \"", "\" is not a valid AVIF image!\n"};
    const ExpectedStderr libheifError{"", "", "celorama: \"x\\.heic\": [^\n]+\n"};
    const auto cutAt = [](std::function<size_t(const Bytes&)> at) {
        return [at] {
            Bytes heic = heicPicture();
            heic.resize(at(heic));
            return heic;
        };
    };
    cases->push_back(heifCase("HeicCutOffInItsFileType", "x.heic",
                              cutAt([](const Bytes&) { return 16; }), libheifError));
    cases->push_back(heifCase("HeicCutOffInItsMeta", "x.heic",
                              cutAt([](const Bytes& heic) { return heifBoxAt(heic, "iloc"); }),
                              libheifError));
    cases->push_back(heifCase("HeicCutOffInItsPicture", "x.heic",
                              cutAt([](const Bytes& heic) { return heic.size() - 40; }),
                              libheifError));
    cases->push_back(heifCase(
        "HeicMetaClaimingMoreThanTheFile", "x.heic",
        [] {
            Bytes heic = heicPicture();
            const size_t meta = heifBoxAt(heic, "meta");
            std::memset(&heic[meta], 0x7f, 4);
            return heic;
        },
        libheifError));
    cases->push_back(heifCase(
        "HeicWithoutItsDecoderConfiguration", "x.heic",
        [] {
            Bytes heic = heicPicture();
            heic[heifBoxAt(heic, "hvcC") + 4] = 'X';
            return heic;
        },
        libheifError));
    cases->push_back(heifCase(
        "HeicPictureBeyondTheFile", "x.heic",
        [] {
            // Its boxes whole, its mdat's header alone: the coded picture lies past the end.
            Bytes heic = heicPicture();
            const size_t mdat = heifBoxAt(heic, "mdat");
            heic.resize(mdat + 8);
            return heic;
        },
        libheifError));
    // Refused from its header, before a pixel is decoded: by the memory at hand, or beyond the
    // largest side libheif is let read. heif-enc gives the picture and its coded image an ispe
    // each.
    const auto claiming = [](uint32_t side) {
        return [side] {
            Bytes heic = heicPicture();
            const std::string ispe = "ispe";
            for (auto at = heic.begin();
                 (at = std::search(at, heic.end(), ispe.begin(), ispe.end())) != heic.end();
                 at += 4) {
                for (int i = 0; i < 8; ++i)
                    at[8 + i] = uint8_t(side >> (24 - 8 * (i % 4)));
            }
            return heic;
        };
    };
    cases->push_back(heifCase("HeicClaiming65500x65500", "x.heic", claiming(65500),
                              beyondMemory("65500x65500 picture needs 21.3 GiB")));
    cases->push_back(heifCase("HeicClaiming70000x70000", "x.heic", claiming(70000),
                              {"celorama: \"", "\": Memory allocation error: Security limit "
                                               "exceeded: Image size 70000x70000 exceeds the "
                                               "maximum image size 65536x65536\n"}));
    cases->push_back(heifCase(
        "EmptyHeic", "x.heic", [] { return Bytes{}; }, notHeif));
    cases->push_back(heifCase("TgaNamedHeic", "x.heic", smallTga, notHeif));
    cases->push_back(heifCase("TgaNamedAvif", "x.AVIF", smallTga, notAvif));
}

// A TGA of `width` x `height` pixels of one colour, in runs of 128.
Bytes flatTga(uint16_t width, uint16_t height)
{
    Bytes packets;
    for (size_t left = size_t{width} * height; left > 0; left -= std::min<size_t>(left, 128))
        packets.insert(packets.end(), {uint8_t(0x80 | (std::min<size_t>(left, 128) - 1)), 1, 2, 3});
    return tgaRunLength24(width, height, packets);
}

BadInputCase outOfMemoryCase(std::string name, std::string fileName, std::function<Bytes()> bytes,
                             size_t refusedAllocation, ExpectedStderr expected)
{
    BadInputCase test{std::move(name), std::move(fileName), bytesFile(std::move(bytes)),
                      std::move(expected)};
    test.refusedAllocation = refusedAllocation;
    return test;
}

// Where memory runs out, the one line that says so, and only it: a TGA enlargement said only
// that the file could not be loaded, a TGA strip both lines, a reader without its buffers
// nothing. Each case refuses the viewer the allocation of the path it is for, by its size,
// which nothing else in the run asks for.
void addOutOfMemory(std::vector<BadInputCase>* cases)
{
    const ExpectedStderr noMemoryForTheHeader{"celorama: \"",
                                              "\": Not enough memory to read its header\n"};
    // The TGA reader's own buffers, in one block: 1 MiB to read through, a colour map of 65536
    // entries and a row of 65535 pixels, 4 bytes each.
    cases->push_back(outOfMemoryCase("TgaReaderWithoutMemoryForItsBuffers", "x.tga",
                                     [] { return flatTga(4, 4); },
                                     (size_t{1} << 20) + size_t{65536} * 4 + size_t{65535} * 4,
                                     {"", "", "celorama: Not enough memory for a 4x4 picture\n"}));
    // Decoded whole, then enlarged to 1024 x 1024, three bytes a pixel.
    cases->push_back(
        outOfMemoryCase("TgaEnlargementBeyondTheMemory", "x.tga",
                        [] { return flatTga(1000, 1000); }, size_t{1024} * 1024 * 3,
                        {"", "", "celorama: Not enough memory for a 1024x1024 picture\n"}));
    // Its sides powers of two, it is decoded in strips of 512 KiB.
    cases->push_back(outOfMemoryCase(
        "TgaStripBeyondTheMemory", "x.tga", [] { return flatTga(512, 2048); }, size_t{512} << 10,
        {"", "", "celorama: Not enough memory for a 512x2048 picture\n"}));
    // The JPEG and Radiance readers read through buffers of 256 KiB, taken before the header.
    cases->push_back(outOfMemoryCase("JpegReaderWithoutMemoryForItsInput", "x.jpg", cameraJpeg,
                                     size_t{256} << 10, noMemoryForTheHeader));
    cases->push_back(outOfMemoryCase(
        "RadianceReaderWithoutMemoryForItsInput", "x.hdr",
        [] { return radiancePicture(RadianceScanlines::rle); }, size_t{256} << 10,
        noMemoryForTheHeader));
}

// The sanitizers bring an allocator of their own, which the refusal shim cannot stand in front
// of.
constexpr bool sanitizersAllocate()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
    return __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
    return false;
#endif
}

std::vector<BadInputCase> badInputCases()
{
    std::vector<BadInputCase> cases;
    cases.push_back(pngCase(
        "ZeroBytePng", [] { return Bytes{}; }, notAValidPng));
    addTruncations(&cases);
    addBitFlips(&cases);
    addJpegDamage(&cases);
    addRadianceDamage(&cases);
    addExrDamage(&cases);
    addWebPDamage(&cases);
    addHeifDamage(&cases);
    addOutOfMemory(&cases);
    // A sound picture, on a driver older than the viewer needs.
    BadInputCase oldDriver = pngCase("OpenGL14Driver", palettePng,
                                     {"", "",
                                      "celorama: OpenGL 2\\.0 or later is needed; this driver "
                                      "offers OpenGL 1\\.4 Mesa 7\\.0\n"});
    oldDriver.driverVersion = "1.4 Mesa 7.0";
    cases.push_back(oldDriver);
    // Read as the JPEG its first bytes say it is, so refused in libjpeg's words, not as a PNG.
    cases.push_back(pngCase("JpegNamedPng",
                            [] {
                                // SOI, a JFIF APP0 segment and EOI: the start of every JPEG a
                                // camera writes.
                                return Bytes{0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J',  'F',
                                             'I',  'F',  0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
                                             0x00, 0x01, 0x00, 0x00, 0xff, 0xd9};
                            },
                            {"", "", "celorama: \"x\\.png\": [^\n]+\n"}));
    cases.push_back(pngCase(
        "TextNamedPng",
        [] {
            const std::string text = "Not a picture, just a note.\n";
            return Bytes(text.begin(), text.end());
        },
        notAValidPng));
    cases.push_back({"DirectoryNamedPng", "x.png",
                     [](const std::string& path, std::string* error) {
                         if (::mkdir(path.c_str(), 0755) == 0)
                             return true;
                         *error = "cannot make " + path;
                         return false;
                     },
                     isADirectory});
    // A right header, a few bytes of compressed data, no more: refused by its header alone.
    cases.push_back(pngCase(
        "PngClaiming100000x100000",
        [] {
            return concat({pngSignature, pngChunk("IHDR", ihdrData(100000, 100000, 8, pngRgba)),
                           pngChunk("IDAT", {0x78, 0x9c, 0x01, 0x02})});
        },
        beyondMemory("100000x100000 picture needs 49.7 GiB")));
    // The widest PNG there can be: libpng's rows alone would take 8 GiB.
    cases.push_back(pngCase(
        "PngClaimingTheLargestWidth",
        [] {
            return concat({pngSignature, pngChunk("IHDR", ihdrData(0x7fffffff, 1, 8, pngRgba)),
                           pngChunk("IDAT", {0x78, 0x9c, 0x01, 0x02})});
        },
        beyondMemory("2147483647x1 picture needs 16.0 GiB")));
    // Its textures alone would fit, but not with the strips and the room the rest of the viewer
    // needs beside them.
    cases.push_back(pngCase(
        "PngWhoseTexturesLeaveTooLittleRoom",
        [] {
            return concat({pngSignature, pngChunk("IHDR", ihdrData(27000, 27000, 8, pngRgba)),
                           pngChunk("IDAT", {0x78, 0x9c, 0x01, 0x02})});
        },
        beyondMemory("27000x27000 picture needs 3.6 GiB")));
    cases.push_back(tgaCase(
        "TgaClaiming65535x65535",
        [] {
            return tgaRunLength24(65535, 65535, {0xff, 1, 2, 3});
        },
        beyondMemory("65535x65535 picture needs 21.3 GiB")));
    // libpng allocated and cleared a buffer as long as this text chunk claims: 1.9 GiB.
    cases.push_back(pngCase(
        "PngTextChunkClaiming1_9GiB",
        [] {
            return concat({pngSignature, pngChunk("IHDR", ihdrData(7, 21, 16, pngGrey)),
                           pngChunk("iTXt", {}, 0x72000034)});
        },
        libpngError));
    // The viewer decodes colour pictures with power-of-two sides strip by strip, others whole
    // before enlarging them: a damaged file must fail alike either way.
    for (const uint16_t side : {uint16_t{4}, uint16_t{3}}) {
        const std::string route = side == 4 ? "InStrips" : "Whole";
        const uint8_t pixels = static_cast<uint8_t>(side * side);
        cases.push_back(tgaCase("TgaRunPastThePicture" + route, [=] {
            return tgaRunLength24(side, side, {uint8_t(0x80 | pixels), 1, 2, 3});  // one too many
        }));
        cases.push_back(tgaCase("TgaRawPacketPastTheEndOfTheFile" + route, [=] {
            return tgaRunLength24(side, side, {uint8_t(pixels - 1), 1, 2, 3, 4, 5, 6, 7, 8, 9});
        }));
        cases.push_back(tgaCase("TgaRunPastTheEndOfTheFile" + route, [=] {
            return tgaRunLength24(side, side, {0x83, 1, 2, 3, 0x83, 1});  // second run's pixel cut
        }));
    }
    cases.push_back(tgaCase("TgaColourIndexOutsideTheMap", [] {
        TgaSpec spec;
        spec.colourMapType = 1;
        spec.imageType = tgaColourMapped;
        spec.mapLength = 2;
        spec.mapEntryBits = 24;
        spec.width = 2;
        spec.height = 2;
        spec.pixelBits = 8;
        spec.colourMap = {255, 0, 0, 0, 255, 0};
        spec.pixelData = {0, 1, 2, 1};
        return tgaBytes(spec);
    }));
    // Pictures that would show, were they readable.
    for (const char* name : {"x.png", "x.tga"}) {
        const bool png = std::string(name) == "x.png";
        cases.push_back({png ? "UnreadablePng" : "UnreadableTga", name,
                         [png](const std::string& path, std::string* error) {
                             const Bytes picture = png ? palettePng() : smallTga();
                             if (writeFile(path, picture) && ::chmod(path.c_str(), 0) == 0)
                                 return true;
                             *error = "cannot write " + path;
                             return false;
                         },
                         png ? permissionDenied : unableToLoad, true});
    }
    return cases;
}

// --- Running the viewer
// -----------------------------------------------------------------------

// This process's children, by pid. The test becomes a subreaper, so anything the viewer leaves
// running is reparented here, where the test sees it.
std::set<pid_t> childProcesses()
{
    std::set<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return children;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (pid <= 0)
            continue;
        const std::string stat = processStat(pid);
        // After the command name, which may hold spaces: state, then the parent's pid.
        const size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string state;
        pid_t parent = 0;
        if (fields >> state >> parent && parent == ::getpid())
            children.insert(pid);
    }
    ::closedir(proc);
    return children;
}

// Each test gets its own X server and fixture directory, and sees what the viewer leaves
// behind.
class ViewerOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_FALSE(fixtures_.path().empty()) << "cannot make a temporary directory";
        std::string error;
        ASSERT_TRUE(server_.start(xvfbPath, screenSize, serverStartTimeout, &error)) << error;
    }

    // The viewer started in the fixture directory with `picture`, by its relative name as a
    // user would, so that its messages name it so.
    ChildOptions viewerOptions(const std::string& picture) const
    {
        ChildOptions options;
        options.args = {picture};
        options.env = withoutVariable(
            withVariable(currentEnvironment(), "DISPLAY", server_.display()), "WAYLAND_DISPLAY");
        options.workingDir = fixtures_.path();
        return options;
    }

    TempDir fixtures_;
    XvfbServer server_;
};

class BadInputTest : public ViewerOnXvfb, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInputTest, IsRefusedWithOneDiagnosticAndStatus1)
{
    const BadInputCase& test = GetParam();
    std::string program = viewerPath;
    ChildOptions options = viewerOptions(test.fileName);
    // Root reads a file whatever its permissions, so as root (as in CI) the viewer runs as
    // nobody, whom they stop; nobody must still reach the fixture directory.
    const bool asNobody = test.needsUnprivilegedUser && ::geteuid() == 0;
    if (asNobody) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            GTEST_SKIP() << "running as root, and there is no user nobody to run the viewer as";
        ASSERT_EQ(::chmod(fixtures_.path().c_str(), 0755), 0);
        program = setprivPath;
        options.args = {"--reuid=" + std::to_string(nobody->pw_uid),
                        "--regid=" + std::to_string(nobody->pw_gid),
                        "--clear-groups",
                        "--",
                        viewerPath,
                        test.fileName};
    }
    // Nobody cannot read the build tree under root's home, and these files are refused before
    // their size is known.
    std::string preloaded = asNobody ? "" : fixedMemoryShimPath;
    if (test.refusedAllocation != 0) {
        if (sanitizersAllocate())
            GTEST_SKIP() << "the sanitizers' allocator serves the viewer";
        preloaded += ":" + allocationRefusalShimPath;
        options.env = withVariable(options.env, "CELORAMA_REFUSED_ALLOCATION",
                                   std::to_string(test.refusedAllocation));
    }
    if (!test.driverVersion.empty()) {
        preloaded += ":" + oldDriverShimPath;
        options.env = withVariable(options.env, "CELORAMA_GL_VERSION", test.driverVersion);
    }
    options.env = withVariable(options.env, "LD_PRELOAD", preloaded);
    std::string error;
    ASSERT_TRUE(test.make(fixtures_.file(test.fileName), &error)) << error;

    const std::set<pid_t> before = childProcesses();
    const ChildResult result = runChild(program, options, viewerDeadline);
    std::set<pid_t> left = childProcesses();
    for (pid_t pid : before)
        left.erase(pid);

    EXPECT_FALSE(result.timedOut) << "the viewer " << result.describe();
    EXPECT_FALSE(result.signalled) << "the viewer " << result.describe();
    EXPECT_TRUE(result.exitedWith(1)) << "the viewer " << result.describe();
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(test.expected.matches(result.err, test.fileName))
        << "stderr was:\n"
        << result.err << "\nexpected:\n"
        << test.expected.describe(test.fileName);
    EXPECT_LT(result.peakRssKiB, peakRssLimitKiB) << "the viewer " << result.describe();
    EXPECT_TRUE(left.empty()) << left.size() << " process(es) left running by the viewer";
    for (pid_t pid : left)
        ::kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Files, BadInputTest, ::testing::ValuesIn(badInputCases()),
                         [](const ::testing::TestParamInfo<BadInputCase>& test) {
                             return test.param.name;
                         });

// Files whose fault costs a warning, not the picture.
struct ShownCase {
    std::string name;
    std::function<Bytes()> file;  // named x.png
    std::string warning;          // all of stderr, PATH standing for x.png
    bool lowerHalfMissing;        // whether the picture's lower half is cut off, so drawn black
};

std::ostream& operator<<(std::ostream& os, const ShownCase& test)
{
    return os << test.name;
}

std::vector<ShownCase> shownDespiteTheirFault()
{
    const auto cutAt = [](const char* type, long fromEnd) {
        return [=] {
            Bytes png = palettePng();
            const size_t start = chunkAt(png, type);
            png.resize(start + 12 + be32(png, start) - static_cast<size_t>(fromEnd));
            return png;
        };
    };
    const std::string cutShort = "celorama: \"x.png\": Premature end of PNG file\n";
    return {
        // A damaged chunk that only annotates the picture.
        {"AncillaryChunkCrcError", pngWithDamagedText, "libpng warning: tEXt: CRC error\n", false},
        // Downloads that stopped: the rows that arrived, black below them.
        {"PngCutOffInItsData", pngCutInItsData, cutShort, true},
        {"PngCutOffInIdatsCrc", cutAt("IDAT", 1), cutShort, false},
        {"PngCutOffBeforeIend", cutAt("IDAT", 0), cutShort, false},
        {"PngCutOffInIendsCrc", cutAt("IEND", 3), cutShort, false},
        // An end chunk that claims more than the file holds, or named as one libpng skips (with
        // libpng's warning on its CRC): the file ends before its last chunk does.
        {"PngBitFlipIendLengthLowBit", [] { return palettePngFlipped("IEND", 3, 0); }, cutShort,
         false},
        {"PngBitFlipIendNameFirstLetterCase", [] { return palettePngFlipped("IEND", 4, 5); },
         "libpng warning: iEND: CRC error\n" + cutShort, false},
    };
}

class ShownTest : public ViewerOnXvfb, public ::testing::WithParamInterface<ShownCase> {};

// A cut-off PNG used to flash and fail on libpng's read error.
TEST_P(ShownTest, WarnsOnceAndShowsThePictureUntilEscape)
{
    const ShownCase& test = GetParam();
    std::string error;
    std::unique_ptr<XClient> x = XClient::connect(server_.display(), &error);
    ASSERT_TRUE(x) << error;
    x->setFocusNone();
    ASSERT_TRUE(writeFile(fixtures_.file("x.png"), test.file()));

    ChildProcess viewer;
    ASSERT_TRUE(viewer.start(viewerPath, viewerOptions("x.png"), &error)) << error;
    const XWindowId window = x->waitForViewableWindow(windowTitle, windowTimeout);
    ASSERT_NE(window, 0u) << "no window; the viewer " << viewer.finish(0ms).describe();
    // At rest the view looks at the horizon: the screen's top shows the picture's upper half,
    // its bottom the lower half.
    const auto lit = [](Rgb pixel) {
        return pixel.red > 16 || pixel.green > 16 || pixel.blue > 16;
    };
    const int middle = screenSize.width / 2;
    Screenshot shot;
    const bool drawn = waitUntil(
        [&] {
            shot = x->screenshot();
            return !shot.empty() && lit(shot.at(middle, 0)) &&
                   lit(shot.at(middle, screenSize.height / 2)) == !test.lowerHalfMissing;
        },
        windowTimeout, 50ms);
    EXPECT_TRUE(drawn) << "the screen's top and centre never showed the rows that arrived";
    if (test.lowerHalfMissing) {
        EXPECT_FALSE(lit(shot.at(middle, screenSize.height - 1)))
            << "the screen's bottom shows rows the file does not hold";
    }
    ASSERT_TRUE(x->waitForFocus(window, quitTimeout)) << "the window never got the keyboard";
    ASSERT_TRUE(x->tapKey("Escape"));

    const ChildResult& result = viewer.finish(quitTimeout);
    EXPECT_TRUE(result.exitedWith(0)) << "the viewer " << result.describe();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, test.warning);
}

INSTANTIATE_TEST_SUITE_P(Files, ShownTest, ::testing::ValuesIn(shownDespiteTheirFault()),
                         [](const ::testing::TestParamInfo<ShownCase>& test) {
                             return test.param.name;
                         });

}  // namespace
}  // namespace celorama_test
