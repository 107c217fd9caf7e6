#include "exposure.h"

#include <algorithm>
#include <cmath>

int stepExposure(int halfStops, int step)
{
    return std::clamp(halfStops + step, -maxExposureHalfStops, maxExposureHalfStops);
}

float exposureScale(int halfStops)
{
    return std::exp2(static_cast<float>(halfStops) * 0.5f);
}
