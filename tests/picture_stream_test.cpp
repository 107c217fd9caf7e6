#include "picture_stream.h"

#include "child_process.h"
#include "heif_fixtures.h"
#include "heif_reader.h"
#include "jpeg_fixtures.h"
#include "jpeg_reader.h"
#include "png_fixtures.h"
#include "png_reader.h"
#include "polling.h"
#include "temp_dir.h"
#include "tga_fixtures.h"
#include "tga_reader.h"
#include "webp_fixtures.h"
#include "webp_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace celorama_test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// What a stream handed over, put together bottom row first as the texture holds it.
struct Streamed {
    StreamState state = StreamState::opening;
    StreamLayout layout{};
    Bytes texture;
    int strips = 0;
    Failure failure;      // the stream's, once it has ended
    std::string printed;  // standard error meanwhile
};

Streamed streamWhole(const std::string& path)
{
    Streamed streamed;
    testing::internal::CaptureStderr();
    const std::shared_ptr<PictureStream> stream = startPictureStream(path.c_str());
    waitForLayout(stream.get());
    Strip strip{};
    while (takeStrip(stream.get(), &strip, true)) {
        streamState(stream.get(), &streamed.layout);
        const TexData& texture = streamed.layout.texture;
        const size_t rowBytes = size_t(texture.width) * streamed.layout.stripComponents;
        streamed.texture.resize(rowBytes * texture.height);
        for (int i = 0; i < strip.rows; ++i) {
            const unsigned char* row = strip.pixels + strip.stride * i;
            std::copy(row, row + rowBytes,
                      streamed.texture.begin() + static_cast<long>(rowBytes * (strip.bottom + i)));
        }
        ++streamed.strips;
        giveBackStrip(stream.get(), strip);
    }
    streamed.state = streamState(stream.get(), &streamed.layout);
    streamed.failure = streamFailure(stream.get());
    stopPictureStream(stream.get());
    streamed.printed = testing::internal::GetCapturedStderr();
    return streamed;
}

// The reader's own whole picture, three-byte pixels widened to four as strips carry them.
Bytes widened(const TexData& picture)
{
    const size_t pixels = size_t(picture.width) * picture.height;
    if (picture.components != 3)
        return Bytes(picture.pixels, picture.pixels + pixels * picture.components);
    Bytes four;
    for (size_t i = 0; i < pixels; ++i) {
        four.insert(four.end(), picture.pixels + 3 * i, picture.pixels + 3 * i + 3);
        four.push_back(255);
    }
    return four;
}

struct StreamCase {
    const char* name;
    const char* fileName;
    Bytes (*file)();
    ReadResult (*readWhole)(const char* path, TexData* out, Failure* failure);
    GLenum stripFormat;
};

PngPixel tallPixel(int x, int y)
{
    return PngPixel{uint16_t(x * 3 + y), uint16_t(y * 5), uint16_t(x ^ y), uint16_t(x)};
}

// Several strips' rows.
PngSpec tallSpec(int colorType, int width = 700)
{
    PngSpec spec;
    spec.width = width;
    spec.height = 900;
    spec.colorType = colorType;
    return spec;
}

Bytes tallPng(int colorType)
{
    std::string error;
    return encodePng(tallSpec(colorType), tallPixel, &error);
}

Bytes tallJpeg(JpegColour colour)
{
    JpegSpec spec;
    spec.width = 700;
    spec.height = 900;
    spec.colour = colour;
    std::string error;
    return encodeJpeg(spec, jpegTestSamples(700, 900, jpegSampleCount(colour)), &error);
}

// A true-colour TGA with power-of-two sides, stored bottom row first, in run-length packets.
Bytes tallTga()
{
    TgaSpec spec;
    spec.imageType = tgaTrueColourRle;
    spec.width = 512;
    spec.height = 1024;
    spec.pixelBits = 24;
    for (int i = 0; i < 512 * 1024 / 128; ++i)
        spec.pixelData.insert(spec.pixelData.end(),
                              {0xff, uint8_t(i), uint8_t(i >> 8), uint8_t(i * 7)});
    return tgaBytes(spec);
}

