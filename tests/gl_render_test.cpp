// Texture upload, OpenGL error reporting and the cubic layout, on a hidden window of a private
// X server: what OpenGL really holds and draws, read back with glGetTexImage and glReadPixels.
#include "camera_input.h"
#include "env_cube.h"
#include "exposure.h"
#include "exposure_shader.h"
#include "gl_errors.h"
#include "heif_fixtures.h"
#include "heif_reader.h"
#include "jpeg_fixtures.h"
#include "jpeg_reader.h"
#include "opengl_version.h"
#include "png_fixtures.h"
#include "png_reader.h"
#include "scene.h"
#include "sphere_placement.h"
#include "temp_dir.h"
#include "texture_loading.h"
#include "texture_uploader.h"
#include "tga_fixtures.h"
#include "xvfb_server.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GLFW/glfw3.h>
#include <Imath/half.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace celorama_test;

namespace {

// While set, gluErrorString knows no error text, as an older GLU would not for newer codes.
bool gluWithoutText = false;

// While set, OpenGL reports this as its largest texture side, as a smaller graphics card would.
GLint reportedMaxTextureSize = 0;

}  // namespace

extern "C" void glGetIntegerv(GLenum name, GLint* values)
{
    using GetIntegerv = void (*)(GLenum, GLint*);
    static const auto real = reinterpret_cast<GetIntegerv>(dlsym(RTLD_NEXT, "glGetIntegerv"));
    real(name, values);
    if (name == GL_MAX_TEXTURE_SIZE && reportedMaxTextureSize > 0)
        *values = reportedMaxTextureSize;
}

// This definition takes the place of GLU's own for the whole test program.
extern "C" const GLubyte* gluErrorString(GLenum error)
{
    using ErrorString = const GLubyte* (*)(GLenum);
    static const auto real = reinterpret_cast<ErrorString>(dlsym(RTLD_NEXT, "gluErrorString"));
    return gluWithoutText ? nullptr : real(error);
}

namespace {

constexpr int windowSide = 128;

class HiddenWindow : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(server_.start(CELORAMA_XVFB_PATH, {640, 480}, std::chrono::seconds(20), &error))
            << error;
        setenv("DISPLAY", server_.display().c_str(), 1);
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window_ = glfwCreateWindow(windowSide, windowSide, "render test", nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        glfwMakeContextCurrent(window_);
    }
    void TearDown() override
    {
        glfwTerminate();
    }

private:
    XvfbServer server_;
    GLFWwindow* window_ = nullptr;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new HiddenWindow);

std::string captureStderrOf(bool (*check)(const char*), const char* label, bool* result)
{
    ::testing::internal::CaptureStderr();
    *result = check(label);
    return ::testing::internal::GetCapturedStderr();
}

void drainErrors()
{
    while (glGetError() != GL_NO_ERROR) {
    }
}

GLint maxTextureSize()
{
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size;
}

std::string sizeHint()
{
    const std::string side = std::to_string(maxTextureSize());
    return "celorama: This error might mean that the image is too large for your graphics card, "
           "(max supported size is " +
           side + "x" + side + "), or it might just need to have power-of-two dimensions.\n";
}

TEST(PrintOpenGLError, NothingPendingPrintsNothing)
{
    drainErrors();
    bool found = true;
    EXPECT_EQ(captureStderrOf(printOpenGLError, "OpenGL Error", &found), "");
    EXPECT_FALSE(found);
}

TEST(PrintOpenGLError, InvalidValueIsFollowedByTheSizeHint)
{
    drainErrors();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, -1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    bool found = false;
    EXPECT_EQ(captureStderrOf(printOpenGLError, "Error loading texture", &found),
              "celorama: Error loading texture: invalid value\n" + sizeHint());
    EXPECT_TRUE(found);
}

TEST(PrintOpenGLError, OtherErrorsHaveNoHint)
{
    drainErrors();
    glEnable(0x1234);
    bool found = false;
    EXPECT_EQ(captureStderrOf(printOpenGLError, "OpenGL Error", &found),
              "celorama: OpenGL Error: invalid enumerant\n");
    EXPECT_TRUE(found);
}

TEST(PrintOpenGLError, CodeInDecimalWhenGLUHasNoText)
{
    drainErrors();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, -1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    gluWithoutText = true;
    bool found = false;
    const std::string printed = captureStderrOf(printOpenGLError, "OpenGL Error", &found);
    gluWithoutText = false;
    EXPECT_EQ(printed, "celorama: OpenGL Error: 1281\n" + sizeHint());
}

// The refusal the loader reports is taken whole: both lines, kept as one failure.
TEST(TakeOpenGLError, InvalidValueIsARefusalOfTwoLines)
{
    drainErrors();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, -1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    Failure failure;
    EXPECT_TRUE(takeOpenGLError("Error loading texture", &failure));
    EXPECT_EQ(failure.kind, FailureKind::refusedByOpenGL);
    std::string hint = sizeHint();
    hint.pop_back();
    EXPECT_EQ(std::string(failure.text), "celorama: Error loading texture: invalid value\n" + hint);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the error was left pending";
}

struct Texture {
    PictureTextures textures{};
    GLuint name = 0;  // the first of them, left bound
    ImageSize picture{};
    std::string stderrText;
};

Texture load(const std::string& path)
{
    Texture texture;
    ::testing::internal::CaptureStderr();
    texture.textures = loadTextureFile(path.c_str(), &texture.picture);
    texture.stderrText = ::testing::internal::GetCapturedStderr();
    texture.name = texture.textures.textures.empty() ? 0 : texture.textures.textures[0].name;
    glBindTexture(GL_TEXTURE_2D, texture.name);
    return texture;
}

void release(const Texture& texture)
{
    for (const PlacedTexture& placed : texture.textures.textures)
        glDeleteTextures(1, &placed.name);
}

ImageSize levelZeroSize()
{
    ImageSize size{};
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &size.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &size.height);
    return size;
}

// The sized internal format of a texture streamed from 8-bit pixels with this many components:
// colour textures hold four bytes a texel, as the strips do, with an opaque alpha.
GLint streamedFormatOf(int components)
{
    const GLint formats[] = {GL_LUMINANCE8, GL_LUMINANCE8_ALPHA8, GL_RGBA8, GL_RGBA8};
    return formats[components - 1];
}

GLint levelZeroInternalFormat()
{
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    return format;
}

std::vector<uint8_t> textureRgb(ImageSize size)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(size.width) * size.height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

PngPixel oddPattern(int x, int y)
{
    return {static_cast<uint16_t>(x % 251), static_cast<uint16_t>(y * 7 % 256),
            static_cast<uint16_t>((x * 3 + y) % 256), 0};
}

