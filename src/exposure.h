#pragma once

// How bright a high dynamic range picture is shown: its linear values times 2^EV, with EV
// counted in half stops from the picture's own values, within -20 and +20.
constexpr int maxExposureHalfStops = 40;

// `halfStops` moved by `step` half stops, kept within the range.
int stepExposure(int halfStops, int step);

// The factor the picture's values are multiplied by: 2^(halfStops / 2).
float exposureScale(int halfStops);
