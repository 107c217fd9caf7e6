#pragma once

#include "picture.h"

#include <string>
#include <string_view>

// Where a picture lies on the sphere, as its photo-sphere metadata (the GPano fields of its XMP
// packet) says: a part of a full 360 x 180 degree panorama, turned by the camera's pose, and
// the view to start at. Without it (`present` false) the picture's size alone places it.
struct PhotoSphere {
    bool present = false;
    // The full panorama, and the part of it the picture is, in its pixels, from its top left:
    // the pixels of the panorama as it was stitched, which the picture may have been scaled from
    // since (the cropped area has the picture's shape, not always its size).
    int fullWidth = 0;
    int fullHeight = 0;
    int croppedWidth = 0;
    int croppedHeight = 0;
    int croppedLeft = 0;
    int croppedTop = 0;
    // The compass heading the full panorama's centre column faces, and how the camera was
    // tilted, in degrees.
    float poseHeading = 0.0f;
    float posePitch = 0.0f;
    float poseRoll = 0.0f;
    // The view to start at, where the metadata gives one: compass heading and pitch in degrees,
    // and the horizontal field of view.
    bool hasInitialHeading = false;
    float initialHeading = 0.0f;
    bool hasInitialPitch = false;
    float initialPitch = 0.0f;
    bool hasInitialFieldOfView = false;
    float initialHorizontalFieldOfView = 0.0f;
};

// Where a picture of `size` lies on the sphere by the GPano fields of its XMP `packets` (as
// readXMPProperties takes them), with the published defaults for the cropped area's fields that
// are missing: `present` only where they say equirectangular. Fields out of range or at odds
// with one another, or a damaged packet, give no metadata, and `problem` then says what is wrong
// ("its GPano:PosePitchDegrees, 95, is outside -90 to 90"); any other projection, or none, gives
// no metadata and no problem.
PhotoSphere photoSphereFromXMP(std::string_view packets, ImageSize size, std::string* problem);
