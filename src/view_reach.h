#pragma once

#include "photo_sphere.h"

// The vertical field of view at the start, and the range zooming keeps it in, in degrees.
constexpr float startFieldOfView = 65.0f;
constexpr float minFieldOfView = 15.0f;
constexpr float maxFieldOfView = 100.0f;

// The camera's angles, in degrees, as CameraInput keeps them: yaw about world Z, positive
// right, 0 facing compass heading 0; pitch positive down; the field of view vertical.
struct ViewAngles {
    float yaw;
    float pitch;
    float fieldOfView;
};

// Where the view of a photo sphere starts in a window `aspect` times as wide as high: the
// metadata's start view where it gives one (its horizontal field of view made vertical for
// the window), otherwise for a picture all round at rest with the field of view of every
// picture's start, for a part of a panorama facing the middle of that part; within reach.
ViewAngles startView(const PhotoSphere& sphere, double aspect);

// The view turned no further than it takes to bring its centre within the longitudes and
// latitudes the photo sphere's picture covers, its yaw within half a turn of where it was;
// exactly the view itself where its centre is within them already.
ViewAngles withinCover(const PhotoSphere& sphere, ViewAngles view);

// The widest vertical field of view of a photo sphere in a window `aspect` times as wide as
// high: no wider than the latitudes the picture covers, nor, where it covers less than half a
// turn round, wider than its longitudes across, which would show black beyond both its edges at
// once; within the camera's own range.
float widestFieldOfView(const PhotoSphere& sphere, double aspect);
