// XMP packets as a picture's reader hands them over, read for photo-sphere metadata: the first
// four bytes give the picture's width and height, two bytes each, big-endian. Whatever the
// packet, the metadata given is whole and consistent, or none is given.
#include "photo_sphere.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The promises photoSphereFromXMP makes of what it gives; aborts, so that libFuzzer reports
// the input, where one is broken.
void check(const PhotoSphere& sphere, const std::string& problem)
{
    if (!sphere.present)
        return;
    const bool inside = sphere.croppedWidth > 0 && sphere.croppedHeight > 0 &&
                        sphere.croppedLeft >= 0 && sphere.croppedTop >= 0 &&
                        int64_t{sphere.croppedLeft} + sphere.croppedWidth <= sphere.fullWidth &&
                        int64_t{sphere.croppedTop} + sphere.croppedHeight <= sphere.fullHeight;
    const bool angles =
        sphere.poseHeading >= 0 && sphere.poseHeading <= 360 && sphere.posePitch >= -90 &&
        sphere.posePitch <= 90 && sphere.poseRoll >= -180 && sphere.poseRoll <= 180 &&
        (!sphere.hasInitialFieldOfView ||
         (sphere.initialHorizontalFieldOfView > 0 && sphere.initialHorizontalFieldOfView <= 180));
    if (!inside || !angles || !problem.empty())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const ImageSize picture{data[0] << 8 | data[1], data[2] << 8 | data[3]};
    if (picture.width == 0 || picture.height == 0)
        return 0;
    std::string problem;
    const PhotoSphere sphere = photoSphereFromXMP(
        std::string_view(reinterpret_cast<const char*>(data) + 4, size - 4), picture, &problem);
    check(sphere, problem);
    return 0;
}
