#include "memory_need.h"
#include "picture.h"
#include "system_memory.h"

#include <gtest/gtest.h>

#include <string>

namespace celorama_test {
namespace {

constexpr double mib = double(1 << 20);
constexpr double gib = 1024 * mib;

StreamLayout layoutOf(int width, int height, int stripComponents, bool inStrips = true)
{
    StreamLayout layout{};
    layout.texture = {width, height, GL_RGBA, stripComponents, nullptr};
    layout.stored = {width, height};
    layout.inStrips = inStrips;
    layout.stripComponents = stripComponents;
    return layout;
}

struct TextureCase {
    const char* name;
    StreamLayout layout;
    double bytes;
};

// Every level down to 1 x 1, sides halved and rounded down; colour at four bytes a texel.
TEST(TextureBytes, AreEveryLevelOfEveryTexture)
{
    StreamLayout enlargedCube = layoutOf(3 * 4, 2 * 4, 4, false);
    enlargedCube.stored = {3 * 3, 2 * 3};
    const TextureCase cases[] = {
        {"one texel", layoutOf(1, 1, 1), 1},
        {"grey 4 x 2: 8 + 2 + 1", layoutOf(4, 2, 1), 11},
        {"grey and alpha 5 x 3: 15 + 2 + 1 texels", layoutOf(5, 3, 2), 36},
        {"RGB stored in four bytes", layoutOf(2, 2, 3), 20},
        {"half floats 1 x 4: 4 + 2 + 1 texels", layoutOf(1, 4, halfFloatPixelBytes), 56},
        {"cube 12 x 8: six faces of 16 + 4 + 1", layoutOf(12, 8, 4), 6 * 21 * 4},
        {"cube enlarged to faces of 4", enlargedCube, 6 * 21 * 4},
        {"100000 x 100000 colour, 49.7 GiB", layoutOf(100000, 100000, 4), 53333322136},
        {"sides of 2^31 - 1 run past 64 bits", layoutOf(0x7fffffff, 0x7fffffff, 8),
         8.0 * 0x7fffffff * 0x7fffffff * 4 / 3},
    };
    for (const TextureCase& c : cases)
        EXPECT_NEAR(textureBytes(c.layout), c.bytes, c.bytes * 1e-9) << c.name;
}

// The strips the decoding thread makes: whole strips of about 512 KiB, within half the
// picture's bytes and 256 MiB, or 32 MiB beyond a gigabyte of rows, two at least, however wide
// a row is.
TEST(StripPoolFor, KeepsWithinItsBudget)
{
    struct Case {
        size_t rowBytes;
        int height;
        int rowsPerStrip;
        size_t strips;
    };
    const Case cases[] = {{4 * 8192, 4096, 16, 128},  {4 * 16384, 8192, 8, 512},
                          {4 * 16384, 16384, 8, 512}, {4 * 32768, 16384, 4, 64},
                          {4 * 16, 16, 16, 4096},     {size_t{16} << 30, 2000000000, 1, 2},
                          {8 * 100000, 100000, 1, 41}};
    for (const Case& c : cases) {
        const StripPool pool = stripPoolFor(c.rowBytes, c.height);
        EXPECT_EQ(pool.rowsPerStrip, c.rowsPerStrip) << c.rowBytes << " x " << c.height;
        EXPECT_EQ(pool.strips, c.strips) << c.rowBytes << " x " << c.height;
    }
}

TEST(FitsInMemory, LeavesRoomBesideTheTextures)
{
    const StreamLayout strips = layoutOf(16384, 8192, 4);
    const StreamLayout whole = layoutOf(16384, 8192, 3, false);
    for (const StreamLayout& layout : {strips, whole}) {
        const double need = textureBytes(layout) + headroomBytes(layout);
        EXPECT_TRUE(fitsInMemory(layout, need));
        EXPECT_FALSE(fitsInMemory(layout, need - 1));
        EXPECT_GT(headroomBytes(layout), textureBytes(layout) / 16 + 512 * mib);
    }
    // Decoded whole, the picture itself is held beside its textures.
    EXPECT_GT(headroomBytes(whole), 16384.0 * 8192 * 3);
    EXPECT_FALSE(fitsInMemory(layoutOf(100000, 100000, 4), 21.3 * gib));
}

TEST(RecordBeyondMemory, GivesSizesInGibFromOneGibUpElseInMib)
{
    struct Case {
        double needed;
        double available;
        const char* text;
    };
    const Case cases[] = {
        {49.67 * gib, 21.3 * gib, "needs 49.7 GiB of memory, and 21.3 GiB is available"},
        {1.0 * gib, 1023.4 * mib, "needs 1.0 GiB of memory, and 1023 MiB is available"},
        {600.6 * mib, 0, "needs 601 MiB of memory, and 0 MiB is available"},
    };
    for (const Case& c : cases) {
        Failure failure;
        recordBeyondMemory(&failure, "p.png", {100000, 100000}, c.needed, c.available);
        EXPECT_EQ(failure.kind, FailureKind::outOfMemory);
        EXPECT_EQ(std::string(failure.text),
                  std::string("celorama: \"p.png\": a 100000x100000 picture ") + c.text);
    }
}

TEST(SystemMemory, ReadsWhatMeminfoAndTheControlGroupsSay)
{
    double bytes = 0;
    EXPECT_TRUE(parseMemAvailable("MemTotal:       16000000 kB\nMemFree:         1000 kB\n"
                                  "MemAvailable:    4194304 kB\nBuffers: 1 kB\n",
                                  &bytes));
    EXPECT_EQ(bytes, 4 * gib);
    EXPECT_FALSE(parseMemAvailable("MemTotal:       16000000 kB\n", &bytes));

    EXPECT_TRUE(parseCgroupRoom("1073741824\n", "268435456\n", &bytes));
    EXPECT_EQ(bytes, 768 * mib);
    EXPECT_TRUE(parseCgroupRoom("100\n", "200\n", &bytes));
    EXPECT_EQ(bytes, 0);
    EXPECT_FALSE(parseCgroupRoom("max\n", "268435456\n", &bytes));

    const char* path = nullptr;
    int length = 0;
    ASSERT_TRUE(parseCgroupPath("0::/user.slice/session-2.scope\n", &path, &length));
    EXPECT_EQ(std::string(path, length), "/user.slice/session-2.scope");
    EXPECT_FALSE(parseCgroupPath("1:name=systemd:/init.scope\n", &path, &length));
    EXPECT_TRUE(availableMemory(&bytes)) << "this machine's memory cannot be read";
}

}  // namespace
}  // namespace celorama_test
