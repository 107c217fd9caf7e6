#pragma once

// Where a picture lies on the sphere, as its photo-sphere metadata (the GPano fields of its XMP
// packet) says: a part of a full 360 x 180 degree panorama, turned by the camera's pose, and
// the view to start at. Without it (`present` false) the picture's size alone places it.
struct PhotoSphere {
    bool present = false;
    // The full panorama, and the part of it the picture is, in its pixels, from its top left.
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
