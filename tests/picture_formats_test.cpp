// Every format's reader as the viewer drives it through the format table: a file that fails
// leaves its reason, word for word, with nothing printed; how far into its file a reader is can
// be told at any time, without waiting for the reader.
#include "picture_formats.h"
#include "picture_stream.h"

#include "decoded_picture.h"
#include "exr_fixtures.h"
#include "heif_fixtures.h"
#include "jpeg_fixtures.h"
#include "png_fixtures.h"
#include "radiance_fixtures.h"
#include "stalled_reads.h"
#include "temp_dir.h"
#include "tga_fixtures.h"
#include "webp_fixtures.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace celorama_test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using celorama_test::operator<<;

// Values no encoder can squeeze, so that files are as large as their pictures.
struct Noise {
    uint32_t state = 1;

    uint8_t next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state >> 24);
    }
};

Bytes pngFile(int width, int height)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    Noise noise;
    std::string error;
    const Bytes file = encodePng(
        spec,
        [&](int, int) {
            return PngPixel{noise.next(), noise.next(), noise.next()};
        },
        &error);
    EXPECT_FALSE(file.empty()) << error;
    return file;
}

Bytes jpegFile(int width, int height)
{
    JpegSpec spec;
    spec.width = width;
    spec.height = height;
    spec.quality = 95;
    Noise noise;
    Bytes samples(size_t(width) * height * 3);
    for (uint8_t& sample : samples)
        sample = noise.next();
    std::string error;
    const Bytes file = encodeJpeg(spec, samples, &error);
    EXPECT_FALSE(file.empty()) << error;
    return file;
}

Bytes tgaFile(int width, int height)
{
    TgaSpec spec;
    spec.width = static_cast<uint16_t>(width);
    spec.height = static_cast<uint16_t>(height);
    Noise noise;
    spec.pixelData.resize(size_t(width) * height * 3);
    for (uint8_t& byte : spec.pixelData)
        byte = noise.next();
    return tgaBytes(spec);
}

std::vector<float> noisyColours(int width, int height)
{
    Noise noise;
    std::vector<float> rgb(size_t(width) * height * 3);
    for (float& value : rgb)
        value = float(noise.next()) / 64.0f;
    return rgb;
}

Bytes radianceFile(int width, int height)
{
    RadianceSpec spec;
    spec.width = width;
    spec.height = height;
    spec.scanlines = RadianceScanlines::flat;
    const Bytes file = encodeRadiance(spec, noisyColours(width, height));
    EXPECT_FALSE(file.empty());
    return file;
}

Bytes exrFile(int width, int height)
{
    ExrSpec spec;
    spec.width = width;
    spec.height = height;
    std::string error;
    const Bytes file = encodeExr(spec, noisyColours(width, height), &error);
    EXPECT_FALSE(file.empty()) << error;
    return file;
}

const std::string note = "Not a picture, just a note.\n";

Bytes textFile()
{
    return Bytes(note.begin(), note.end());
}

uint32_t be32(const Bytes& bytes, size_t at)
{
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
           uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// Where the first chunk of `type` starts, at its length field.
size_t pngChunkAt(const Bytes& png, const char* type)
{
    for (size_t at = 8; at + 12 <= png.size(); at += 12 + be32(png, at)) {
        if (std::memcmp(&png[at + 4], type, 4) == 0)
            return at;
    }
    ADD_FAILURE() << "no " << type << " chunk in the fixture";
    return 0;
}

Bytes pngWithIdatCrcFlipped()
{
    Bytes png = pngFile(16, 16);
    const size_t idat = pngChunkAt(png, "IDAT");
    png[idat + 8 + be32(png, idat) + 3] ^= 1;
    return png;
}

// Cut before its pixels: a cut among them shows what arrived.
Bytes pngCutInItsHeader()
{
    Bytes png = pngFile(16, 16);
    png.resize(pngChunkAt(png, "IDAT") + 4);
    return png;
}

// Where the first marker segment of `marker` starts, before the first scan.
size_t jpegSegmentAt(const Bytes& jpeg, uint8_t marker)
{
    for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at + 1] != 0xda;
         at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3])) {
        if (jpeg[at + 1] == marker)
            return at;
    }
    ADD_FAILURE() << "no marker " << int(marker) << " in the fixture";
    return 0;
}

