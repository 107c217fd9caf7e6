// Which pictures are shown as a cube: those holding six faces in three columns and two rows.
#include "env_cube.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LayoutCase {
    int width;
    int height;
    bool cubic;
};

class LayoutRule : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutRule, CubicExactlyForThreeByTwo)
{
    const LayoutCase& c = GetParam();
    EXPECT_EQ(isCubicLayout(c.width, c.height), c.cubic) << c.width << " x " << c.height;
}

const LayoutCase cases[] = {
    {1536, 1024, true},  {3, 2, true},        {6144, 4096, true}, {2048, 1024, false},
    {1536, 1025, false}, {1024, 1024, false}, {1, 1, false},      {2, 3, false},
};

INSTANTIATE_TEST_SUITE_P(Sizes, LayoutRule, ::testing::ValuesIn(cases), [](const auto& param) {
    return std::to_string(param.param.width) + "x" + std::to_string(param.param.height);
});

}  // namespace
