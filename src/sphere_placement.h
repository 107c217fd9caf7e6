#pragma once

#include "photo_sphere.h"
#include "tiles.h"

#include <array>

// A turn of the world about an axis through the viewer, as glRotatef takes it: degrees
// counterclockwise as seen from the axis's tip.
struct AxisTurn {
    double degrees;
    double axis[3];
};

// The turns that carry a photo sphere's full panorama from where the sphere's grid lays it out
// (s running round and t up, as for a picture without metadata: a quarter of its width straight
// ahead along +Y) into the world, where the view at rest faces compass heading 0 and +Z is up:
// outermost first, in the order they multiply the current matrix. The full panorama's centre
// column faces its pose heading, and its pose pitch and roll tilt it back as the camera was
// tilted, so that its horizon lies level.
std::array<AxisTurn, 4> panoramaTurns(const PhotoSphere& sphere);

// Where a texture that draws `placement` of a photo sphere's picture lies within the full
// panorama: its edges taken from the picture's 0 to 1 to the full panorama's (t from the
// bottom, as in the picture), its texture coordinates as they were.
TilePlacement placementInPanorama(const PhotoSphere& sphere, const TilePlacement& placement);

// A unit direction in the world: +Y ahead at rest, +X to its right, +Z up.
struct Direction {
    double x;
    double y;
    double z;
};

// A point of the full panorama, s from its left edge and t from its bottom, each 0 to 1.
struct PanoramaPoint {
    double s;
    double t;
};

// The direction in the world the photo sphere's full panorama shows `point` in.
Direction directionOf(const PhotoSphere& sphere, PanoramaPoint point);

// The point of the photo sphere's full panorama shown in `direction`; s within [0, 1).
PanoramaPoint panoramaPointOf(const PhotoSphere& sphere, Direction direction);

// The part of the full panorama the picture covers, in its s and t: its right edge may lie past
// 1 where the picture runs across the panorama's edge.
struct PanoramaCover {
    double left;
    double right;
    double bottom;
    double top;
};

PanoramaCover coverOf(const PhotoSphere& sphere);