// WebP rows are lent from the reader's own picture: those of a lossless picture without alpha
// carry libwebp's alpha until the reader makes it opaque.
Bytes tallWebP(int colorType, const std::vector<std::string>& cwebpArgs)
{
    std::string error;
    const Bytes file = encodeWebP(tallSpec(colorType), tallPixel, cwebpArgs, &error);
    EXPECT_FALSE(file.empty()) << error;
    return file;
}

// An animation's first frame is lent from libwebp's canvas, which comes top row first.
Bytes tallAnimatedWebP()
{
    const TempDir dir;
    const PngPixelFn second = [](int x, int y) {
        return x < 300 ? PngPixel{250, 10, 10, 255} : tallPixel(x, y);
    };
    std::string error;
    EXPECT_TRUE(
        writeAnimatedWebP(dir.file("x.webp"), tallSpec(pngRgb), {tallPixel, second}, &error))
        << error;
    return readFileBytes(dir.file("x.webp"));
}

// HEIF rows are lent from libheif's picture, top row first: 702 pixels of four bytes a row are
// padded to libheif's 16-byte rows.
Bytes tallHeif(HeifEncoder encoder, int colorType, const std::vector<std::string>& options)
{
    const TempDir dir;
    std::string error;
    const std::string path = dir.file(encoder == HeifEncoder::heifEnc ? "x.heic" : "x.avif");
    EXPECT_TRUE(
        writeHeifFixture(path, tallSpec(colorType, 702), tallPixel, encoder, options, &error))
        << error;
    return readFileBytes(path);
}

class PictureStreamTest : public testing::TestWithParam<StreamCase> {
protected:
    TempDir dir_;
};

// Every row arrives once, where it belongs, as the reader decodes it whole.
TEST_P(PictureStreamTest, StripsMakeTheWholePicture)
{
    const StreamCase& test = GetParam();
    const std::string path = dir_.file(test.fileName);
    ASSERT_TRUE(writeFile(path, test.file()));
    TexData whole{};
    Failure failure;
    ASSERT_EQ(test.readWhole(path.c_str(), &whole, &failure), ReadResult::ok) << failure.text;
    const Bytes expected = widened(whole);
    std::free(whole.pixels);

    const Streamed streamed = streamWhole(path);
    EXPECT_EQ(streamed.state, StreamState::done);
    EXPECT_EQ(streamed.printed, "");
    EXPECT_TRUE(streamed.layout.inStrips);
    EXPECT_GT(streamed.strips, 1);
    EXPECT_EQ(streamed.layout.stripFormat, test.stripFormat);
    EXPECT_TRUE(streamed.texture == expected) << "the strips differ from the whole picture";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PictureStreamTest,
    testing::Values(
        StreamCase{"RgbPng", "x.png", [] { return tallPng(pngRgb); }, readPNGFromFile, GL_RGBA},
        StreamCase{"GreyPng", "x.png", [] { return tallPng(pngGrey); }, readPNGFromFile,
                   GL_LUMINANCE},
        StreamCase{"RgbaPng", "x.png", [] { return tallPng(pngRgba); }, readPNGFromFile, GL_RGBA},
        StreamCase{"Jpeg", "x.jpg", [] { return tallJpeg(JpegColour::ycbcr); }, readJPEGFromFile,
                   GL_RGBA},
        StreamCase{"CmykJpeg", "x.jpg", [] { return tallJpeg(JpegColour::cmyk); }, readJPEGFromFile,
                   GL_RGBA},
        StreamCase{"GreyJpeg", "x.jpg", [] { return tallJpeg(JpegColour::grey); }, readJPEGFromFile,
                   GL_LUMINANCE},
        StreamCase{"BottomUpTga", "x.tga", tallTga, readTGAFromFile, GL_BGRA},
        StreamCase{"WebP", "x.webp",
                   [] {
                       return tallWebP(pngRgb, {"-q", "80"});
                   },
                   readWebPFromFile, GL_RGBA},
        StreamCase{"WebPWithAlpha", "x.webp",
                   [] {
                       return tallWebP(pngRgba, {"-q", "80"});
                   },
                   readWebPFromFile, GL_RGBA},
        StreamCase{"LosslessWebP", "x.webp", [] { return tallWebP(pngRgb, {"-lossless"}); },
                   readWebPFromFile, GL_RGBA},
        StreamCase{"AnimatedWebP", "x.webp", tallAnimatedWebP, readWebPFromFile, GL_RGBA},
        StreamCase{"Heic", "x.heic", [] { return tallHeif(HeifEncoder::heifEnc, pngRgb, {}); },
                   readHEIFFromFile, GL_RGBA},
        StreamCase{"AvifWithAlpha", "x.avif",
                   [] {
                       return tallHeif(HeifEncoder::avifenc, pngRgba, {"-s", "10"});
                   },
                   readHEIFFromFile, GL_RGBA},
        StreamCase{"AvifOf10Bits", "x.avif",
                   [] {
                       return tallHeif(HeifEncoder::avifenc, pngRgb, {"-s", "10", "-d", "10"});
                   },
                   readHEIFFromFile, GL_RGBA},
        // Read as their content says, whatever their names; a TGA as its name says.
        StreamCase{"JpegNamedPng", "x.png", [] { return tallJpeg(JpegColour::ycbcr); },
                   readJPEGFromFile, GL_RGBA},
        StreamCase{"PngNamedJpeg", "x.jpg", [] { return tallPng(pngRgb); }, readPNGFromFile,
                   GL_RGBA},
        StreamCase{"PngWithoutSuffix", "pano", [] { return tallPng(pngRgb); }, readPNGFromFile,
                   GL_RGBA},
        StreamCase{"TgaWithoutSuffix", "pano", tallTga, readTGAFromFile, GL_BGRA}),
    [](const testing::TestParamInfo<StreamCase>& test) { return std::string(test.param.name); });

