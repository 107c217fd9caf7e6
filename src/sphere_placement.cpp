#include "sphere_placement.h"

#include <cmath>

namespace {

constexpr double degree = M_PI / 180.0;

// Rodrigues' rotation about a unit axis.
Direction turned(const Direction& d, const AxisTurn& turn)
{
    const double c = std::cos(turn.degrees * degree);
    const double s = std::sin(turn.degrees * degree);
    const double* k = turn.axis;
    const double along = (k[0] * d.x + k[1] * d.y + k[2] * d.z) * (1 - c);
    return {d.x * c + (k[1] * d.z - k[2] * d.y) * s + k[0] * along,
            d.y * c + (k[2] * d.x - k[0] * d.z) * s + k[1] * along,
            d.z * c + (k[0] * d.y - k[1] * d.x) * s + k[2] * along};
}

}  // namespace

// Heading turns clockwise seen from above, which is negative about +Z; pitch raises the front
// (+Y towards +Z), positive about +X; roll lowers the right side (+X towards -Z), positive about
// +Y: heading, then pitch about the turned X axis, then roll about the turned Y axis, as the
// camera's own angles compose. The innermost quarter turn brings the grid's middle column from
// +X to straight ahead.
std::array<AxisTurn, 4> panoramaTurns(const PhotoSphere& sphere)
{
    return {{{-double{sphere.poseHeading}, {0, 0, 1}},
             {double{sphere.posePitch}, {1, 0, 0}},
             {double{sphere.poseRoll}, {0, 1, 0}},
             {90.0, {0, 0, 1}}}};
}

PanoramaCover coverOf(const PhotoSphere& sphere)
{
    const double width = sphere.fullWidth;
    const double height = sphere.fullHeight;
    const double bottom = height - sphere.croppedTop - sphere.croppedHeight;
    return {sphere.croppedLeft / width, (sphere.croppedLeft + sphere.croppedWidth) / width,
            bottom / height, (bottom + sphere.croppedHeight) / height};
}

TilePlacement placementInPanorama(const PhotoSphere& sphere, const TilePlacement& placement)
{
    const PanoramaCover cover = coverOf(sphere);
    const auto across = [&](float s) {
        return static_cast<float>(cover.left + s * (cover.right - cover.left));
    };
    const auto up = [&](float t) {
        return static_cast<float>(cover.bottom + t * (cover.top - cover.bottom));
    };
    TilePlacement inPanorama = placement;
    inPanorama.left = across(placement.left);
    inPanorama.right = across(placement.right);
    inPanorama.bottom = up(placement.bottom);
    inPanorama.top = up(placement.top);
    return inPanorama;
}

// As the sphere's grid lays the point out, before the turns.
Direction directionOf(const PhotoSphere& sphere, PanoramaPoint point)
{
    const double round = 2 * M_PI * point.s;
    const double ring = std::sin(M_PI * point.t);
    Direction d{-ring * std::cos(round), ring * std::sin(round), -std::cos(M_PI * point.t)};
    const std::array<AxisTurn, 4> turns = panoramaTurns(sphere);
    for (auto turn = turns.rbegin(); turn != turns.rend(); ++turn)
        d = turned(d, *turn);
    return d;
}

PanoramaPoint panoramaPointOf(const PhotoSphere& sphere, Direction direction)
{
    for (AxisTurn turn : panoramaTurns(sphere)) {
        turn.degrees = -turn.degrees;
        direction = turned(direction, turn);
    }
    const double z = std::fmax(-1.0, std::fmin(1.0, direction.z));
    double s = std::atan2(direction.y, -direction.x) / (2 * M_PI);
    if (s < 0)
        s += 1;
    if (s >= 1)
        s = 0;
    return {s, std::acos(-z) / M_PI};
}