Bytes jpegOfTwelveBitSamples()
{
    Bytes jpeg = jpegFile(16, 16);
    jpeg[jpegSegmentAt(jpeg, 0xc0) + 4] = 12;
    return jpeg;
}

Bytes jpegCutInItsHeader()
{
    Bytes jpeg = jpegFile(16, 16);
    jpeg.resize(jpegSegmentAt(jpeg, 0xc0) + 6);
    return jpeg;
}

// A run of five pixels in a picture of four.
Bytes tgaRunPastThePicture()
{
    TgaSpec spec;
    spec.imageType = tgaTrueColourRle;
    spec.width = 2;
    spec.height = 2;
    spec.pixelData = {0x84, 1, 2, 3};
    return tgaBytes(spec);
}

Bytes tgaCutInItsPixels()
{
    Bytes tga = tgaFile(4, 4);
    tga.pop_back();
    return tga;
}

Bytes radianceOfAnUnknownAxis()
{
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +Z 2\n";
    Bytes file(header.begin(), header.end());
    file.resize(file.size() + 2 * 2 * 4, 130);
    return file;
}

// Flat scanlines of 64 pixels, 256 bytes each: cut inside the second.
Bytes radianceCutInItsPixels()
{
    Bytes file = radianceFile(64, 8);
    file.resize(file.size() - 256 * 6 - 100);
    return file;
}

// A comment whose size claims 2 GiB, first in the header.
Bytes exrOfACommentClaiming2GiB()
{
    Bytes exr = exrFile(8, 8);
    const std::string attribute =
        std::string("comments") + '\0' + "string" + '\0' + "\xf0\xff\xff\x7f" + "hi";
    exr.insert(exr.begin() + 8, attribute.begin(), attribute.end());
    return exr;
}

Bytes exrCutInItsLastBlock()
{
    Bytes exr = exrFile(8, 8);
    exr.resize(exr.size() - 20);
    return exr;
}

Bytes webpFile(int width, int height)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    Noise noise;
    std::string error;
    const Bytes file = encodeWebP(
        spec,
        [&](int, int) {
            return PngPixel{noise.next(), noise.next(), noise.next()};
        },
        {"-q", "95"}, &error);
    EXPECT_FALSE(file.empty()) << error;
    return file;
}

// Cut in the middle of its picture data, past the header.
Bytes webpCutInItsPictureData()
{
    Bytes file = webpFile(64, 64);
    file.resize(file.size() / 2);
    return file;
}

// --- Which reader a file's first bytes pick ---

// The bytes of a string literal, NULs included, without the one that ends it.
template <size_t size> Bytes literal(const char (&bytes)[size])
{
    return Bytes(bytes, bytes + size - 1);
}

// An ISO base media file's first box: its size, "ftyp", the major brand, a minor version and
// the compatible brands, four characters each.
Bytes ftypBox(std::string_view major, std::string_view compatible)
{
    const size_t size = 16 + compatible.size();
    Bytes box = {0, 0, 0, static_cast<uint8_t>(size)};
    for (std::string_view part :
         {std::string_view("ftyp"), major, std::string_view("\0\0\0\0", 4), compatible})
        box.insert(box.end(), part.begin(), part.end());
    return box;
}

Bytes heifFile(HeifEncoder encoder, const std::vector<std::string>& options)
{
    PngSpec spec;
    spec.width = 16;
    spec.height = 16;
    TempDir dir;
    const std::string path = dir.file("x.heic");
    std::string error;
    EXPECT_TRUE(writeHeifFixture(
        path, spec,
        [](int x, int y) {
            return PngPixel{uint16_t(x * 16), uint16_t(y * 16), 0};
        },
        encoder, options, &error))
        << error;
    return readFileBytes(path);
}