// Sides that are not powers of two are enlarged, which takes the whole picture.
TEST(PictureStream, EnlargedPictureComesWholeInOneStrip)
{
    TempDir dir;
    TgaSpec spec;
    spec.imageType = tgaTrueColour;
    spec.width = 3;
    spec.height = 5;
    spec.pixelBits = 24;
    spec.pixelData.assign(3 * 5 * 3, 0x80);
    ASSERT_TRUE(writeFile(dir.file("x.tga"), tgaBytes(spec)));
    const Streamed streamed = streamWhole(dir.file("x.tga"));
    EXPECT_EQ(streamed.state, StreamState::done);
    EXPECT_FALSE(streamed.layout.inStrips);
    EXPECT_EQ(streamed.strips, 1);
    EXPECT_EQ(streamed.layout.stored.width, 3);
    EXPECT_EQ(streamed.layout.stored.height, 5);
    EXPECT_EQ(streamed.layout.texture.width, 4);
    EXPECT_EQ(streamed.layout.texture.height, 8);
    EXPECT_EQ(streamed.texture.size(), size_t{4 * 8 * 3});
}

// A picture whose textures would take more memory than any machine has is refused from its
// header, with no strip decoded: the file holds no rows.
TEST(PictureStream, PictureBeyondMemoryEndsWithNoStrip)
{
    TempDir dir;
    PngSpec spec;
    spec.width = 1000000;
    spec.height = 1000000;
    spec.colorType = pngRgba;
    spec.rowsBeforeTruncation = 0;
    std::string error;
    ASSERT_TRUE(writePng(
        dir.file("huge.png"), spec, [](int, int) { return PngPixel{}; }, &error))
        << error;
    const Streamed streamed = streamWhole(dir.file("huge.png"));
    EXPECT_EQ(streamed.state, StreamState::failed);
    EXPECT_EQ(streamed.strips, 0);
    EXPECT_EQ(streamed.failure.kind, FailureKind::outOfMemory);
    const std::string start = "celorama: \"" + dir.file("huge.png") +
                              "\": a 1000000x1000000 picture needs 4967.1 GiB of memory, and ";
    EXPECT_EQ(std::string(streamed.failure.text).substr(0, start.size()), start)
        << streamed.failure.text;
    EXPECT_EQ(streamed.printed, "");
}