TEST(TextureUpload, OddWidthRowsArriveWithoutSkewTopRowAtTheTop)
{
    TempDir dir;
    PngSpec spec;
    spec.width = 1001;
    spec.height = 5;
    std::string error;
    ASSERT_TRUE(writePng(dir.file("odd.png"), spec, oddPattern, &error)) << error;

    const Texture texture = load(dir.file("odd.png"));
    ASSERT_NE(texture.name, 0u) << texture.stderrText;
    EXPECT_EQ(texture.stderrText, "");
    const ImageSize size = levelZeroSize();
    ASSERT_EQ(size.width, 1001);
    ASSERT_EQ(size.height, 5);
    const std::vector<uint8_t> rgb = textureRgb(size);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 1001; ++x) {
            const PngPixel expected = oddPattern(x, 4 - y);  // texture rows run bottom up
            const uint8_t* got = &rgb[(static_cast<size_t>(y) * 1001 + x) * 3];
            ASSERT_EQ(got[0], expected[0]) << "x " << x << " texture row " << y;
            ASSERT_EQ(got[1], expected[1]) << "x " << x << " texture row " << y;
            ASSERT_EQ(got[2], expected[2]) << "x " << x << " texture row " << y;
        }
    }
    release(texture);
}

// Large pictures go up in strips as they are decoded: several strips and a short last one must
// give the texture exactly the decoded picture, in the picture's own internal format.
class StripUpload : public ::testing::TestWithParam<int> {};

TEST_P(StripUpload, TextureHoldsTheDecodedPictureExactly)
{
    const int colorType = GetParam();
    const int components = pngChannelCount(colorType);
    TempDir dir;
    PngSpec spec;
    spec.width = 1024;
    spec.height = 300;
    spec.colorType = colorType;
    std::string error;
    const std::string path = dir.file("tall.png");
    ASSERT_TRUE(writePng(
        path, spec,
        [](int x, int y) {
            return PngPixel{static_cast<uint16_t>(x * 7 % 256), static_cast<uint16_t>(y % 256),
                            static_cast<uint16_t>((x + 3 * y) % 256),
                            static_cast<uint16_t>((x ^ y) % 256)};
        },
        &error))
        << error;
    TexData decoded{};
    Failure failure;
    ASSERT_EQ(readPNGFromFile(path.c_str(), &decoded, &failure), ReadResult::ok) << failure.text;
    const std::vector<uint8_t> expected(
        decoded.pixels, decoded.pixels + size_t(decoded.width) * decoded.height * components);
    std::free(decoded.pixels);

    const Texture texture = load(path);
    ASSERT_NE(texture.name, 0u) << texture.stderrText;
    EXPECT_EQ(texture.stderrText, "");
    EXPECT_EQ(levelZeroInternalFormat(), streamedFormatOf(components));
    std::vector<uint8_t> held(expected.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, components == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE,
                  held.data());
    EXPECT_TRUE(held == expected) << "the texture differs from the decoded picture";
    // An RGB picture's texture holds four bytes a texel: its alpha must be opaque throughout.
    std::vector<uint8_t> rgba(static_cast<size_t>(decoded.width) * decoded.height * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (size_t i = 3; i < rgba.size() && components == 3; i += 4)
        ASSERT_EQ(rgba[i], 255) << "texel " << i / 4;
    release(texture);
}

INSTANTIATE_TEST_SUITE_P(ColourTypes, StripUpload, ::testing::Values(pngRgb, pngRgba),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(param.param == pngRgb ? "Rgb" : "Rgba");
                         });

// The viewer has libjpeg widen colour rows to four bytes as it decodes them; the texture must
// hold what the reader decodes whole, three bytes a pixel, and grey must stay grey.
class JpegStripUpload : public ::testing::TestWithParam<JpegColour> {};

TEST_P(JpegStripUpload, TextureHoldsTheDecodedPictureExactly)
{
    TempDir dir;
    JpegSpec spec;
    spec.width = 1001;
    spec.height = 300;
    spec.colour = GetParam();
    std::string error;
    const std::string path = dir.file("tall.jpg");
    ASSERT_TRUE(writeJpeg(
        path, spec, jpegTestSamples(spec.width, spec.height, jpegSampleCount(spec.colour)), &error))
        << error;
    TexData decoded{};
    Failure failure;
    ASSERT_EQ(readJPEGFromFile(path.c_str(), &decoded, &failure), ReadResult::ok) << failure.text;
    const std::vector<uint8_t> expected(decoded.pixels, decoded.pixels + size_t(decoded.width) *
                                                                             decoded.height *
                                                                             decoded.components);
    std::free(decoded.pixels);

    const Texture texture = load(path);
    ASSERT_NE(texture.name, 0u) << texture.stderrText;
    EXPECT_EQ(texture.stderrText, "");
    EXPECT_EQ(levelZeroInternalFormat(), streamedFormatOf(decoded.components));
    std::vector<uint8_t> held(expected.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, decoded.components == 1 ? GL_LUMINANCE : GL_RGB,
                  GL_UNSIGNED_BYTE, held.data());
    EXPECT_TRUE(held == expected) << "the texture differs from the decoded picture";
    release(texture);
}

INSTANTIATE_TEST_SUITE_P(Colours, JpegStripUpload,
                         ::testing::Values(JpegColour::ycbcr, JpegColour::cmyk, JpegColour::grey),
                         [](const ::testing::TestParamInfo<JpegColour>& param) {
                             return std::string(param.param == JpegColour::ycbcr  ? "YCbCr"
                                                : param.param == JpegColour::cmyk ? "Cmyk"
                                                                                  : "Grey");
                         });

// A 5 x 2 TGA, bottom-left origin, blue green red order in the file.
std::vector<uint8_t> smallTga()
{
    std::vector<uint8_t> file = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 2, 0, 24, 0};
    const uint8_t rows[2][5][3] = {
        {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {1, 2, 3}, {4, 5, 6}},
        {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {7, 8, 9}, {70, 80, 90}}};
    for (const auto& row : rows)
        for (const auto& bgr : row)
            file.insert(file.end(), bgr, bgr + 3);
    return file;
}

// HEIF rows are lent from libheif's picture top row first, 702 pixels of four bytes padded to its
// 16-byte rows: the texture and its first smaller level must hold the decoded picture exactly.
TEST(TextureUpload, RowsLentTopRowFirstAndPaddedArriveInPlace)
{
    TempDir dir;
    PngSpec spec;
    spec.width = 702;
    spec.height = 300;
    spec.colorType = pngRgb;
    std::string error;
    const std::string path = dir.file("tall.heic");
    ASSERT_TRUE(
        writeHeifFixture(path, spec, oddPattern, HeifEncoder::heifEnc, {"-q", "90"}, &error))
        << error;
    TexData decoded{};
    Failure failure;
    ASSERT_EQ(readHEIFFromFile(path.c_str(), &decoded, &failure), ReadResult::ok) << failure.text;
    const std::vector<uint8_t> expected(decoded.pixels,
                                        decoded.pixels + size_t(702) * 300 * decoded.components);
    std::free(decoded.pixels);

    const Texture texture = load(path);
    ASSERT_NE(texture.name, 0u) << texture.stderrText;
    EXPECT_EQ(texture.stderrText, "");
    EXPECT_TRUE(textureRgb({702, 300}) == expected)
        << "the texture differs from the decoded picture";
    std::vector<uint8_t> level(size_t(351) * 150 * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 1, GL_RGB, GL_UNSIGNED_BYTE, level.data());
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 351; ++x)
            for (int c = 0; c < 3; ++c) {
                const auto at = [&](int dx, int dy) {
                    return expected[(size_t(2 * y + dy) * 702 + size_t(2 * x + dx)) * 3 +
                                    size_t(c)];
                };
                const int mean = (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1) + 2) / 4;
                ASSERT_EQ(level[(size_t(y) * 351 + size_t(x)) * 3 + size_t(c)], mean)
                    << "level 1 at " << x << ", " << y;
            }
    release(texture);
}

