#include "picture.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

struct HalfCase {
    const char* name;
    float value;
    uint16_t expected;
};

constexpr float infinity = std::numeric_limits<float>::infinity();

class HalfFromFloat : public ::testing::TestWithParam<HalfCase> {};

TEST_P(HalfFromFloat, GivesTheDisplayableHalf)
{
    EXPECT_EQ(halfFromFloat(GetParam().value), GetParam().expected)
        << GetParam().name << ": " << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Edges, HalfFromFloat,
    ::testing::Values(
        HalfCase{"Zero", 0.0f, 0}, HalfCase{"NegativeZero", -0.0f, 0},
        HalfCase{"Negative", -2.5f, 0}, HalfCase{"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
        HalfCase{"NegativeInfinity", -infinity, 0}, HalfCase{"Infinity", infinity, 0x7c00},
        HalfCase{"One", 1.0f, halfOne}, HalfCase{"LargestHalf", 65504.0f, 0x7bff},
        HalfCase{"JustBelowTheTieToInfinity", 65519.0f, 0x7bff},
        HalfCase{"TieRoundsToInfinity", 65520.0f, 0x7c00}, HalfCase{"BeyondTheRange", 1e6f, 0x7c00},
        HalfCase{"TieToEvenStaysDown", 1.0f + 0x1p-11f, 0x3c00},
        HalfCase{"TieToEvenGoesUp", 1.0f + 0x3p-11f, 0x3c02},
        HalfCase{"SmallestNormal", 0x1p-14f, 0x0400},
        HalfCase{"SmallestSubnormal", 0x1p-24f, 0x0001},
        HalfCase{"HalfTheSmallestSubnormalTiesToZero", 0x1p-25f, 0},
        HalfCase{"AboveHalfTheSmallestSubnormal", 0x1.01p-25f, 0x0001},
        HalfCase{"SubnormalTieToEven", 0x3p-25f, 0x0002}, HalfCase{"FarBelowTheRange", 1e-30f, 0}),
    [](const ::testing::TestParamInfo<HalfCase>& test) { return std::string(test.param.name); });

// OpenEXR's own conversion, which rounds the same way, agrees over the whole positive range.
TEST(HalfFromFloat, AgreesWithImathOnPositiveValues)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> bits(1, 0x7f7fffff);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t b = bits(random);
        float value = 0;
        std::memcpy(&value, &b, sizeof value);
        ASSERT_EQ(halfFromFloat(value), Imath::half(value).bits()) << value;
    }
}

TEST(DisplayableHalf, KeepsWhatCanBeShownAndZeroesTheRest)
{
    EXPECT_EQ(displayableHalf(halfOne), halfOne);
    EXPECT_EQ(displayableHalf(0x7c00), 0x7c00);  // +Inf
    EXPECT_EQ(displayableHalf(0x0001), 0x0001);
    EXPECT_EQ(displayableHalf(0x8000), 0);  // -0
    EXPECT_EQ(displayableHalf(0xbc00), 0);  // -1
    EXPECT_EQ(displayableHalf(0xfc00), 0);  // -Inf
    EXPECT_EQ(displayableHalf(0x7e00), 0);  // NaN
    EXPECT_EQ(displayableHalf(0x7c01), 0);  // NaN
}

}  // namespace
