// The smaller levels built on the processor: each the 2 x 2 mean of the one below, whatever
// order the base level's strips arrive in, for bytes and half floats alike.
#include "mipmaps.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct ChainCase {
    const char* name;
    int width;
    int height;
    int pixelBytes;
    int stripRows;  // the base level arrives in strips this high
    bool topFirst;  // the strips arrive top strip first, as top-first files decode
};

void PrintTo(const ChainCase& c, std::ostream* out)
{
    *out << c.name;
}

uint8_t texel(int x, int y, int c)
{
    return static_cast<uint8_t>((x * 37 + y * 11 + c * 5) % 256);
}

// Every level, the base included, rows bottom first.
using Levels = std::vector<std::vector<uint8_t>>;

// What every level must hold: the rounded 2 x 2 mean of the one below, rounding sides down.
Levels expectedLevels(const ChainCase& c)
{
    Levels levels(1);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            for (int ch = 0; ch < c.pixelBytes; ++ch)
                levels[0].push_back(texel(x, y, ch));
    int w = c.width;
    int h = c.height;
    while (w > 1 || h > 1) {
        const int nw = std::max(w / 2, 1);
        const int nh = std::max(h / 2, 1);
        const std::vector<uint8_t>& from = levels.back();
        std::vector<uint8_t> to;
        const auto at = [&](int x, int y, int ch) {
            return from[(static_cast<size_t>(std::min(y, h - 1)) * w + std::min(x, w - 1)) *
                            c.pixelBytes +
                        ch];
        };
        for (int y = 0; y < nh; ++y)
            for (int x = 0; x < nw; ++x)
                for (int ch = 0; ch < c.pixelBytes; ++ch)
                    to.push_back(static_cast<uint8_t>(
                        (at(2 * x, 2 * y, ch) + at(2 * x + 1, 2 * y, ch) +
                         at(2 * x, 2 * y + 1, ch) + at(2 * x + 1, 2 * y + 1, ch) + 2) /
                        4));
        levels.push_back(to);
        w = nw;
        h = nh;
    }
    return levels;
}

// Where the rows of the smaller levels go as they are made.
struct MadeRows {
    const ChainCase* test;
    Levels levels;
    int duplicates = 0;
    std::vector<std::vector<bool>> made;
};

void takeRow(void* context, int level, int row, int width, const unsigned char* pixels)
{
    auto* out = static_cast<MadeRows*>(context);
    const size_t rowBytes = static_cast<size_t>(width) * out->test->pixelBytes;
    std::copy(pixels, pixels + rowBytes, out->levels[level].begin() + row * rowBytes);
    out->duplicates += out->made[level][row];
    out->made[level][row] = true;
}

// Feeds the base level strip by strip, as the loader does.
Levels builtLevels(const ChainCase& c, const Levels& expected)
{
    MipChain chain;
    startMipChain(&chain, c.width, c.height, c.pixelBytes);
    MadeRows out{&c, {}, 0, {}};
    for (size_t level = 0; level < chain.levels.size(); ++level) {
        out.levels.emplace_back(expected[level].size(), 0);
        out.made.emplace_back(chain.levels[level].height, false);
    }
    out.levels[0] = expected[0];
    const size_t rowBytes = static_cast<size_t>(c.width) * c.pixelBytes;
    std::vector<int> starts;
    for (int first = 0; first < c.height; first += c.stripRows)
        starts.push_back(first);
    if (c.topFirst)
        std::reverse(starts.begin(), starts.end());
    for (const int first : starts)
        addBaseRows(&chain, first, std::min(c.stripRows, c.height - first),
                    expected[0].data() + first * rowBytes, rowBytes, takeRow, &out);
    EXPECT_TRUE(isMipChainComplete(chain));
    EXPECT_EQ(out.duplicates, 0) << "rows made twice";
    EXPECT_TRUE(chain.pending.empty()) << "rows left waiting for their partners";
    return out.levels;
}

class MipChainLevels : public ::testing::TestWithParam<ChainCase> {};

TEST_P(MipChainLevels, EachIsTheMeanOfTheOneBelow)
{
    const ChainCase& c = GetParam();
    const Levels expected = expectedLevels(c);
    const Levels built = builtLevels(c, expected);
    ASSERT_EQ(built.size(), expected.size());
    EXPECT_EQ(static_cast<int>(built.size()), mipLevelCount(c.width, c.height));
    for (size_t level = 1; level < built.size(); ++level)
        EXPECT_TRUE(built[level] == expected[level]) << "level " << level;
}