TEST(TextureUpload, TGAEnlargedToPowersOfTwoInRedGreenBlueOrder)
{
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("small.tga"), smallTga()));
    const Texture texture = load(dir.file("small.tga"));
    ASSERT_NE(texture.name, 0u) << texture.stderrText;
    EXPECT_EQ(texture.picture.width, 5);
    EXPECT_EQ(texture.picture.height, 2);
    const ImageSize size = levelZeroSize();
    ASSERT_EQ(size.width, 8);
    ASSERT_EQ(size.height, 2);
    const std::vector<uint8_t> rgb = textureRgb(size);
    // Corners keep their colours: bottom-left was stored first as blue 255.
    EXPECT_EQ(rgb[2], 255);
    EXPECT_EQ(rgb[0], 0);
    const uint8_t* topRight = &rgb[(1 * 8 + 7) * 3];
    EXPECT_EQ(topRight[0], 90);
    EXPECT_EQ(topRight[1], 80);
    EXPECT_EQ(topRight[2], 70);
    release(texture);
}

// Power-of-two TGA pictures go up in strips as they are decoded, rows taken in the file's own
// order; several strips must give the texture exactly the picture, whichever way its rows run,
// and with run-length packets carried on across row ends.
struct StripTga {
    const char* name;
    uint8_t imageType;
    uint8_t pixelBits;
    uint8_t descriptor;
};

void PrintTo(const StripTga& tga, std::ostream* out)
{
    *out << tga.name;
}

constexpr int stripTgaWidth = 1024;
constexpr int stripTgaHeight = 512;  // four strips

// Stored pixel `index` in the file's order: runs of 37 equal pixels among pixels that all
// differ, so that packets of either kind end inside rows and run on past their ends.
std::vector<uint8_t> stripTgaPixel(int index, int bytesPerPixel)
{
    const int p = (index / 37) % 3 == 0 ? index / 37 * 37 : index;
    std::vector<uint8_t> bgra = {uint8_t(p * 7 + 11), uint8_t(p >> 3), uint8_t(p >> 10),
                                 uint8_t(p * 3)};
    bgra.resize(static_cast<size_t>(bytesPerPixel));
    return bgra;
}

std::vector<uint8_t> stripTgaFile(const StripTga& tga)
{
    const int n = tga.pixelBits / 8;
    std::vector<uint8_t> stored;
    for (int i = 0; i < stripTgaWidth * stripTgaHeight; ++i) {
        const std::vector<uint8_t> pixel = stripTgaPixel(i, n);
        stored.insert(stored.end(), pixel.begin(), pixel.end());
    }
    TgaSpec spec;
    spec.imageType = tga.imageType;
    spec.width = stripTgaWidth;
    spec.height = stripTgaHeight;
    spec.pixelBits = tga.pixelBits;
    spec.descriptor = tga.descriptor;
    spec.pixelData = tga.imageType == tgaTrueColourRle ? runLengthEncode(stored, n) : stored;
    return tgaBytes(spec);
}

class StripTgaUpload : public ::testing::TestWithParam<StripTga> {};

TEST_P(StripTgaUpload, TextureHoldsThePictureExactly)
{
    const StripTga& tga = GetParam();
    const int n = tga.pixelBits / 8;
    const bool topFirst = (tga.descriptor & tgaTopToBottom) != 0;
    TempDir dir;
    const std::string path = dir.file("strips.tga");
    ASSERT_TRUE(writeFile(path, stripTgaFile(tga)));

    const Texture texture = load(path);
    ASSERT_NE(texture.name, 0u) << texture.stderrText;
    EXPECT_EQ(texture.stderrText, "");
    EXPECT_EQ(levelZeroInternalFormat(), streamedFormatOf(n));
    const ImageSize size = levelZeroSize();
    ASSERT_EQ(size.width, stripTgaWidth);
    ASSERT_EQ(size.height, stripTgaHeight);
    std::vector<uint8_t> held(static_cast<size_t>(stripTgaWidth) * stripTgaHeight * n);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, n == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, held.data());
    release(texture);
    for (int t = 0; t < stripTgaHeight; ++t) {  // texture rows run bottom up
        const int fileRow = topFirst ? stripTgaHeight - 1 - t : t;
        for (int x = 0; x < stripTgaWidth; ++x) {
            std::vector<uint8_t> expected = stripTgaPixel(fileRow * stripTgaWidth + x, n);
            std::swap(expected[0], expected[2]);  // read back red first
            const uint8_t* got = &held[(static_cast<size_t>(t) * stripTgaWidth + x) * n];
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got))
                << "x " << x << " texture row " << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StripTgaUpload,
    ::testing::Values(StripTga{"Raw24BottomFirst", tgaTrueColour, 24, 0},
                      StripTga{"Raw24TopFirst", tgaTrueColour, 24, tgaTopToBottom},
                      StripTga{"Raw32BottomFirst", tgaTrueColour, 32, 8},
                      StripTga{"Raw32TopFirst", tgaTrueColour, 32, 8 | tgaTopToBottom},
                      StripTga{"RunLength24BottomFirst", tgaTrueColourRle, 24, 0},
                      StripTga{"RunLength24TopFirst", tgaTrueColourRle, 24, tgaTopToBottom},
                      StripTga{"RunLength32BottomFirst", tgaTrueColourRle, 32, 8},
                      StripTga{"RunLength32TopFirst", tgaTrueColourRle, 32, 8 | tgaTopToBottom}),
    [](const ::testing::TestParamInfo<StripTga>& param) { return std::string(param.param.name); });

// Cut short in its last strip, after the texture was made and partly filled: the picture is
// refused with the one line that says so.
TEST(TextureUpload, TGACutShortInItsLastStripFailsWithOnlyTheUnableToLoadLine)
{
    std::vector<uint8_t> file = stripTgaFile({"RunLength24", tgaTrueColourRle, 24, 0});
    file.resize(file.size() * 7 / 8);
    TempDir dir;
    const std::string path = dir.file("cut.tga");
    ASSERT_TRUE(writeFile(path, file));
    const Texture texture = load(path);
    EXPECT_EQ(texture.name, 0u);
    EXPECT_EQ(
        texture.stderrText,
        "celorama: Unable to load \"" + path +
            "\" (try PNG, JPEG, TGA, Radiance HDR, OpenEXR, WebP, HEIF (HEIC) or AVIF format?)\n");
}

