// Where a photo sphere's view starts, and how far it may turn and widen.
#include "view_reach.h"

#include "sphere_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// A photo sphere of a full panorama 3600 x 1800, a pixel a tenth of a degree, cropped to
// `width` x `height` from (`left`, `top`).
PhotoSphere cropped(int left, int top, int width, int height)
{
    PhotoSphere sphere;
    sphere.present = true;
    sphere.fullWidth = 3600;
    sphere.fullHeight = 1800;
    sphere.croppedLeft = left;
    sphere.croppedTop = top;
    sphere.croppedWidth = width;
    sphere.croppedHeight = height;
    return sphere;
}

PhotoSphere withStart(PhotoSphere sphere, float heading, float pitch, float horizontal)
{
    sphere.hasInitialHeading = sphere.hasInitialPitch = sphere.hasInitialFieldOfView = true;
    sphere.initialHeading = heading;
    sphere.initialPitch = pitch;
    sphere.initialHorizontalFieldOfView = horizontal;
    return sphere;
}

PhotoSphere posed(PhotoSphere sphere, float heading, float pitch, float roll)
{
    sphere.poseHeading = heading;
    sphere.posePitch = pitch;
    sphere.poseRoll = roll;
    return sphere;
}

struct StartCase {
    const char* name;
    PhotoSphere sphere;
    double aspect;
    ViewAngles expected;
};

void PrintTo(const StartCase& c, std::ostream* out)
{
    *out << c.name;
}

class StartView : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartView, StartsWhereTheMetadataAndTheCoverSay)
{
    const StartCase& c = GetParam();
    const ViewAngles got = startView(c.sphere, c.aspect);
    EXPECT_NEAR(std::remainder(got.yaw - c.expected.yaw, 360.0f), 0.0f, 1e-3f);
    EXPECT_NEAR(got.pitch, c.expected.pitch, 1e-3f);
    EXPECT_NEAR(got.fieldOfView, c.expected.fieldOfView, 1e-3f);
}

const StartCase startCases[] = {
    {"AllRoundStartsAtRest", posed(cropped(0, 0, 3600, 1800), 90, 0, 0), 1.0, {0, 0, 65}},
    // From the left edge at -180 degrees of the centre, 60 to 120: facing 90, level, and no
    // wider than its 60 degrees across.
    {"PartFacesItsMiddle", cropped(2400, 300, 600, 1200), 1.0, {90, 0, 60}},
    {"PartFacesItsMiddleUnderThePose",
     posed(cropped(2400, 300, 600, 1200), 30, 0, 0),
     1.0,
     {120, 0, 60}},
    {"PartBelowFacesItsMiddleDown", cropped(0, 1200, 1800, 600), 1.0, {-90, 60, 60}},
    // Rows 0 to 600 run from 90 to 30 degrees up: all round, it starts at rest but for the
    // pitch that brings it within.
    {"AllRoundBandAboveStartsAtItsEdge", cropped(0, 0, 3600, 600), 1.0, {0, -30, 60}},
    {"MetadataStart", withStart(cropped(0, 0, 3600, 1800), 270, 10, 90), 1.0, {270, -10, 90}},
    // 90 degrees across a window 16:9 is 2 atan(9/16) high.
    {"HorizontalFieldMadeVertical",
     withStart(cropped(0, 0, 3600, 1800), 0, 0, 90),
     16.0 / 9,
     {0, 0, 58.7155f}},
    {"FieldWithinTheCamerasRange",
     withStart(cropped(0, 0, 3600, 1800), 0, 0, 179),
     1.0,
     {0, 0, 100}},
    {"NarrowFieldWithinTheCamerasRange",
     withStart(cropped(0, 0, 3600, 1800), 0, 0, 5),
     1.0,
     {0, 0, 15}},
    // A start outside what the picture covers is brought to its edge.
    {"MetadataStartWithinTheCover",
     withStart(cropped(2400, 300, 600, 1200), 200, 80, 60),
     1.0,
     {120, -60, 60}},
};

INSTANTIATE_TEST_SUITE_P(Spheres, StartView, ::testing::ValuesIn(startCases),
                         [](const auto& param) { return std::string(param.param.name); });

struct WidestCase {
    const char* name;
    PhotoSphere sphere;
    double aspect;
    float expected;
};

class WidestView : public ::testing::TestWithParam<WidestCase> {};

TEST_P(WidestView, ShowsNoMoreBlackThanItMust)
{
    const WidestCase& c = GetParam();
    EXPECT_NEAR(widestFieldOfView(c.sphere, c.aspect), c.expected, 1e-3f);
}

const WidestCase widestCases[] = {
    {"AllRound", cropped(0, 0, 3600, 1800), 1.0, maxFieldOfView},
    {"NoHigherThanItsLatitudes", cropped(0, 600, 3600, 600), 1.0, 60},
    {"HalfATurnRoundIsNoLimit", cropped(0, 300, 1800, 1200), 4.0, maxFieldOfView},
    // 90 degrees across, in a window twice as wide as high: 2 atan(1 / 2) high.
    {"NoWiderThanItsLongitudes", cropped(0, 0, 900, 1800), 2.0, 53.1301f},
    {"NeverNarrowerThanTheCamerasRange", cropped(0, 850, 3600, 100), 1.0, minFieldOfView},
};

INSTANTIATE_TEST_SUITE_P(Spheres, WidestView, ::testing::ValuesIn(widestCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A view whose centre is within the cover is left exactly as it is, even at its edge.
TEST(WithinCover, LeavesAViewInsideAsItIs)
{
    const PhotoSphere sphere = posed(cropped(2400, 300, 600, 1200), 10, 5, -7);
    for (const ViewAngles view : {ViewAngles{115, 3, 40}, ViewAngles{-245, -20, 65}}) {
        const ViewAngles got = withinCover(sphere, view);
        EXPECT_EQ(got.yaw, view.yaw);
        EXPECT_EQ(got.pitch, view.pitch);
        EXPECT_EQ(got.fieldOfView, view.fieldOfView);
    }
}

}  // namespace