// An interlaced picture's rows all come at the end; meanwhile the bar follows the file, read
// from the drawing thread while the decoding thread reads on.
TEST(PictureStream, ProgressFollowsTheFileWhereRowsComeOnlyAtTheEnd)
{
    TempDir dir;
    PngSpec spec;
    spec.width = 2048;
    spec.height = 1024;
    spec.interlaced = true;
    uint32_t seed = 1;
    std::string error;
    ASSERT_TRUE(writePng(
        dir.file("x.png"), spec,
        [&](int, int) {
            seed = seed * 1664525u + 1013904223u;
            return PngPixel{uint16_t(seed >> 24), uint16_t(seed >> 16), uint16_t(seed >> 8)};
        },
        &error))
        << error;
    const std::shared_ptr<PictureStream> stream = startPictureStream(dir.file("x.png").c_str());
    double partway = 0.0;
    Strip strip{};
    while (!takeStrip(stream.get(), &strip, false)) {
        const double done = streamProgress(stream.get());
        if (done > 0.0 && done < 1.0)
            partway = done;
        StreamLayout layout{};
        ASSERT_NE(streamState(stream.get(), &layout), StreamState::failed);
        std::this_thread::sleep_for(1ms);
    }
    giveBackStrip(stream.get(), strip);
    stopPictureStream(stream.get());
    EXPECT_GT(partway, 0.0) << "the bar did not move before the picture was decoded";
}

TEST(PictureStream, FileThatFailsCarriesItsReadersReasonAndPrintsNothing)
{
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("x.png"), std::string("not a picture")));
    const Streamed streamed = streamWhole(dir.file("x.png"));
    EXPECT_EQ(streamed.state, StreamState::failed);
    EXPECT_EQ(streamed.strips, 0);
    EXPECT_EQ(streamed.failure.kind, FailureKind::notThisFormat);
    EXPECT_EQ(std::string(streamed.failure.text),
              "celorama: \"" + dir.file("x.png") + "\" is not a valid PNG image!");
    EXPECT_EQ(streamed.printed, "");
}

// A stream stopped while its file has not all arrived lets go of it, and of its thread, once
// the read it waits in returns.
TEST(PictureStream, StoppedMidwayReleasesItsThread)
{
    TempDir dir;
    const std::string path = dir.file("slow.png");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const Bytes png = tallPng(pngRgb);
    std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        // Half the file, then the end of it after the stop, as a download would go on.
        const ssize_t half = static_cast<ssize_t>(png.size() / 2);
        bool ok = ::write(fd, png.data(), static_cast<size_t>(half)) == half;
        std::this_thread::sleep_for(200ms);
        ok = ok && ::write(fd, png.data() + half, png.size() - static_cast<size_t>(half)) > 0;
        ::close(fd);
    });
    std::shared_ptr<PictureStream> stream = startPictureStream(path.c_str());
    Strip strip{};
    ASSERT_TRUE(takeStrip(stream.get(), &strip, true));
    giveBackStrip(stream.get(), strip);
    stopPictureStream(stream.get());
    writer.join();
    EXPECT_TRUE(waitUntil([&] { return stream.use_count() == 1; }, 10s, 5ms))
        << "the decoding thread still holds the stream";
}