struct SignatureCase {
    const char* name;
    Bytes (*head)();
    const char* namedAs;  // a name whose format the bytes must pick; null: they pick none
};

const SignatureCase signatureCases[] = {
    {"Png", [] { return pngFile(4, 4); }, "x.png"},
    {"Jpeg", [] { return jpegFile(8, 8); }, "x.jpg"},
    {"JpegMarkerAlone", [] { return literal("\xff\xd8\xff"); }, "x.jpg"},
    {"Exr", [] { return exrFile(4, 4); }, "x.exr"},
    {"Radiance", [] { return radianceFile(4, 4); }, "x.hdr"},
    {"Rgbe", [] { return literal("#?RGBE\nFORMAT=32-bit_rle_rgbe\n"); }, "x.hdr"},
    {"WebP", [] { return webpFile(4, 4); }, "x.webp"},
    {"HeicByHeifEnc", [] { return heifFile(HeifEncoder::heifEnc, {}); }, "x.heic"},
    {"AvifByHeifEnc", [] { return heifFile(HeifEncoder::heifEnc, {"-A"}); }, "x.avif"},
    {"AvifByAvifenc", [] { return heifFile(HeifEncoder::avifenc, {}); }, "x.avif"},
    {"HeicAsACompatibleBrand", [] { return ftypBox("mif1", "heicmiaf"); }, "x.heic"},
    {"AvifAfterMif1", [] { return ftypBox("mif1", "mif1avif"); }, "x.avif"},
    {"HevcSequence", [] { return ftypBox("msf1", "hevc"); }, "x.heic"},
    // Neither a signature nor a name the viewer knows: read as the name says.
    {"Tga", [] { return tgaFile(4, 4); }, nullptr},
    {"Text", textFile, nullptr},
    {"Mp4Film", [] { return ftypBox("isom", "isomiso2mp41"); }, nullptr},
    {"RadianceOfAnotherProgram", [] { return literal("#?PFM\n-Y 1 +X 1\n"); }, nullptr},
    {"RadianceLineGoingOn", [] { return literal("#?RADIANCEX\n"); }, nullptr},
    {"Empty", [] { return Bytes{}; }, nullptr},
    {"OneByteOfPng", [] { return literal("\x89"); }, nullptr},
    {"ThreeBytesOfPng", [] { return literal("\x89PN"); }, nullptr},
    {"PngSignatureCutShort", [] { return literal("\x89PNG\r\n\x1a"); }, nullptr},
    {"RiffCutBeforeWebP", [] { return literal("RIFF\x10\0\0\0WEB"); }, nullptr},
    {"FtypCutBeforeItsBrand",
     [] {
         return literal("\0\0\0\x18"
                        "ftypav");
     },
     nullptr},
};

