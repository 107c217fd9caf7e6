#pragma once

#include "photo_sphere.h"
#include "tiles.h"

// Whether a picture of this size (as stored in its file) holds the six faces of a cube in
// three columns and two rows, rather than a 360-degree panorama.
bool isCubicLayout(int width, int height);

// Whether the picture is drawn on the cube: a cubic layout without photo-sphere metadata, which
// places a picture of any shape on the sphere.
bool isDrawnOnCube(ImageSize stored, const PhotoSphere& sphere);

// The picture's tiles, one per face of the cube: three columns by two rows.
constexpr int cubeColumns = 3;
constexpr int cubeRows = 2;
constexpr int cubeFaces = cubeColumns * cubeRows;

// Draws the part `placement` of face `face` of the cube of half-size 1 around the viewer, upright
// and unmirrored as seen from inside, with the texture bound: face `column + cubeColumns * row`
// of the picture's grid, row 0 the bottom row. A texture per face keeps every face's filtering,
// at every level of detail, within its own part of the picture.
void drawCubeFacePart(int face, const TilePlacement& placement);