// The picture as drawn into the hidden window, the camera turned and zoomed so.
std::vector<uint8_t> drawView(const PictureTextures& textures, float yaw, float pitch,
                              float fieldOfView, const PhotoSphere& sphere = {})
{
    glViewport(0, 0, windowSide, windowSide);
    CameraInput camera(windowSide);
    camera.yaw = yaw;
    camera.pitch = pitch;
    camera.fieldOfView = fieldOfView;
    setFixedState();
    glClear(GL_COLOR_BUFFER_BIT);
    drawPicture({nullptr, nullptr, &camera, windowSide, windowSide, ""}, textures, sphere, {0, 0});
    glFinish();
    std::vector<uint8_t> frame(windowSide * windowSide * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, windowSide, windowSide, GL_RGB, GL_UNSIGNED_BYTE, frame.data());
    return frame;
}

// A picture larger than a texture may be is split over several, each holding its part of the
// picture and of every one of the picture's smaller levels that the tiles share texel for texel.
struct TiledCase {
    const char* name;
    ImageSize size;
    GLint maxSide;
};

void PrintTo(const TiledCase& tiled, std::ostream* out)
{
    *out << tiled.name;
}

PngPixel smoothPattern(int x, int y)
{
    const double wave = std::sin(x / 37.0 + y / 23.0);
    return {static_cast<uint16_t>(x * 255 / 1919), static_cast<uint16_t>(y * 255 / 1279),
            static_cast<uint16_t>(std::lround(128 + 100 * wave)), 0};
}

// A face's picture, bottom row first, reduced `level` times as the smaller levels are: the
// rounded mean of each 2 x 2.
std::vector<uint8_t> faceLevel(const TileRect& face, int pictureHeight, int level, ImageSize* size)
{
    ImageSize at{face.width, face.height};
    std::vector<uint8_t> rgb(static_cast<size_t>(at.width) * at.height * 3);
    for (int y = 0; y < at.height; ++y)
        for (int x = 0; x < at.width; ++x) {
            const PngPixel p = smoothPattern(face.x + x, pictureHeight - 1 - (face.y + y));
            for (int c = 0; c < 3; ++c)
                rgb[(static_cast<size_t>(y) * at.width + x) * 3 + c] = static_cast<uint8_t>(p[c]);
        }
    for (int l = 0; l < level; ++l) {
        const ImageSize half{std::max(at.width / 2, 1), std::max(at.height / 2, 1)};
        std::vector<uint8_t> smaller(static_cast<size_t>(half.width) * half.height * 3);
        for (int y = 0; y < half.height; ++y)
            for (int x = 0; x < half.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    const auto at2 = [&](int dx, int dy) {
                        const int sx = std::min(2 * x + dx, at.width - 1);
                        const int sy = std::min(2 * y + dy, at.height - 1);
                        return rgb[(static_cast<size_t>(sy) * at.width + sx) * 3 + c];
                    };
                    smaller[(static_cast<size_t>(y) * half.width + x) * 3 + c] =
                        static_cast<uint8_t>((at2(0, 0) + at2(1, 0) + at2(0, 1) + at2(1, 1) + 2) /
                                             4);
                }
        rgb = std::move(smaller);
        at = half;
    }
    *size = at;
    return rgb;
}

// The smooth pattern at `size`, written as a PNG in `dir`: its path, or "" after failing the test.
std::string smoothPng(const TempDir& dir, ImageSize size)
{
    PngSpec spec;
    spec.width = size.width;
    spec.height = size.height;
    std::string error;
    const std::string path = dir.file("smooth.png");
    if (writePng(path, spec, smoothPattern, &error))
        return path;
    ADD_FAILURE() << error;
    return "";
}

// The largest difference of any channel of any pixel between two frames.
int worstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

class TiledUpload : public ::testing::TestWithParam<TiledCase> {};

TEST_P(TiledUpload, EveryTileHoldsItsPartOfThePictureAtItsSharedLevels)
{
    const TiledCase& c = GetParam();
    TempDir dir;
    const std::string path = smoothPng(dir, c.size);
    ASSERT_FALSE(path.empty());
    reportedMaxTextureSize = c.maxSide;
    const Texture texture = load(path);
    reportedMaxTextureSize = 0;
    ASSERT_NE(texture.name, 0u) << texture.stderrText;
    EXPECT_EQ(texture.stderrText, "");

    const std::vector<TileRect> faces = pictureFaces(c.size, c.size, {});
    const std::vector<TextureTile> tiles = textureTiles(c.size, c.size, {}, c.maxSide);
    ASSERT_GT(tiles.size(), faces.size());
    ASSERT_EQ(texture.textures.faces, static_cast<int>(faces.size()));
    ASSERT_EQ(texture.textures.textures.size(), tiles.size());
    std::vector<std::vector<std::pair<ImageSize, std::vector<uint8_t>>>> levels(faces.size());
    for (size_t face = 0; face < faces.size(); ++face)
        for (int level = 0; level < sharedLevels; ++level) {
            ImageSize size{};
            std::vector<uint8_t> rgb = faceLevel(faces[face], c.size.height, level, &size);
            levels[face].emplace_back(size, std::move(rgb));
        }
    for (size_t i = 0; i < tiles.size(); ++i) {
        const TextureTile& tile = tiles[i];
        const PlacedTexture& placed = texture.textures.textures[i];
        const TileRect& face = faces[tile.face];
        EXPECT_EQ(placed.face, tile.face);
        const TilePlacement expected = placementOf(face, tile.texels, tile.drawn);
        EXPECT_EQ(placed.placement.left, expected.left) << "tile " << i;
        EXPECT_EQ(placed.placement.sRight, expected.sRight) << "tile " << i;
        glBindTexture(GL_TEXTURE_2D, placed.name);
        GLint maxLevel = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
        EXPECT_EQ(maxLevel, sharedLevels - 1)
            << "tile " << i << " is filtered from levels of its own";
        const ImageSize base = levelZeroSize();
        ASSERT_EQ(base.width, tile.texels.width) << "tile " << i;
        ASSERT_EQ(base.height, tile.texels.height) << "tile " << i;
        // The levels whose texels start where the tile does: those of a side of tileMargin.
        for (int level = 0; level < sharedLevels; ++level) {
            const ImageSize faceSize = levels[tile.face][level].first;
            const std::vector<uint8_t>& whole = levels[tile.face][level].second;
            const ImageSize size{std::max(base.width >> level, 1),
                                 std::max(base.height >> level, 1)};
            std::vector<uint8_t> held(static_cast<size_t>(size.width) * size.height * 3);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, level, GL_RGB, GL_UNSIGNED_BYTE, held.data());
            const int x0 = (tile.texels.x - face.x) >> level;
            const int y0 = (tile.texels.y - face.y) >> level;
            int wrong = 0;
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    for (int ch = 0; ch < 3; ++ch)
                        wrong +=
                            held[(static_cast<size_t>(y) * size.width + x) * 3 + ch] !=
                            whole[(static_cast<size_t>(y0 + y) * faceSize.width + x0 + x) * 3 + ch];
            EXPECT_EQ(wrong, 0) << "tile " << i << " level " << level;
        }
    }
    release(texture);
}

