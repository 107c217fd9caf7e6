#include "photo_sphere.h"

#include <gtest/gtest.h>

#include <string>

namespace celorama_test {
namespace {

// A packet whose description holds `fields` as GPano attributes ("Name='value' ...").
std::string gpano(const std::string& fields)
{
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' "
           "xmlns:GPano='http://ns.google.com/photos/1.0/panorama/' " +
           fields + "/></rdf:RDF></x:xmpmeta>";
}

std::string equirectangular(const std::string& fields)
{
    return gpano("GPano:ProjectionType='equirectangular' " + fields);
}

struct Crop {
    int fullWidth, fullHeight, width, height, left, top;
};

struct DefaultsCase {
    const char* name;
    const char* fields;
    ImageSize picture;
    Crop crop;
};

class PhotoSphereDefaultsTest : public testing::TestWithParam<DefaultsCase> {};

// Missing fields of the cropped area come from the others, then from the picture itself.
TEST_P(PhotoSphereDefaultsTest, FillsTheCroppedArea)
{
    const DefaultsCase& c = GetParam();
    std::string problem;
    const PhotoSphere sphere = photoSphereFromXMP(equirectangular(c.fields), c.picture, &problem);
    ASSERT_TRUE(sphere.present) << problem;
    EXPECT_EQ(problem, "");
    const Crop got{sphere.fullWidth,     sphere.fullHeight,  sphere.croppedWidth,
                   sphere.croppedHeight, sphere.croppedLeft, sphere.croppedTop};
    EXPECT_EQ(got.fullWidth, c.crop.fullWidth);
    EXPECT_EQ(got.fullHeight, c.crop.fullHeight);
    EXPECT_EQ(got.width, c.crop.width);
    EXPECT_EQ(got.height, c.crop.height);
    EXPECT_EQ(got.left, c.crop.left);
    EXPECT_EQ(got.top, c.crop.top);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, PhotoSphereDefaultsTest,
    testing::Values(
        DefaultsCase{"ProjectionAlone", "", {4000, 2000}, {4000, 2000, 4000, 2000, 0, 0}},
        DefaultsCase{"FullSizeAlone",
                     "GPano:FullPanoWidthPixels='8000' GPano:FullPanoHeightPixels='4000'",
                     {4000, 2000},
                     {8000, 4000, 8000, 4000, 0, 0}},
        DefaultsCase{"CropAlone",
                     "GPano:CroppedAreaImageWidthPixels='6000' "
                     "GPano:CroppedAreaImageHeightPixels='1000'",
                     {6000, 1000},
                     {6000, 1000, 6000, 1000, 0, 0}},
        DefaultsCase{"EveryField",
                     "GPano:FullPanoWidthPixels='8000' GPano:FullPanoHeightPixels='4000' "
                     "GPano:CroppedAreaImageWidthPixels='6000' "
                     "GPano:CroppedAreaImageHeightPixels='1000' GPano:CroppedAreaLeftPixels='2000' "
                     "GPano:CroppedAreaTopPixels='1500'",
                     {6000, 1000},
                     {8000, 4000, 6000, 1000, 2000, 1500}},
        // Resized after stitching: the crop keeps the panorama's pixels, the picture its shape
        // give or take the pixel rounding costs.
        DefaultsCase{"PictureScaledDown",
                     "GPano:FullPanoWidthPixels='8704' GPano:FullPanoHeightPixels='4352' "
                     "GPano:CroppedAreaImageWidthPixels='8704' "
                     "GPano:CroppedAreaImageHeightPixels='3001'",
                     {1000, 345},
                     {8704, 4352, 8704, 3001, 0, 0}},
        DefaultsCase{"SpacesAndSigns",
                     "GPano:FullPanoWidthPixels=' +8000 ' GPano:FullPanoHeightPixels='4000\n'",
                     {8000, 4000},
                     {8000, 4000, 8000, 4000, 0, 0}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PhotoSphere, AnglesAndTheStartViewAsGiven)
{
    std::string problem;
    const PhotoSphere sphere = photoSphereFromXMP(
        equirectangular("GPano:PoseHeadingDegrees='350.5' GPano:PosePitchDegrees='-12' "
                        "GPano:PoseRollDegrees='3.25' GPano:InitialViewHeadingDegrees='90' "
                        "GPano:InitialViewPitchDegrees='-1e1' "
                        "GPano:InitialHorizontalFOVDegrees='75'"),
        {200, 100}, &problem);
    ASSERT_TRUE(sphere.present) << problem;
    EXPECT_FLOAT_EQ(sphere.poseHeading, 350.5f);
    EXPECT_FLOAT_EQ(sphere.posePitch, -12.0f);
    EXPECT_FLOAT_EQ(sphere.poseRoll, 3.25f);
    EXPECT_TRUE(sphere.hasInitialHeading);
    EXPECT_FLOAT_EQ(sphere.initialHeading, 90.0f);
    EXPECT_TRUE(sphere.hasInitialPitch);
    EXPECT_FLOAT_EQ(sphere.initialPitch, -10.0f);
    EXPECT_TRUE(sphere.hasInitialFieldOfView);
    EXPECT_FLOAT_EQ(sphere.initialHorizontalFieldOfView, 75.0f);
}

TEST(PhotoSphere, NoStartViewWhereNoneIsGiven)
{
    std::string problem;
    const PhotoSphere sphere = photoSphereFromXMP(equirectangular(""), {200, 100}, &problem);
    ASSERT_TRUE(sphere.present) << problem;
    EXPECT_FALSE(sphere.hasInitialHeading);
    EXPECT_FALSE(sphere.hasInitialPitch);
    EXPECT_FALSE(sphere.hasInitialFieldOfView);
    EXPECT_EQ(sphere.poseHeading, 0.0f);
}

struct IgnoredCase {
    const char* name;
    std::string packets;
};

class PhotoSphereIgnoredTest : public testing::TestWithParam<IgnoredCase> {};

// Metadata of another projection, or none, places nothing and is no fault of the file.
TEST_P(PhotoSphereIgnoredTest, GivesNoMetadataAndNoProblem)
{
    std::string problem = "stale";
    const PhotoSphere sphere = photoSphereFromXMP(GetParam().packets, {200, 100}, &problem);
    EXPECT_FALSE(sphere.present);
    EXPECT_EQ(problem, "");
}

INSTANTIATE_TEST_SUITE_P(
    Packets, PhotoSphereIgnoredTest,
    testing::Values(
        IgnoredCase{"NoPacket", ""}, IgnoredCase{"NoGPano", gpano("")},
        IgnoredCase{"Cylindrical", gpano("GPano:ProjectionType='cylindrical'")},
        IgnoredCase{"FieldsWithoutProjection", gpano("GPano:FullPanoWidthPixels='200'")},
        // Out-of-range fields of a projection the viewer does not draw go unread.
        IgnoredCase{"CylindricalOutOfRange", gpano("GPano:ProjectionType='cylindrical' "
                                                   "GPano:CroppedAreaTopPixels='-50'")}),
    [](const auto& param) { return std::string(param.param.name); });

struct InvalidCase {
    const char* name;
    const char* fields;
    const char* problem;
};

class PhotoSphereInvalidTest : public testing::TestWithParam<InvalidCase> {};

// Metadata that cannot be right for the picture places nothing, and says what is wrong.
TEST_P(PhotoSphereInvalidTest, GivesNoMetadataAndSaysWhy)
{
    std::string problem;
    const PhotoSphere sphere =
        photoSphereFromXMP(equirectangular(GetParam().fields), {4000, 2000}, &problem);
    EXPECT_FALSE(sphere.present);
    EXPECT_EQ(problem, GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, PhotoSphereInvalidTest,
    testing::Values(
        InvalidCase{"NotANumber", "GPano:FullPanoWidthPixels='wide'",
                    "its GPano:FullPanoWidthPixels, \"wide\", is not a whole number of pixels"},
        InvalidCase{"Fraction", "GPano:CroppedAreaLeftPixels='1.5'",
                    "its GPano:CroppedAreaLeftPixels, \"1.5\", is not a whole number of pixels"},
        InvalidCase{"TrailingJunk", "GPano:CroppedAreaTopPixels='12px'",
                    "its GPano:CroppedAreaTopPixels, \"12px\", is not a whole number of pixels"},
        InvalidCase{"BeyondInt", "GPano:FullPanoHeightPixels='99999999999'",
                    "its GPano:FullPanoHeightPixels, \"99999999999\", is not a whole number of "
                    "pixels"},
        InvalidCase{"ZeroWidth", "GPano:FullPanoWidthPixels='0' GPano:FullPanoHeightPixels='2000'",
                    "its photo-sphere panorama, 0x2000, or cropped area, 0x2000, is empty"},
        InvalidCase{"NegativeCrop",
                    "GPano:CroppedAreaImageWidthPixels='-4000' "
                    "GPano:CroppedAreaImageHeightPixels='2000'",
                    "its photo-sphere panorama, -4000x2000, or cropped area, -4000x2000, is "
                    "empty"},
        InvalidCase{"NegativeLeft",
                    "GPano:FullPanoWidthPixels='8000' GPano:FullPanoHeightPixels='4000' "
                    "GPano:CroppedAreaImageWidthPixels='4000' "
                    "GPano:CroppedAreaImageHeightPixels='2000' GPano:CroppedAreaLeftPixels='-1'",
                    "its photo-sphere cropped area, 4000x2000 at -1,0, lies outside the 8000x4000 "
                    "panorama"},
        InvalidCase{"CropPastTheRight",
                    "GPano:FullPanoWidthPixels='8000' GPano:FullPanoHeightPixels='4000' "
                    "GPano:CroppedAreaImageWidthPixels='4000' "
                    "GPano:CroppedAreaImageHeightPixels='2000' GPano:CroppedAreaLeftPixels='4001'",
                    "its photo-sphere cropped area, 4000x2000 at 4001,0, lies outside the "
                    "8000x4000 panorama"},
        InvalidCase{"CropPastTheBottom",
                    "GPano:FullPanoWidthPixels='8000' GPano:FullPanoHeightPixels='4000' "
                    "GPano:CroppedAreaImageWidthPixels='4000' "
                    "GPano:CroppedAreaImageHeightPixels='2000' GPano:CroppedAreaTopPixels='2001'",
                    "its photo-sphere cropped area, 4000x2000 at 0,2001, lies outside the "
                    "8000x4000 panorama"},
        InvalidCase{"CropLargerThanPanorama",
                    "GPano:FullPanoWidthPixels='2000' GPano:FullPanoHeightPixels='1000' "
                    "GPano:CroppedAreaImageWidthPixels='4000' "
                    "GPano:CroppedAreaImageHeightPixels='2000'",
                    "its photo-sphere cropped area, 4000x2000 at 0,0, lies outside the "
                    "2000x1000 panorama"},
        InvalidCase{"CropNotThePicturesShape",
                    "GPano:CroppedAreaImageWidthPixels='4000' "
                    "GPano:CroppedAreaImageHeightPixels='2002'",
                    "its photo-sphere cropped area, 4000x2002, is not the shape of the 4000x2000 "
                    "picture"},
        InvalidCase{"HeadingAbove360", "GPano:PoseHeadingDegrees='360.5'",
                    "its GPano:PoseHeadingDegrees, \"360.5\", is outside 0 to 360"},
        InvalidCase{"HeadingNegative", "GPano:InitialViewHeadingDegrees='-1'",
                    "its GPano:InitialViewHeadingDegrees, \"-1\", is outside 0 to 360"},
        InvalidCase{"PitchPastThePole", "GPano:PosePitchDegrees='95'",
                    "its GPano:PosePitchDegrees, \"95\", is outside -90 to 90"},
        InvalidCase{"StartPitchPastThePole", "GPano:InitialViewPitchDegrees='-90.01'",
                    "its GPano:InitialViewPitchDegrees, \"-90.01\", is outside -90 to 90"},
        InvalidCase{"RollPastHalfATurn", "GPano:PoseRollDegrees='181'",
                    "its GPano:PoseRollDegrees, \"181\", is outside -180 to 180"},
        InvalidCase{"NoFieldOfView", "GPano:InitialHorizontalFOVDegrees='0'",
                    "its GPano:InitialHorizontalFOVDegrees, \"0\", is outside above 0 to 180"},
        InvalidCase{"FieldOfViewPastHalfATurn", "GPano:InitialHorizontalFOVDegrees='200'",
                    "its GPano:InitialHorizontalFOVDegrees, \"200\", is outside above 0 to 180"},
        InvalidCase{"InfiniteAngle", "GPano:PoseRollDegrees='inf'",
                    "its GPano:PoseRollDegrees, \"inf\", is not a number"},
        InvalidCase{"NaNAngle", "GPano:PosePitchDegrees='nan'",
                    "its GPano:PosePitchDegrees, \"nan\", is not a number"},
        InvalidCase{"EmptyAngle", "GPano:PosePitchDegrees=''",
                    "its GPano:PosePitchDegrees, \"\", is not a number"},
        // A value from the file is quoted short, and with nothing a terminal would act on (the
        // two bytes of U+009B, the terminal's control sequence introducer, among them).
        InvalidCase{
            "HostileValue",
            "GPano:PoseRollDegrees='&#x9b;2J&#10;xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'",
            "its GPano:PoseRollDegrees, \"??2J?xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\", is "
            "not a number"}),
    [](const auto& param) { return std::string(param.param.name); });

// A damaged packet is reported as the packet's fault, not the metadata's.
TEST(PhotoSphere, DamagedPacketSaysSo)
{
    std::string problem;
    const PhotoSphere sphere =
        photoSphereFromXMP(equirectangular("").substr(0, 120), {4000, 2000}, &problem);
    EXPECT_FALSE(sphere.present);
    EXPECT_EQ(problem.rfind("its XMP packet is not well-formed XML (", 0), 0u) << problem;
}

}  // namespace
}  // namespace celorama_test
