#include "view_reach.h"

#include "sphere_placement.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double degree = M_PI / 180.0;

// A centre this close to the edge of the cover (in the panorama's s and t) is within it: the
// view's angles are floats, and turning back what they lose would move a still view.
constexpr double edgeTolerance = 1e-6;

Direction directionOfView(const ViewAngles& view)
{
    const double yaw = view.yaw * degree;
    const double pitch = view.pitch * degree;
    return {std::sin(yaw) * std::cos(pitch), std::cos(yaw) * std::cos(pitch), -std::sin(pitch)};
}

// The view's angles facing `direction`, its yaw within half a turn of `nearYaw`.
ViewAngles viewFacing(Direction direction, float nearYaw, float fieldOfView)
{
    double yaw = std::atan2(direction.x, direction.y) / degree;
    yaw += 360.0 * std::round((nearYaw - yaw) / 360.0);
    const double pitch = -std::asin(std::clamp(direction.z, -1.0, 1.0)) / degree;
    return {static_cast<float>(yaw), static_cast<float>(pitch), fieldOfView};
}

bool coversAllRound(const PhotoSphere& sphere)
{
    return sphere.croppedWidth >= sphere.fullWidth;
}

float verticalFieldOf(double horizontalDegrees, double aspect)
{
    return static_cast<float>(2 * std::atan(std::tan(horizontalDegrees * degree / 2) / aspect) /
                              degree);
}

}  // namespace

ViewAngles startView(const PhotoSphere& sphere, double aspect)
{
    const float widest = widestFieldOfView(sphere, aspect);
    float fieldOfView = std::min(startFieldOfView, widest);
    if (sphere.hasInitialFieldOfView)
        fieldOfView = std::clamp(verticalFieldOf(sphere.initialHorizontalFieldOfView, aspect),
                                 minFieldOfView, widest);
    ViewAngles start{0.0f, 0.0f, fieldOfView};
    if (!coversAllRound(sphere)) {
        const PanoramaCover cover = coverOf(sphere);
        const PanoramaPoint middle{(cover.left + cover.right) / 2, (cover.bottom + cover.top) / 2};
        start = viewFacing(directionOf(sphere, middle), 0.0f, fieldOfView);
    }
    if (sphere.hasInitialHeading)
        start.yaw = sphere.initialHeading;
    if (sphere.hasInitialPitch)
        start.pitch = -sphere.initialPitch;
    return withinCover(sphere, start);
}

ViewAngles withinCover(const PhotoSphere& sphere, ViewAngles view)
{
    const PanoramaCover cover = coverOf(sphere);
    const PanoramaPoint centre = panoramaPointOf(sphere, directionOfView(view));
    PanoramaPoint kept{centre.s, std::clamp(centre.t, cover.bottom, cover.top)};
    if (!coversAllRound(sphere)) {
        // How far round from the cover's middle, either way, so that a cover across the
        // panorama's edge is one range.
        const double middle = (cover.left + cover.right) / 2;
        const double half = (cover.right - cover.left) / 2;
        double off = centre.s - middle;
        off -= std::round(off);
        kept.s = middle + std::clamp(off, -half, half);
    }
    const double moved =
        std::fmax(std::fabs(std::remainder(kept.s - centre.s, 1.0)), std::fabs(kept.t - centre.t));
    if (moved <= edgeTolerance)
        return view;
    return viewFacing(directionOf(sphere, kept), view.yaw, view.fieldOfView);
}

float widestFieldOfView(const PhotoSphere& sphere, double aspect)
{
    const PanoramaCover cover = coverOf(sphere);
    double widest = maxFieldOfView;
    const double latitudes = (cover.top - cover.bottom) * 180.0;
    widest = std::min(widest, latitudes);
    const double longitudes = (cover.right - cover.left) * 360.0;
    if (longitudes < 180.0)
        widest = std::min<double>(widest, verticalFieldOf(longitudes, aspect));
    return std::max(minFieldOfView, static_cast<float>(widest));
}