void setMinFilter(const PictureTextures& textures, GLint filter)
{
    for (const PlacedTexture& placed : textures.textures) {
        glBindTexture(GL_TEXTURE_2D, placed.name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    }
}

// From its own level alone, as the first frames draw it, and through its smaller levels: at
// rest, facing tile borders, zoomed in on one and zoomed out.
TEST_P(TiledUpload, LooksAsOneTextureOfThePictureDoesFromEveryView)
{
    const TiledCase& c = GetParam();
    TempDir dir;
    const std::string path = smoothPng(dir, c.size);
    ASSERT_FALSE(path.empty());
    const Texture whole = load(path);
    reportedMaxTextureSize = c.maxSide;
    const Texture tiled = load(path);
    reportedMaxTextureSize = 0;
    ASSERT_NE(whole.name, 0u) << whole.stderrText;
    ASSERT_NE(tiled.name, 0u) << tiled.stderrText;
    ASSERT_GT(tiled.textures.textures.size(), whole.textures.textures.size());
    struct View {
        float yaw;
        float pitch;
        float fieldOfView;
    };
    // The sphere's tiles meet at 256-texel steps from its left edge, a quarter of the picture
    // left of straight ahead; the cube's across the middle of every face.
    const float border = 360.0f * 256 / static_cast<float>(c.size.width) - 90.0f;
    const View views[] = {{0, 0, 65},       {border, 0, 65}, {border, 0, 15}, {0, -20, 15},
                          {border, 0, 100}, {45, 30, 100},   {-120, 60, 65}};
    // And placed by photo-sphere metadata, clipped within the full panorama: a part of it,
    // turned by a pose, whose tile borders fall elsewhere on the screen.
    PhotoSphere part;
    part.present = true;
    part.fullWidth = c.size.width * 2;
    part.fullHeight = c.size.height * 3 / 2;
    part.croppedWidth = c.size.width;
    part.croppedHeight = c.size.height;
    part.croppedLeft = c.size.width / 3;
    part.croppedTop = c.size.height / 4;
    part.poseHeading = 30.0f;
    part.posePitch = 10.0f;
    part.poseRoll = -20.0f;
    for (const PhotoSphere& sphere : {PhotoSphere{}, part})
        for (const GLint filter : {GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR}) {
            setMinFilter(whole.textures, filter);
            setMinFilter(tiled.textures, filter);
            for (const View& view : views) {
                const std::vector<uint8_t> expected =
                    drawView(whole.textures, view.yaw, view.pitch, view.fieldOfView, sphere);
                const std::vector<uint8_t> got =
                    drawView(tiled.textures, view.yaw, view.pitch, view.fieldOfView, sphere);
                EXPECT_LE(worstDifference(got, expected), 2)
                    << (sphere.present ? "photo sphere, " : "")
                    << (filter == GL_LINEAR ? "own level" : "trilinear") << ", yaw " << view.yaw
                    << " pitch " << view.pitch << " field " << view.fieldOfView;
            }
        }
    release(whole);
    release(tiled);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiledUpload,
                         ::testing::Values(TiledCase{"Sphere", {1024, 640}, 512},
                                           TiledCase{"CubeOfLargeFaces", {1920, 1280}, 512}),
                         [](const ::testing::TestParamInfo<TiledCase>& param) {
                             return std::string(param.param.name);
                         });

// On a driver without texture storage, as OpenGL 4.1 without GL_ARB_texture_storage is, the
// levels are made a level at a time: the textures hold every level the storage path gives them,
// texel for texel, are filtered through as many, and look the same from far away. Until they
// were, such a driver drew the picture from its own level alone, shimmering as it turned.
class WithoutTextureStorage : public ::testing::TestWithParam<TiledCase> {};

// The bound texture's level, as its own format holds it.
std::vector<uint8_t> levelTexels(int level, ImageSize* size)
{
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &size->width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &size->height);
    std::vector<uint8_t> rgba(static_cast<size_t>(size->width) * size->height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

GLint textureParameter(GLenum name)
{
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    return value;
}

TEST_P(WithoutTextureStorage, EveryLevelIsMadeAndDrawnAsWithIt)
{
    const TiledCase& c = GetParam();
    TempDir dir;
    const std::string path = smoothPng(dir, c.size);
    ASSERT_FALSE(path.empty());
    reportedMaxTextureSize = c.maxSide;
    const Texture stored = load(path);
    setenv("CELORAMA_GL_VERSION", "4.1 Mesa 20.0", 1);
    setenv("CELORAMA_NO_TEXTURE_STORAGE", "1", 1);
    const Texture made = load(path);
    unsetenv("CELORAMA_GL_VERSION");
    unsetenv("CELORAMA_NO_TEXTURE_STORAGE");
    reportedMaxTextureSize = 0;
    ASSERT_NE(stored.name, 0u) << stored.stderrText;
    ASSERT_NE(made.name, 0u) << made.stderrText;
    EXPECT_EQ(made.stderrText, "");
    ASSERT_EQ(made.textures.textures.size(), stored.textures.textures.size());
    for (size_t i = 0; i < stored.textures.textures.size(); ++i) {
        glBindTexture(GL_TEXTURE_2D, stored.textures.textures[i].name);
        const GLint maxLevel = textureParameter(GL_TEXTURE_MAX_LEVEL);
        const ImageSize base = levelZeroSize();
        const int levels = mipLevelCount(base.width, base.height);
        ASSERT_GT(maxLevel, 0) << "tile " << i;
        std::vector<std::pair<ImageSize, std::vector<uint8_t>>> expected;
        for (int level = 0; level < levels; ++level) {
            ImageSize size{};
            std::vector<uint8_t> texels = levelTexels(level, &size);
            expected.emplace_back(size, std::move(texels));
        }
        glBindTexture(GL_TEXTURE_2D, made.textures.textures[i].name);
        EXPECT_EQ(textureParameter(GL_TEXTURE_MAX_LEVEL), maxLevel) << "tile " << i;
        EXPECT_EQ(textureParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR) << "tile " << i;
        EXPECT_EQ(levelZeroInternalFormat(), streamedFormatOf(3)) << "tile " << i;
        for (int level = 0; level < levels; ++level) {
            ImageSize size{};
            const std::vector<uint8_t> texels = levelTexels(level, &size);
            EXPECT_EQ(size.width, expected[level].first.width)
                << "tile " << i << " level " << level;
            EXPECT_EQ(size.height, expected[level].first.height)
                << "tile " << i << " level " << level;
            EXPECT_TRUE(texels == expected[level].second) << "tile " << i << " level " << level;
        }
    }
    // Zoomed out as far as the viewer goes, where the smaller levels are what is drawn.
    const float views[][2] = {{0, 0}, {45, 30}, {-120, 60}};
    for (const auto& view : views) {
        const std::vector<uint8_t> want = drawView(stored.textures, view[0], view[1], 100);
        const std::vector<uint8_t> got = drawView(made.textures, view[0], view[1], 100);
        EXPECT_LE(worstDifference(got, want), 2) << "yaw " << view[0] << " pitch " << view[1];
    }
    release(stored);
    release(made);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WithoutTextureStorage,
                         ::testing::Values(TiledCase{"Sphere", {1024, 640}, 0},
                                           TiledCase{"SplitSphere", {1024, 640}, 512},
                                           TiledCase{"CubeOfLargeFaces", {1920, 1280}, 512}),
                         [](const ::testing::TestParamInfo<TiledCase>& param) {
                             return std::string(param.param.name);
                         });

// The viewer goes on from OpenGL 2.0 on; below it, it says what it needs and what the driver
// offers.
TEST(OffersNeededOpenGL, FromTwoPointZeroOn)
{
    struct Case {
        const char* version;
        bool offered;
        std::string err;
    };
    const Case cases[] = {
        {"1.5 Mesa 7.0", false,
         "celorama: OpenGL 2.0 or later is needed; this driver offers OpenGL 1.5 Mesa 7.0\n"},
        {"2.0 Mesa 7.0", true, ""},
        {"4.5 (Compatibility Profile) Mesa 23.2.1", true, ""},
    };
    for (const Case& c : cases) {
        setenv("CELORAMA_GL_VERSION", c.version, 1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(offersNeededOpenGL(), c.offered) << c.version;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.version;
    }
    unsetenv("CELORAMA_GL_VERSION");
}

// A photo sphere's picture, 180 x 90 pixels, a degree a pixel: longitudes -45 to 135 of the
// full panorama's centre, latitudes 45 to -45, the full panorama's centre facing heading 20. Each
// pixel says where the world has it: red 128 at heading 60 and a step a degree clockwise, green
// 128 at the horizon and a step a degree up. Rolled, the camera saw the horizon tilted, and the
// picture holds it so; drawn, its horizon must be level again.
PhotoSphere markedSphere(float roll)
{
    PhotoSphere sphere;
    sphere.present = true;
    sphere.fullWidth = 360;
    sphere.fullHeight = 180;
    sphere.croppedLeft = 135;
    sphere.croppedTop = 45;
    sphere.croppedWidth = 180;
    sphere.croppedHeight = 90;
    sphere.poseHeading = 20.0f;
    sphere.poseRoll = roll;
    return sphere;
}

PngPixel worldMark(const PhotoSphere& sphere, int x, int y)
{
    const PanoramaPoint point{(sphere.croppedLeft + x + 0.5) / sphere.fullWidth,
                              1 - (sphere.croppedTop + y + 0.5) / sphere.fullHeight};
    const Direction d = directionOf(sphere, point);
    const double heading = std::atan2(d.x, d.y) * 180 / M_PI;
    const double elevation = std::asin(d.z) * 180 / M_PI;
    const auto level = [](double v) { return static_cast<uint16_t>(std::clamp(v, 1.0, 254.0)); };
    return {level(128 + std::remainder(heading - 60, 360.0)), level(128 + elevation), 60, 0};
}

struct MarkCase {
    const char* name;
    float roll;
    float yaw;
    float pitch;
    bool covered;  // whether the centre of the view lies on the picture
};

void PrintTo(const MarkCase& mark, std::ostream* out)
{
    *out << mark.name;
}

class PhotoSphereView : public ::testing::TestWithParam<MarkCase> {};

TEST_P(PhotoSphereView, ShowsEachMarkWhereTheWorldHasIt)
{
    const MarkCase& c = GetParam();
    const PhotoSphere sphere = markedSphere(c.roll);
    TempDir dir;
    PngSpec spec;
    spec.width = sphere.croppedWidth;
    spec.height = sphere.croppedHeight;
    std::string error;
    ASSERT_TRUE(writePng(
        dir.file("marks.png"), spec, [&](int x, int y) { return worldMark(sphere, x, y); }, &error))
        << error;
    const Texture texture = load(dir.file("marks.png"));
    ASSERT_NE(texture.name, 0u) << texture.stderrText;
    const std::vector<uint8_t> frame = drawView(texture.textures, c.yaw, c.pitch, 30.0f, sphere);
    const uint8_t* centre = &frame[(windowSide / 2 * windowSide + windowSide / 2) * 3];
    if (c.covered) {
        EXPECT_NEAR(centre[0], 128 + c.yaw - 60, 2) << "heading";
        EXPECT_NEAR(centre[1], 128 - c.pitch, 2) << "elevation";
        EXPECT_EQ(centre[2], 60);
    } else {
        EXPECT_EQ(centre[0] + centre[1] + centre[2], 0) << "not black outside the picture";
    }
    release(texture);
}

const MarkCase markCases[] = {
    {"AtHeading60", 0, 60, 0, true},
    {"TurnedLeft", 0, 0, 0, true},
    {"TurnedRight", 0, 130, 0, true},
    {"LookingUp", 0, 60, -35, true},
    {"LookingDownAndRight", 0, 100, 30, true},
    {"BehindIsBlack", 0, 240, 0, false},
    {"LeftOfItsEdgeIsBlack", 0, -40, 0, false},
    {"AboveItsTopIsBlack", 0, 60, -60, false},
    {"BelowItsBottomIsBlack", 0, 60, 60, false},
    {"RolledHorizonLevelAhead", 25, 60, 0, true},
    {"RolledHorizonLevelLeft", 25, 10, 0, true},
    {"RolledHorizonLevelRight", 25, 110, 0, true},
    {"RolledLookingUp", 25, 40, -20, true},
};

INSTANTIATE_TEST_SUITE_P(Views, PhotoSphereView, ::testing::ValuesIn(markCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(TextureUpload, EdgeTexelsAreClampedNotBlendedWithTheBorder)
{
    TempDir dir;
    PngSpec spec;
    spec.width = 8;
    spec.height = 4;
    std::string error;
    ASSERT_TRUE(writePng(
        dir.file("grey.png"), spec,
        [](int, int) {
            return PngPixel{200, 200, 200, 0};
        },
        &error))
        << error;
    const Texture texture = load(dir.file("grey.png"));
    ASSERT_NE(texture.name, 0u) << texture.stderrText;
    GLint wrapS = 0;
    GLint wrapT = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);
    release(texture);
}

// The cube's picture: tile (column, row) as one looks at the picture, row 0 on top, in its
// own hue; each tile's quadrants in four shades, so a turned or mirrored tile shows.
constexpr uint8_t hues[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
constexpr uint8_t shades[4] = {250, 190, 130,
                               70};  // top-left, top-right, bottom-right, bottom-left

PngPixel cubePicture(int x, int y, int tileSide)
{
    const int column = x / tileSide;
    const int row = y / tileSide;
    const bool right = x % tileSide >= tileSide / 2;
    const bool bottom = y % tileSide >= tileSide / 2;
    const int quadrant = bottom ? (right ? 2 : 3) : (right ? 1 : 0);
    const uint8_t* hue = hues[row * 3 + column];
    const uint16_t shade = shades[quadrant];
    return {static_cast<uint16_t>(hue[0] * shade), static_cast<uint16_t>(hue[1] * shade),
            static_cast<uint16_t>(hue[2] * shade), 0};
}

struct Seen {
    int tile = -1;      // row * 3 + column
    int quadrant = -1;  // 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left
};

Seen classify(const uint8_t* rgb)
{
    Seen seen;
    const uint8_t peak = std::max({rgb[0], rgb[1], rgb[2]});
    for (int q = 0; q < 4; ++q)
        if (std::abs(peak - shades[q]) <= 12)
            seen.quadrant = q;
    for (int t = 0; t < 6; ++t) {
        bool match = true;
        for (int c = 0; c < 3; ++c)
            match = match && (hues[t][c] ? rgb[c] > peak - 12 : rgb[c] < 12);
        if (match)
            seen.tile = t;
    }
    return seen;
}

struct ViewCase {
    const char* name;
    float yaw;
    float pitch;
    int tile;
    // The quadrants seen at the screen's top-left, top-right, bottom-right, bottom-left.
    int quadrants[4];
};

void PrintTo(const ViewCase& view, std::ostream* out)
{
    *out << view.name;
}

// Screen points a quarter of the way out from the centre towards each corner.
Seen probe(const std::vector<uint8_t>& frame, int corner)
{
    const int q = windowSide / 4;
    const int xs[4] = {q, 3 * q, 3 * q, q};
    const int ys[4] = {3 * q, 3 * q, q, q};  // glReadPixels rows run bottom up
    return classify(&frame[(static_cast<size_t>(ys[corner]) * windowSide + xs[corner]) * 3]);
}

class CubeView : public ::testing::TestWithParam<std::tuple<const char*, ViewCase>> {};

// Writes a 3:2 picture of `tileSide` tiles as a PNG ("png") or as an uncompressed TGA with a
// top-left origin, blue green red ("tga"), and returns its path.
template <typename Pixel>
std::string writeCube(const TempDir& dir, const std::string& file, int tileSide, Pixel pixel)
{
    PngSpec spec;
    spec.width = 3 * tileSide;
    spec.height = 2 * tileSide;
    const std::string path = dir.file("cube." + file);
    if (file == "png") {
        std::string error;
        EXPECT_TRUE(writePng(path, spec, pixel, &error)) << error;
        return path;
    }
    std::vector<uint8_t> tga = {0,
                                0,
                                2,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                uint8_t(spec.width),
                                uint8_t(spec.width >> 8),
                                uint8_t(spec.height),
                                uint8_t(spec.height >> 8),
                                24,
                                0x20};
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x) {
            const PngPixel p = pixel(x, y);
            tga.insert(tga.end(), {uint8_t(p[2]), uint8_t(p[1]), uint8_t(p[0])});
        }
    EXPECT_TRUE(writeFile(path, tga));
    return path;
}

TEST_P(CubeView, ShowsItsTileUprightAndUnmirrored)
{
    const auto& [file, view] = GetParam();
    TempDir dir;
    const int tileSide = 40;
    const std::string path =
        writeCube(dir, file, tileSide, [&](int x, int y) { return cubePicture(x, y, tileSide); });
    const Texture texture = load(path);
    ASSERT_NE(texture.name, 0u) << texture.stderrText;
    ASSERT_TRUE(isCubicLayout(texture.picture.width, texture.picture.height));

    ASSERT_EQ(texture.textures.textures.size(), size_t{cubeFaces});
    const std::vector<uint8_t> frame =
        drawView(texture.textures, view.yaw, view.pitch, startFieldOfView);
    for (int corner = 0; corner < 4; ++corner) {
        const Seen seen = probe(frame, corner);
        EXPECT_EQ(seen.tile, view.tile) << "screen corner " << corner;
        EXPECT_EQ(seen.quadrant, view.quadrants[corner]) << "screen corner " << corner;
    }
    release(texture);
}

// Tiles: 0 1 2 along the picture's top row, 3 4 5 along its bottom row.
const ViewCase views[] = {
    {"AtRest", 0, 0, 5, {0, 1, 2, 3}},   {"Right", 90, 0, 2, {0, 1, 2, 3}},
    {"Behind", 180, 0, 1, {0, 1, 2, 3}}, {"Left", -90, 0, 0, {0, 1, 2, 3}},
    {"Up", 0, -90, 4, {0, 1, 2, 3}},     {"Down", 0, 90, 3, {0, 1, 2, 3}},
};

INSTANTIATE_TEST_SUITE_P(Directions, CubeView,
                         ::testing::Combine(::testing::Values("png", "tga"),
                                            ::testing::ValuesIn(views)),
                         [](const auto& param) {
                             return std::string(std::get<1>(param.param).name) + "_" +
                                    std::get<0>(param.param);
                         });

// Six flat tiles, each unlike its neighbours in the grid, so that any texel or screen pixel
// that mixes in a neighbour's colour shows as no tile's own.
constexpr uint8_t flatTiles[6][3] = {{200, 0, 0},   {0, 200, 0},   {0, 0, 200},
                                     {200, 200, 0}, {200, 0, 200}, {0, 200, 200}};

PngPixel flatCube(int x, int y, int tileSide)
{
    const uint8_t* colour = flatTiles[(y / tileSide) * 3 + x / tileSide];
    return {colour[0], colour[1], colour[2], 0};
}

bool isTileColour(const uint8_t* rgb)
{
    for (const auto& tile : flatTiles)
        if (std::abs(rgb[0] - tile[0]) <= 2 && std::abs(rgb[1] - tile[1]) <= 2 &&
            std::abs(rgb[2] - tile[2]) <= 2)
            return true;
    return false;
}

struct SeamCase {
    const char* file;
    int tileSide;  // a TGA's tiles that are not powers of two are each enlarged on their own
};

void PrintTo(const SeamCase& seam, std::ostream* out)
{
    *out << seam.file << seam.tileSide;
}

class CubeSeam : public ::testing::TestWithParam<SeamCase> {};

Texture loadFlatCube(const TempDir& dir, const SeamCase& seam)
{
    return load(writeCube(dir, seam.file, seam.tileSide,
                          [&](int x, int y) { return flatCube(x, y, seam.tileSide); }));
}

// One texture for the whole grid once blended each face's border texels with the next tile,
// at level 0 by linear filtering and in every smaller level by averaging; a TGA's grid was
// enlarged as one picture, mixing two tiles into the columns at their borders.
TEST_P(CubeSeam, EveryLevelOfEveryFaceHoldsOnlyItsTile)
{
    TempDir dir;
    const Texture texture = loadFlatCube(dir, GetParam());
    ASSERT_EQ(texture.textures.textures.size(), size_t{cubeFaces}) << texture.stderrText;
    for (int face = 0; face < cubeFaces; ++face) {
        glBindTexture(GL_TEXTURE_2D, texture.textures.textures[face].name);
        GLint maxLevel = 0;
        GLint minFilter = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR) << "face " << face;
        const ImageSize base = levelZeroSize();
        EXPECT_EQ(base.width, base.height);
        EXPECT_EQ(maxLevel + 1, mipLevelCount(base.width, base.height)) << "face " << face;
        // Texture rows run bottom up: the faces' order starts with the picture's bottom row.
        const uint8_t* own = flatTiles[face < 3 ? face + 3 : face - 3];
        for (int level = 0; level <= maxLevel; ++level) {
            const ImageSize size{std::max(base.width >> level, 1),
                                 std::max(base.height >> level, 1)};
            std::vector<uint8_t> rgb(static_cast<size_t>(size.width) * size.height * 3);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, level, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
            int foreign = 0;
            for (size_t i = 0; i < rgb.size(); i += 3)
                foreign += std::abs(rgb[i] - own[0]) + std::abs(rgb[i + 1] - own[1]) +
                               std::abs(rgb[i + 2] - own[2]) >
                           2;
            EXPECT_EQ(foreign, 0) << "face " << face << " level " << level;
        }
    }
    release(texture);
}

// Drawn, from its own level alone as in the first frame and through the smaller levels as
// afterwards, at rest, straight up and with three faces and their edges on the screen.
TEST_P(CubeSeam, NoScreenPixelAlongTheEdgesShowsANeighboursColour)
{
    TempDir dir;
    const Texture texture = loadFlatCube(dir, GetParam());
    ASSERT_EQ(texture.textures.textures.size(), size_t{cubeFaces}) << texture.stderrText;
    const float turns[][2] = {{0, 0}, {45, 0}, {135, 30}, {-45, -35}, {0, -90}, {-120, 60}};
    for (const bool mipmapped : {false, true}) {
        for (int face = 0; face < cubeFaces; ++face) {
            glBindTexture(GL_TEXTURE_2D, texture.textures.textures[face].name);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                            mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
        }
        for (const auto& turn : turns) {
            const std::vector<uint8_t> frame =
                drawView(texture.textures, turn[0], turn[1], startFieldOfView);
            int foreign = 0;
            for (size_t i = 0; i < frame.size(); i += 3)
                foreign += !isTileColour(&frame[i]);
            EXPECT_EQ(foreign, 0) << (mipmapped ? "mipmapped" : "level 0 only") << ", yaw "
                                  << turn[0] << " pitch " << turn[1];
        }
    }
    release(texture);
}

// A PNG's tiles large enough to be minified on the window, so the smaller levels are drawn.
INSTANTIATE_TEST_SUITE_P(Files, CubeSeam,
                         ::testing::Values(SeamCase{"png", 40}, SeamCase{"png", 400},
                                           SeamCase{"tga", 24}, SeamCase{"tga", 48}),
                         [](const auto& param) {
                             return std::string(param.param.file) +
                                    std::to_string(param.param.tileSide);
                         });

// Fine stripes average to their mean grey in every smaller level, so that a picture squeezed
// on the screen shows that grey rather than moiré.
TEST(Mipmaps, OnePixelStripesAverageToGreyInEverySmallerLevel)
{
    TempDir dir;
    std::string error;
    ASSERT_TRUE(writeFineStripesPng(dir.file("stripes.png"), 64, 32, &error)) << error;
    const Texture texture = load(dir.file("stripes.png"));
    ASSERT_NE(texture.name, 0u) << texture.stderrText;
    GLint maxLevel = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    EXPECT_EQ(maxLevel, 6);
    for (int level = 1; level <= maxLevel; ++level) {
        std::vector<uint8_t> grey(static_cast<size_t>(std::max(64 >> level, 1)) *
                                  std::max(32 >> level, 1));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, level, GL_LUMINANCE, GL_UNSIGNED_BYTE, grey.data());
        for (const uint8_t value : grey)
            ASSERT_NEAR(value, 128, 1) << "level " << level;
    }
    release(texture);
}

}  // namespace

namespace {

// 255 * srgb(clamp(v * scale, 0, 1)), before the screen's rounding.
double shownBeforeRounding(double linear, double scale)
{
    const double v = std::clamp(linear * scale, 0.0, 1.0);
    const double encoded = v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return 255.0 * encoded;
}

// One texel a window column, drawn with the exposure program and read back.
std::vector<uint8_t> drawnWithExposure(const std::vector<uint16_t>& halves, int halfStops)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    std::vector<uint16_t> texels;
    for (const uint16_t bits : halves)
        texels.insert(texels.end(), {bits, bits, bits, halfOne});
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, windowSide, 1, 0, GL_RGBA, GL_HALF_FLOAT,
                 texels.data());
    const GLuint program = makeExposureProgram();
    EXPECT_NE(program, 0u);
    glViewport(0, 0, windowSide, windowSide);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    useExposureProgram(program, exposureScale(halfStops));
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();
    useExposureProgram(0, 1.0f);
    std::vector<uint8_t> row(windowSide * 3);
    glReadPixels(0, windowSide / 2, windowSide, 1, GL_RGB, GL_UNSIGNED_BYTE, row.data());
    deleteExposureProgram(program);
    glDeleteTextures(1, &texture);
    glDisable(GL_TEXTURE_2D);
    return row;
}

}  // namespace

