#include "picture_stream.h"

#include "jpeg_fixtures.h"
#include "jpeg_reader.h"
#include "png_fixtures.h"
#include "png_reader.h"
#include "polling.h"
#include "temp_dir.h"
#include "tga_fixtures.h"
#include "tga_reader.h"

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
        std::copy(strip.pixels, strip.pixels + rowBytes * strip.rows,
                  streamed.texture.begin() + static_cast<long>(rowBytes * strip.bottom));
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

Bytes tallPng(int colorType)
{
    PngSpec spec;
    spec.width = 700;
    spec.height = 900;  // several strips
    spec.colorType = colorType;
    std::string error;
    return encodePng(
        spec,
        [](int x, int y) {
            return PngPixel{uint16_t(x * 3 + y), uint16_t(y * 5), uint16_t(x ^ y), uint16_t(x)};
        },
        &error);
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
        StreamCase{"BottomUpTga", "x.tga", tallTga, readTGAFromFile, GL_BGRA}),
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

}  // namespace
}  // namespace celorama_test