class SignatureTest : public testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureTest, PicksTheFormatItsFirstBytesName)
{
    const SignatureCase& test = GetParam();
    const Bytes head = test.head();
    const PictureFormat* expected = test.namedAs ? &formatForName(test.namedAs) : nullptr;
    EXPECT_EQ(formatForSignature(head.data(), head.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, SignatureTest, testing::ValuesIn(signatureCases),
                         caseName<SignatureCase>);

struct FileFormatCase {
    const char* name;
    const char* fileName;
    Bytes (*file)();  // null: a directory of that name
    const char* readAs;
};

// The file's first bytes before its name; its name where they say nothing or cannot be read.
const FileFormatCase fileFormatCases[] = {
    {"JpegNamedPng", "x.png", [] { return jpegFile(8, 8); }, "x.jpg"},
    {"PngNamedJpeg", "x.jpg", [] { return pngFile(4, 4); }, "x.png"},
    {"PngWithoutSuffix", "pano", [] { return pngFile(4, 4); }, "x.png"},
    {"TgaNamedTga", "x.tga", [] { return tgaFile(4, 4); }, "x.tga"},
    {"TgaNamedPng", "x.png", [] { return tgaFile(4, 4); }, "x.png"},
    {"EmptyNamedExr", "x.exr", [] { return Bytes{}; }, "x.exr"},
    {"DirectoryNamedWebP", "x.webp", nullptr, "x.webp"},
};

class FileFormatTest : public testing::TestWithParam<FileFormatCase> {
protected:
    TempDir dir_;
};

TEST_P(FileFormatTest, ReadsTheFormatItsContentElseItsNameSays)
{
    const FileFormatCase& test = GetParam();
    const std::string path = dir_.file(test.fileName);
    if (test.file) {
        ASSERT_TRUE(writeFile(path, test.file()));
    } else {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    }
    EXPECT_EQ(&formatForFile(path.c_str()), &formatForName(test.readAs));
}

INSTANTIATE_TEST_SUITE_P(Files, FileFormatTest, testing::ValuesIn(fileFormatCases),
                         caseName<FileFormatCase>);

TEST(FileFormat, MissingFileGoesByItsName)
{
    TempDir dir;
    EXPECT_EQ(&formatForFile(dir.file("x.jpe").c_str()), &formatForName("x.jpg"));
}

// The folder's listing takes these names without reading the files.
TEST(PictureName, IsEverySuffixTheViewerKnowsAndNoOther)
{
    for (const char* name : {"x.png", "x.JPG", "x.jpeg", "x.jpe", "x.hdr", "x.pic", "x.exr",
                             "x.webp", "x.heic", "x.heif", "x.Avif", "x.tga", "x.TGA"})
        EXPECT_TRUE(isPictureName(name)) << name;
    for (const char* name : {"x.txt", "x", "png", "x.png.txt", "x.gif", ".tga.bak"})
        EXPECT_FALSE(isPictureName(name)) << name;
}

// --- Why a file fails ---

// The failure a reader must record: its text exactly, PATH standing for the file's path; or,
// with `libraryWords`, that text and then the library's own words on the same line.
struct ExpectedFailure {
    FailureKind kind;
    std::string text;
    bool libraryWords = false;
};

struct FailureCase {
    std::string name;
    std::string fileName;
    Bytes (*file)();  // null: there is no file
    ExpectedFailure expected;
};

// Every format's reader, before its pixels (missing, of another format) and among them
// (damaged, cut short).
std::vector<FailureCase> failureCases()
{
    const ExpectedFailure missing{FailureKind::cannotOpen, "PATH: No such file or directory"};
    const auto notValid = [](const std::string& format) {
        return ExpectedFailure{FailureKind::notThisFormat,
                               "celorama: \"PATH\" is not a valid " + format + " image!"};
    };
    const auto fault = [](FailureKind kind, const std::string& what) {
        return ExpectedFailure{kind, "celorama: \"PATH\": " + what};
    };
    const auto unableToLoad = [](FailureKind kind) {
        return ExpectedFailure{kind, "celorama: Unable to load \"PATH\" (try PNG, JPEG, TGA, "
                                     "Radiance HDR, OpenEXR, WebP, HEIF (HEIC) or AVIF format?)"};
    };
    const FailureKind damaged = FailureKind::damaged;
    return {
        {"MissingPng", "x.png", nullptr, missing},
        {"TextNamedPng", "x.png", textFile, notValid("PNG")},
        {"PngOfAWrongCrc",
         "x.png",
         pngWithIdatCrcFlipped,
         {damaged, "libpng error: IDAT: CRC error"}},
        {"PngCutOff", "x.png", pngCutInItsHeader, {damaged, "libpng error: Read Error"}},
        {"MissingJpeg", "x.jpg", nullptr, missing},
        {"TextNamedJpeg", "x.jpg", textFile, notValid("JPEG")},
        {"JpegOfTwelveBitSamples", "x.jpg", jpegOfTwelveBitSamples,
         fault(damaged, "Unsupported JPEG data precision 12")},
        {"JpegCutOff", "x.jpg", jpegCutInItsHeader, fault(damaged, "Premature end of input file")},
        {"MissingTga", "x.tga", nullptr, unableToLoad(FailureKind::cannotOpen)},
        {"TextNamedTga", "x.tga", textFile, unableToLoad(FailureKind::notThisFormat)},
        {"TgaOfARunPastThePicture", "x.tga", tgaRunPastThePicture, unableToLoad(damaged)},
        {"TgaCutOff", "x.tga", tgaCutInItsPixels, unableToLoad(damaged)},
        {"MissingRadiance", "x.hdr", nullptr, missing},
        {"TextNamedHdr", "x.hdr", textFile, notValid("Radiance HDR")},
        {"RadianceOfAnUnknownAxis", "x.hdr", radianceOfAnUnknownAxis,
         fault(damaged, "the resolution line is not valid")},
        {"RadianceCutOff", "x.hdr", radianceCutInItsPixels,
         fault(damaged, "the file ends in scanline 2 of 8")},
        {"MissingExr", "x.exr", nullptr, missing},
        {"TextNamedExr", "x.exr", textFile, notValid("OpenEXR")},
        {"ExrOfACommentClaiming2GiB", "x.exr", exrOfACommentClaiming2GiB,
         fault(damaged, "Its header claims more data than the file holds")},
        {"ExrCutOff", "x.exr", exrCutInItsLastBlock, {damaged, "celorama: \"PATH\": ", true}},
        {"MissingWebP", "x.webp", nullptr, missing},
        {"TextNamedWebP", "x.webp", textFile, notValid("WebP")},
        {"WebPCutOff", "x.webp", webpCutInItsPictureData,
         fault(damaged, "The file ends in its picture data")},
    };
}

// The rows of an open picture, in the order its reader gives them.
struct Rows {
    Bytes pixels;
    std::vector<unsigned char*> pointers;

    explicit Rows(const TexData& layout)
        : pixels(size_t(layout.width) * layout.components * layout.height)
    {
        for (int y = 0; y < layout.height; ++y)
            pointers.push_back(pixels.data() + size_t(layout.width) * layout.components * y);
    }
};

// Reads the open picture's rows as the stream does: one call for all where they come only so,
// else one row a call, with `afterEach` called after each call. False when a call fails.
bool readRows(
    const PictureFormat& format, void* reader, const TexData& layout,
    const std::function<void()>& afterEach = [] {})
{
    Rows rows(layout);
    const int step = format.order(reader) == RowOrder::whole ? layout.height : 1;
    for (int first = 0; first < layout.height; first += step) {
        if (!format.readRows(reader, rows.pointers.data() + first, step))
            return false;
        afterEach();
    }
    return true;
}

class ReaderFailureTest : public testing::TestWithParam<FailureCase> {
protected:
    TempDir dir_;
};

// Readers printed their lines where they failed, and the TGA reader none: the loader guessed its
// line from the file's name.
TEST_P(ReaderFailureTest, RecordsItsReasonAndPrintsNothing)
{
    const FailureCase& test = GetParam();
    const std::string path = dir_.file(test.fileName);
    if (test.file) {
        ASSERT_TRUE(writeFile(path, test.file()));
    }
    const PictureFormat& format = formatForName(path.c_str());

    Failure failure;
    testing::internal::CaptureStderr();
    TexData layout{};
    void* reader = nullptr;
    const ReadResult opened = format.open(path.c_str(), &layout, &failure, &reader);
    bool read = false;
    if (opened == ReadResult::ok) {
        read = readRows(format, reader, layout);
        format.close(reader);
    }
    const std::string printed = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(read) << "the file was read whole";
    EXPECT_EQ(printed, "");
    EXPECT_EQ(failure.kind, test.expected.kind) << failure.text;
    std::string expected = test.expected.text;
    if (const size_t at = expected.find("PATH"); at != std::string::npos)
        expected.replace(at, 4, path);
    const std::string text = failure.text;
    if (test.expected.libraryWords) {
        EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
        EXPECT_GT(text.size(), expected.size()) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    } else {
        EXPECT_EQ(text, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderFailureTest, testing::ValuesIn(failureCases()),
                         caseName<FailureCase>);

// --- How far a reader is ---

// Pictures of a few MiB, each read in several blocks (a TGA in 1 MiB ones, a JPEG or Radiance
// file in 256 KiB ones, a WebP in 128 KiB ones), so that there are reads to make once the header is
// read.
struct ProgressCase {
    const char* name;
    const char* fileName;
    Bytes (*file)();
};

const ProgressCase progressCases[] = {
    {"Png", "x.png", [] { return pngFile(1024, 512); }},
    {"Jpeg", "x.jpg", [] { return jpegFile(1024, 512); }},
    {"Tga", "x.tga", [] { return tgaFile(1024, 512); }},
    {"Radiance", "x.hdr", [] { return radianceFile(1024, 512); }},
    {"Exr", "x.exr", [] { return exrFile(512, 512); }},
    {"WebP", "x.webp", [] { return webpFile(1024, 512); }},
};

class ReaderProgressTest : public testing::TestWithParam<ProgressCase> {
protected:
    std::string write()
    {
        const std::string path = dir_.file(GetParam().fileName);
        file_ = GetParam().file();
        EXPECT_TRUE(writeFile(path, file_));
        return path;
    }

    TempDir dir_;
    Bytes file_;
};

// The count stands in for the file's position, which ftell gave: it must end where the file
// does.
TEST_P(ReaderProgressTest, CountsEveryByteItReadsUpToTheFilesEnd)
{
    const std::string path = write();
    const PictureFormat& format = formatForName(path.c_str());
    Failure failure;
    TexData layout{};
    void* reader = nullptr;
    ASSERT_EQ(format.open(path.c_str(), &layout, &failure, &reader), ReadResult::ok)
        << failure.text;
    const long size = static_cast<long>(file_.size());
    long bytes = format.bytesRead(reader);
    EXPECT_GT(bytes, 0) << "the header is read on opening";
    EXPECT_LT(bytes, size) << "the file holds more than one block of the reader's";
    EXPECT_TRUE(readRows(format, reader, layout, [&] {
        EXPECT_GE(format.bytesRead(reader), bytes) << "the count went back";
        bytes = format.bytesRead(reader);
    })) << failure.text;
    EXPECT_EQ(format.bytesRead(reader), size);
    format.close(reader);
}

// The drawing thread asks how far the picture is for every frame: it stalled with the decoding
// thread, in the file's lock, as long as a read from a network mount stalled.
TEST_P(ReaderProgressTest, IsToldWhileTheReaderWaitsForItsFile)
{
    const std::string path = write();
    stallReadFrom(static_cast<long>(file_.size() / 2), 5s);
    const std::shared_ptr<PictureStream> stream = startPictureStream(path.c_str());
    waitForLayout(stream.get());
    StreamLayout layout{};
    ASSERT_EQ(streamState(stream.get(), &layout), StreamState::decoding)
        << streamFailure(stream.get()).text;
    const bool stalled = waitForStalledRead(10s);
    const auto start = std::chrono::steady_clock::now();
    const double progress = streamProgress(stream.get());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    releaseStalledRead();
    Strip strip{};
    while (takeStrip(stream.get(), &strip, true))
        giveBackStrip(stream.get(), strip);
    EXPECT_EQ(streamState(stream.get(), &layout), StreamState::done);
    stopPictureStream(stream.get());

    ASSERT_TRUE(stalled) << "the reader never read the second half of its file";
    EXPECT_LT(took.count(), 1000) << "ms: the progress waited for the stalled read";
    EXPECT_LT(progress, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReaderProgressTest, testing::ValuesIn(progressCases),
                         caseName<ProgressCase>);

}  // namespace
}  // namespace celorama_test