const ChainCase chains[] = {
    {"SquareInOneStrip", 16, 16, 4, 16, false},
    {"OddSidesBottomFirst", 37, 13, 3, 4, false},
    // Strips with odd first rows leave a row waiting across two strips at once.
    {"OddStripsTopFirst", 21, 19, 4, 5, true},
    {"OneRowHigh", 9, 1, 1, 1, false},
    {"OneColumnWide", 1, 10, 2, 3, true},
    {"OneColumnWideFourBytes", 1, 7, 4, 2, false},
    {"WideTopFirst", 64, 6, 4, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Sizes, MipChainLevels, ::testing::ValuesIn(chains),
                         [](const auto& param) { return std::string(param.param.name); });

// Half floats are averaged as numbers, not bit patterns; infinity stays infinite.
TEST(MipChainHalfFloats, AveragesValuesAndKeepsInfinity)
{
    const uint16_t values[4] = {halfFromFloat(1.0f), halfFromFloat(2.0f), halfFromFloat(4.0f),
                                halfFromFloat(9.0f)};
    const uint16_t infinity = 0x7c00;
    std::vector<uint16_t> base;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            base.insert(base.end(), {values[2 * y + x], infinity, 0, halfOne});
    MipChain chain;
    startMipChain(&chain, 2, 2, halfFloatPixelBytes);
    uint16_t level[4] = {};
    const TakeMipRow take = [](void* context, int, int, int, const unsigned char* pixels) {
        std::memcpy(context, pixels, 4 * sizeof(uint16_t));
    };
    addBaseRows(&chain, 0, 2, reinterpret_cast<const unsigned char*>(base.data()), 16, take, level);
    EXPECT_TRUE(isMipChainComplete(chain));
    EXPECT_EQ(level[0], halfFromFloat(4.0f));
    EXPECT_EQ(level[1], infinity);
    EXPECT_EQ(level[2], 0);
    EXPECT_EQ(level[3], halfOne);
}

// The value of a displayable half float, worked out from its fields.
float floatOfHalf(uint16_t half)
{
    const int exponent = (half >> 10) & 0x1f;
    const int mantissa = half & 0x3ff;
    if (exponent == 0x1f)
        return std::numeric_limits<float>::infinity();
    if (exponent == 0)
        return std::ldexp(static_cast<float>(mantissa), -24);
    return std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

// Every half a picture can hold, subnormal, normal and infinite, at random across a chain of odd
// sides: each level's value is the float mean of the four below, rounded back to a half, to the
// bit, whichever of the processor's conversions makes it.
TEST(MipChainHalfFloats, EveryLevelIsTheRoundedMeanToTheBit)
{
    const int width = 33;
    const int height = 17;
    std::mt19937 random(7);
    std::vector<uint16_t> level;
    for (int i = 0; i < width * height; ++i) {
        for (int c = 0; c < 3; ++c)
            level.push_back(static_cast<uint16_t>(random() % 0x7c01));
        level.push_back(halfOne);
    }
    MipChain chain;
    startMipChain(&chain, width, height, halfFloatPixelBytes);
    std::vector<std::vector<uint16_t>> built(chain.levels.size());
    const TakeMipRow take = [](void* context, int made, int row, int rowWidth,
                               const unsigned char* pixels) {
        auto* levels = static_cast<std::vector<std::vector<uint16_t>>*>(context);
        std::vector<uint16_t>& to = (*levels)[made];
        to.resize(std::max(to.size(), static_cast<size_t>(row + 1) * rowWidth * 4));
        std::memcpy(to.data() + static_cast<size_t>(row) * rowWidth * 4, pixels,
                    static_cast<size_t>(rowWidth) * halfFloatPixelBytes);
    };
    addBaseRows(&chain, 0, height, reinterpret_cast<const unsigned char*>(level.data()),
                static_cast<size_t>(width) * halfFloatPixelBytes, take, &built);
    ASSERT_TRUE(isMipChainComplete(chain));
    int w = width;
    int h = height;
    for (size_t k = 1; k < built.size(); ++k) {
        const int nw = std::max(w / 2, 1);
        const int nh = std::max(h / 2, 1);
        const auto at = [&](int x, int y, int c) {
            return floatOfHalf(
                level[(static_cast<size_t>(std::min(y, h - 1)) * w + std::min(x, w - 1)) * 4 + c]);
        };
        std::vector<uint16_t> expected;
        for (int y = 0; y < nh; ++y) {
            for (int x = 0; x < nw; ++x) {
                for (int c = 0; c < 3; ++c)
                    expected.push_back(halfFromFloat(
                        0.25f * (at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) +
                                 at(2 * x, 2 * y + 1, c) + at(2 * x + 1, 2 * y + 1, c))));
                expected.push_back(halfOne);
            }
        }
        ASSERT_EQ(built[k], expected) << "level " << k;
        level = expected;
        w = nw;
        h = nh;
    }
}

TEST(MipChainStart, ASingleTexelHasNoSmallerLevels)
{
    MipChain chain;
    startMipChain(&chain, 1, 1, 4);
    EXPECT_FALSE(isMipChainComplete(chain));
    EXPECT_EQ(mipLevelCount(8192, 4096), 14);
    EXPECT_EQ(mipLevelCount(1000, 3), 10);
}

}  // namespace