// A strip lent from the reader's own picture stays readable when the stream is stopped while it
// is out: the reader closes only once it is given back, and then the thread ends.
TEST(PictureStream, LentStripOutlivesAStop)
{
    TempDir dir;
    const std::string path = dir.file("x.webp");
    ASSERT_TRUE(writeFile(path, tallWebP(pngRgb, {"-q", "80"})));
    TexData whole{};
    Failure failure;
    ASSERT_EQ(readWebPFromFile(path.c_str(), &whole, &failure), ReadResult::ok) << failure.text;
    const Bytes expected = widened(whole);
    std::free(whole.pixels);

    std::shared_ptr<PictureStream> stream = startPictureStream(path.c_str());
    Strip strip{};
    ASSERT_TRUE(takeStrip(stream.get(), &strip, true));
    EXPECT_FALSE(stopPictureStream(stream.get())) << "the reader closed with a strip out";
    const size_t rowBytes = size_t(700) * 4;
    ASSERT_EQ(strip.stride, static_cast<ptrdiff_t>(rowBytes));
    const Bytes rows(strip.pixels, strip.pixels + rowBytes * strip.rows);
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(),
                           expected.begin() + static_cast<long>(rowBytes * strip.bottom)))
        << "the strip changed under its taker";
    giveBackStrip(stream.get(), strip);
    EXPECT_TRUE(waitUntil([&] { return stream.use_count() == 1; }, 10s, 5ms))
        << "the decoding thread still holds the stream";
}

// --- Photo-sphere metadata ----------------------------------------------------------------

// Where the metadata places a 64 x 32 picture: the middle of a 128 x 64 panorama, a quarter
// turn round.
constexpr int sphereWidth = 64;
constexpr int sphereHeight = 32;
const std::vector<std::string> gpanoArguments = {
    "-XMP-GPano:ProjectionType=equirectangular",  "-XMP-GPano:FullPanoWidthPixels=128",
    "-XMP-GPano:FullPanoHeightPixels=64",         "-XMP-GPano:CroppedAreaImageWidthPixels=64",
    "-XMP-GPano:CroppedAreaImageHeightPixels=32", "-XMP-GPano:CroppedAreaLeftPixels=32",
    "-XMP-GPano:CroppedAreaTopPixels=16",         "-XMP-GPano:PoseHeadingDegrees=90",
    "-XMP-GPano:InitialHorizontalFOVDegrees=60"};

// The same fields, as a description of the GPano namespace.
const std::string gpanoDescription =
    "<rdf:Description rdf:about='' xmlns:GPano='http://ns.google.com/photos/1.0/panorama/' "
    "GPano:ProjectionType='equirectangular' GPano:FullPanoWidthPixels='128' "
    "GPano:FullPanoHeightPixels='64' GPano:CroppedAreaImageWidthPixels='64' "
    "GPano:CroppedAreaImageHeightPixels='32' GPano:CroppedAreaLeftPixels='32' "
    "GPano:CroppedAreaTopPixels='16' GPano:PoseHeadingDegrees='90' "
    "GPano:InitialHorizontalFOVDegrees='60'/>";

std::string xmpPacket(const std::string& descriptions)
{
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>" +
           descriptions + "</rdf:RDF></x:xmpmeta>";
}

// Runs exiftool over the file at `path` with `arguments`, rewriting it in place.
bool exiftool(const std::string& path, std::vector<std::string> arguments, std::string* error)
{
    arguments.insert(arguments.begin(), {"-q", "-q", "-overwrite_original"});
    arguments.push_back(path);
    ChildOptions options;
    options.args = arguments;
    const ChildResult result = runChild(CELORAMA_EXIFTOOL_PATH, options, 30s);
    *error = result.describe();
    return result.exitedWith(0);
}

Bytes smallJpeg()
{
    JpegSpec spec;
    spec.width = sphereWidth;
    spec.height = sphereHeight;
    std::string error;
    return encodeJpeg(spec, jpegTestSamples(sphereWidth, sphereHeight, 3), &error);
}

// The JPEG with APP1 segments holding `payloads` right after its start-of-image marker.
Bytes jpegWithSegments(const std::vector<std::string>& payloads)
{
    Bytes file = smallJpeg();
    Bytes segments;
    for (const std::string& payload : payloads) {
        const size_t length = payload.size() + 2;
        segments.insert(segments.end(), {0xff, 0xe1, uint8_t(length >> 8), uint8_t(length)});
        segments.insert(segments.end(), payload.begin(), payload.end());
    }
    file.insert(file.begin() + 2, segments.begin(), segments.end());
    return file;
}

