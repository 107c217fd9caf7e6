#include "exposure.h"

#include <gtest/gtest.h>

namespace {

TEST(Exposure, StepsStopAtTwentyStopsEitherWay)
{
    EXPECT_EQ(stepExposure(maxExposureHalfStops - 1, 1), 40);
    EXPECT_EQ(stepExposure(maxExposureHalfStops, 1), 40);
    EXPECT_EQ(stepExposure(-maxExposureHalfStops, -1), -40);
    EXPECT_EQ(stepExposure(0, -1), -1);
}

TEST(Exposure, ScaleDoublesEveryTwoHalfStops)
{
    EXPECT_EQ(exposureScale(0), 1.0f);
    EXPECT_EQ(exposureScale(2), 2.0f);
    EXPECT_EQ(exposureScale(-40), 1.0f / 1048576.0f);
    EXPECT_FLOAT_EQ(exposureScale(1), 1.41421356f);
}

}  // namespace