// Values from the dark end of sRGB's straight segment to well beyond white, and +Inf, at
// exposures down, none, and up: each column shows exactly the rounded formula, but where the
// formula lands within a hair of a rounding edge, which float arithmetic may take either way.
TEST(ExposureProgram, ShowsEveryValueAsTheRoundedSrgbOfItsExposedValue)
{
    std::vector<uint16_t> halves;
    std::vector<double> values;
    for (int i = 0; i < windowSide - 1; ++i) {
        const uint16_t bits = halfFromFloat(static_cast<float>(1e-4 * std::pow(1.1, i)));
        halves.push_back(bits);
        const Imath::half stored(Imath::half::FromBits, bits);
        values.push_back(static_cast<double>(static_cast<float>(stored)));
    }
    halves.push_back(halfFromFloat(std::numeric_limits<float>::infinity()));
    values.push_back(std::numeric_limits<double>::infinity());
    for (const int halfStops : {-7, 0, 1, 6}) {
        const std::vector<uint8_t> row = drawnWithExposure(halves, halfStops);
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        for (int x = 0; x < windowSide; ++x) {
            const double exact = shownBeforeRounding(values[x], std::exp2(halfStops / 2.0));
            const double tolerance = std::abs(exact - std::floor(exact) - 0.5) < 0.02 ? 1.0 : 0.0;
            EXPECT_LE(std::abs(row[x * 3] - std::lround(exact)), tolerance)
                << "value " << values[x] << " at " << halfStops << " half stops shows "
                << int(row[x * 3]) << ", the formula gives " << exact;
        }
    }
}
