// Where a photo sphere's picture lands in the world, by its crop and its camera's pose.
#include "sphere_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

constexpr double degree = M_PI / 180.0;

PhotoSphere fullPanorama(float heading, float pitch, float roll)
{
    PhotoSphere sphere;
    sphere.present = true;
    sphere.fullWidth = sphere.croppedWidth = 4000;
    sphere.fullHeight = sphere.croppedHeight = 2000;
    sphere.poseHeading = heading;
    sphere.posePitch = pitch;
    sphere.poseRoll = roll;
    return sphere;
}

// A direction by its compass heading and its elevation above the horizon.
Direction compass(double heading, double elevation)
{
    return {std::sin(heading * degree) * std::cos(elevation * degree),
            std::cos(heading * degree) * std::cos(elevation * degree),
            std::sin(elevation * degree)};
}

struct PoseCase {
    const char* name;
    float heading;
    float pitch;
    float roll;
    PanoramaPoint point;
    Direction expected;
};

void PrintTo(const PoseCase& c, std::ostream* out)
{
    *out << c.name;
}

class PanoramaPose : public ::testing::TestWithParam<PoseCase> {};

TEST_P(PanoramaPose, PutsThePointWhereThePoseSays)
{
    const PoseCase& c = GetParam();
    const PhotoSphere sphere = fullPanorama(c.heading, c.pitch, c.roll);
    const Direction got = directionOf(sphere, c.point);
    EXPECT_NEAR(got.x, c.expected.x, 1e-9);
    EXPECT_NEAR(got.y, c.expected.y, 1e-9);
    EXPECT_NEAR(got.z, c.expected.z, 1e-9);
    // And back: the direction shows that very point.
    const PanoramaPoint back = panoramaPointOf(sphere, got);
    EXPECT_NEAR(back.s, c.point.s, 1e-9);
    EXPECT_NEAR(back.t, c.point.t, 1e-9);
}

const PoseCase poseCases[] = {
    {"CentreFacesHeadingZero", 0, 0, 0, {0.5, 0.5}, compass(0, 0)},
    {"RightwardsIsClockwise", 0, 0, 0, {0.75, 0.5}, compass(90, 0)},
    {"TopIsUp", 0, 0, 0, {0.5, 0.9}, compass(0, 72)},
    {"CentreFacesThePoseHeading", 90, 0, 0, {0.5, 0.5}, compass(90, 0)},
    {"HeadingTurnsEveryColumn", 300, 0, 0, {0.25, 0.5}, compass(210, 0)},
    // The camera looked 30 degrees up: the picture's centre shows what lies 30 degrees above
    // the horizon, and near its top what lies past the zenith, behind.
    {"PitchRaisesTheCentre", 0, 30, 0, {0.5, 0.5}, compass(0, 30)},
    {"PitchTakesTheTopPastTheZenith", 0, 30, 0, {0.5, 0.95}, compass(180, 69)},
    // Rolled right, its right side looked down, and its left side up.
    {"RollLowersTheRightSide", 0, 0, 30, {0.75, 0.5}, compass(90, -30)},
    {"RollRaisesTheLeftSide", 0, 0, 30, {0.25, 0.5}, compass(270, 30)},
    {"RollLeavesTheCentre", 0, 0, 30, {0.5, 0.5}, compass(0, 0)},
    // Pitch about the heading's own axis, roll about the pitched one: looking straight up and
    // rolled right, the camera's right side looked north.
    {"PitchAfterHeading", 90, 20, 0, {0.5, 0.5}, compass(90, 20)},
    {"RollAfterPitch", 0, 90, 90, {0.75, 0.5}, compass(0, 0)},
};

INSTANTIATE_TEST_SUITE_P(Poses, PanoramaPose, ::testing::ValuesIn(poseCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A texture's part of the picture, taken into the full panorama by the crop; top is the crop's
// first row, and the texture's own coordinates stay.
TEST(PanoramaPlacement, TakesThePictureToItsCropInTheFullPanorama)
{
    PhotoSphere sphere;
    sphere.present = true;
    sphere.fullWidth = 4000;
    sphere.fullHeight = 2000;
    sphere.croppedLeft = 1000;
    sphere.croppedWidth = 2000;
    sphere.croppedTop = 200;
    sphere.croppedHeight = 1000;
    const TilePlacement tile{0.5f, 0.0f, 1.0f, 0.25f, 0.1f, 0.2f, 0.9f, 0.8f};
    const TilePlacement got = placementInPanorama(sphere, tile);
    EXPECT_FLOAT_EQ(got.left, 0.5f);
    EXPECT_FLOAT_EQ(got.right, 0.75f);
    EXPECT_FLOAT_EQ(got.bottom, 0.4f);
    EXPECT_FLOAT_EQ(got.top, 0.525f);
    EXPECT_FLOAT_EQ(got.sLeft, tile.sLeft);
    EXPECT_FLOAT_EQ(got.tBottom, tile.tBottom);
    EXPECT_FLOAT_EQ(got.sRight, tile.sRight);
    EXPECT_FLOAT_EQ(got.tTop, tile.tTop);
    const PanoramaCover cover = coverOf(sphere);
    EXPECT_DOUBLE_EQ(cover.left, 0.25);
    EXPECT_DOUBLE_EQ(cover.right, 0.75);
    EXPECT_DOUBLE_EQ(cover.bottom, 0.4);
    EXPECT_DOUBLE_EQ(cover.top, 0.9);
}

}  // namespace
