#pragma once

// Whether a picture of this size (as stored in its file) holds the six faces of a cube in
// three columns and two rows, rather than a 360-degree panorama.
bool isCubicLayout(int width, int height);

// Draws the cube of half-size 1 around the viewer, each face textured with its tile of the
// bound texture, upright and unmirrored as seen from inside.
void drawEnvCube();
