#pragma once

#include <GL/gl.h>

// Whether a picture of this size (as stored in its file) holds the six faces of a cube in
// three columns and two rows, rather than a 360-degree panorama.
bool isCubicLayout(int width, int height);

// The picture's tiles, one per face of the cube: three columns by two rows.
constexpr int cubeColumns = 3;
constexpr int cubeRows = 2;
constexpr int cubeFaces = cubeColumns * cubeRows;

// Draws the cube of half-size 1 around the viewer, upright and unmirrored as seen from inside,
// each face with a texture of its own: that of tile `column + cubeColumns * row`, row 0 the
// bottom row of tiles. A texture per face keeps every face's filtering, at every level of
// detail, within its own tile.
void drawEnvCube(const GLuint faceTextures[cubeFaces]);