std::string bigEndian(uint32_t value)
{
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

const std::string guid = "0123456789ABCDEF0123456789ABCDEF";

std::string standardSegment(const std::string& packet)
{
    return std::string("http://ns.adobe.com/xap/1.0/", 29) + packet;
}

// A standard packet naming `named` as its extended part.
std::string noteOfExtended(const std::string& named)
{
    return standardSegment(
        xmpPacket("<rdf:Description xmlns:xmpNote='http://ns.adobe.com/xmp/note/' "
                  "xmpNote:HasExtendedXMP='" +
                  named + "'/>"));
}

// The piece of `extended` from `offset`, `bytes` long, as a segment of the extended part `id`,
// claiming `fullLength` (the part's own where 0).
std::string extendedSegment(const std::string& id, const std::string& extended, size_t offset,
                            size_t bytes, uint32_t fullLength = 0)
{
    return std::string("http://ns.adobe.com/xmp/extension/", 35) + id +
           bigEndian(fullLength ? fullLength : uint32_t(extended.size())) +
           bigEndian(uint32_t(offset)) + extended.substr(offset, bytes);
}

const std::string extendedGPano = xmpPacket(gpanoDescription);

struct SphereCase {
    const char* name;
    const char* fileName;
    // Writes the file at the path; false, with `error`, when it cannot.
    bool (*write)(const std::string& path, std::string* error);
    bool placed;          // whether the layout carries the metadata above
    const char* warning;  // the problem printed, as the line after the path; empty for none
};

class PhotoSphereStreamTest : public testing::TestWithParam<SphereCase> {
protected:
    TempDir dir_;
};

// The metadata reaches the stream's layout from the header, and damaged metadata costs one
// warning while the picture still shows whole.
TEST_P(PhotoSphereStreamTest, LayoutCarriesTheMetadata)
{
    const SphereCase& c = GetParam();
    const std::string path = dir_.file(c.fileName);
    std::string error;
    ASSERT_TRUE(c.write(path, &error)) << error;
    const Streamed streamed = streamWhole(path);
    ASSERT_EQ(streamed.state, StreamState::done) << streamed.failure.text;
    EXPECT_EQ(streamed.layout.stored.width, sphereWidth);
    const std::string warning = c.warning[0] ? "celorama: \"" + path + "\": " + c.warning +
                                                   "; shown without its photo-sphere metadata\n"
                                             : "";
    EXPECT_EQ(streamed.printed, warning);
    const PhotoSphere& sphere = streamed.layout.sphere;
    ASSERT_EQ(sphere.present, c.placed);
    if (!c.placed)
        return;
    EXPECT_EQ(sphere.fullWidth, 128);
    EXPECT_EQ(sphere.fullHeight, 64);
    EXPECT_EQ(sphere.croppedWidth, 64);
    EXPECT_EQ(sphere.croppedHeight, 32);
    EXPECT_EQ(sphere.croppedLeft, 32);
    EXPECT_EQ(sphere.croppedTop, 16);
    EXPECT_EQ(sphere.poseHeading, 90.0f);
    EXPECT_TRUE(sphere.hasInitialFieldOfView);
    EXPECT_EQ(sphere.initialHorizontalFieldOfView, 60.0f);
    EXPECT_FALSE(sphere.hasInitialHeading);
}

bool exiftoolJpeg(const std::string& path, std::string* error)
{
    return writeFile(path, smallJpeg()) && exiftool(path, gpanoArguments, error);
}

bool exiftoolPng(const std::string& path, std::string* error)
{
    PngSpec spec;
    spec.width = sphereWidth;
    spec.height = sphereHeight;
    return writePng(
               path, spec,
               [](int x, int y) {
                   return PngPixel{uint16_t(x), uint16_t(y), 7, 0};
               },
               error) &&
           exiftool(path, gpanoArguments, error);
}

// exiftool moves a property too large for the standard packet into the extended part: 70 KiB
// of description, the GPano fields staying in the standard packet.
bool exiftoolExtendedJpeg(const std::string& path, std::string* error)
{
    const std::string description = path + ".txt";
    std::vector<std::string> arguments = gpanoArguments;
    arguments.push_back("-XMP-dc:Description<=" + description);
    return writeFile(description, std::string(70 << 10, 'd')) && exiftoolJpeg(path, error) &&
           exiftool(path, arguments, error);
}

bool exiftoolBadPitchPng(const std::string& path, std::string* error)
{
    return exiftoolPng(path, error) && exiftool(path, {"-XMP-GPano:PosePitchDegrees=95"}, error);
}

// The fields only in the extended part, its two pieces stored last first, with a piece of
// another extended part between them.
bool extendedGPanoJpeg(const std::string& path, std::string*)
{
    const size_t half = extendedGPano.size() / 2;
    return writeFile(
        path,
        jpegWithSegments(
            {noteOfExtended(guid), extendedSegment(guid, extendedGPano, half, std::string::npos),
             extendedSegment("FEDCBA9876543210FEDCBA9876543210", xmpPacket("<oops"), 0, 5),
             extendedSegment(guid, extendedGPano, 0, half)}));
}

// The fields in an extended part the standard packet does not name: someone else's.
bool unnamedExtendedJpeg(const std::string& path, std::string*)
{
    return writeFile(
        path, jpegWithSegments({noteOfExtended("FEDCBA9876543210FEDCBA9876543210"),
                                extendedSegment(guid, extendedGPano, 0, std::string::npos)}));
}

// An extended part whose pieces claim 4 GiB, as a file may to make a reader allocate it.
bool hugeExtendedJpeg(const std::string& path, std::string*)
{
    return writeFile(path, jpegWithSegments({noteOfExtended(guid),
                                             extendedSegment(guid, extendedGPano, 0,
                                                             std::string::npos, 0xffffffff)}));
}

bool extendedWithGapJpeg(const std::string& path, std::string*)
{
    return writeFile(
        path, jpegWithSegments({noteOfExtended(guid), extendedSegment(guid, extendedGPano, 0, 100),
                                extendedSegment(guid, extendedGPano, 200, std::string::npos)}));
}

bool damagedPacketJpeg(const std::string& path, std::string*)
{
    return writeFile(
        path, jpegWithSegments({standardSegment(xmpPacket(gpanoDescription).substr(0, 200))}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, PhotoSphereStreamTest,
    testing::Values(
        SphereCase{"JpegByExiftool", "sphere.jpg", exiftoolJpeg, true, ""},
        SphereCase{"PngByExiftool", "sphere.png", exiftoolPng, true, ""},
        SphereCase{"JpegWithExtendedXMPByExiftool", "sphere.jpg", exiftoolExtendedJpeg, true, ""},
        SphereCase{"FieldsInTheExtendedPart", "sphere.jpg", extendedGPanoJpeg, true, ""},
        SphereCase{"ExtendedPartNotNamed", "sphere.jpg", unnamedExtendedJpeg, false, ""},
        SphereCase{"PitchPastThePole", "sphere.png", exiftoolBadPitchPng, false,
                   "its GPano:PosePitchDegrees, \"95\", is outside -90 to 90"},
        SphereCase{"ExtendedPartClaiming4GiB", "sphere.jpg", hugeExtendedJpeg, false,
                   "its Extended XMP claims 4294967295 bytes, more than the viewer reads (8 MiB)"},
        SphereCase{"ExtendedPartWithAGap", "sphere.jpg", extendedWithGapJpeg, false,
                   "its Extended XMP's parts leave gaps or overlap"},
        SphereCase{"DamagedPacket", "sphere.jpg", damagedPacketJpeg, false,
                   "its XMP packet is not well-formed XML (unclosed token at line 1)"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace celorama_test
