#pragma once

#include "photo_sphere.h"
#include "picture.h"

#include <vector>

// Where a part of a picture lies within it, in texels, the lowest row first.
struct TileRect {
    int x;
    int y;
    int width;
    int height;
};

// The faces of a texture of size `texture` for a picture whose file stores it at size `stored`
// and places it on the sphere by `sphere`: the whole texture, or for a picture drawn on the
// cube (isDrawnOnCube) its six faces, in the order drawCubeFacePart numbers them. Each face is
// filtered within itself alone.
std::vector<TileRect> pictureFaces(ImageSize texture, ImageSize stored, const PhotoSphere& sphere);

// Where a face is larger than a texture may be, it is split over several. Neighbouring tiles
// share this many texels on either side of the line where one gives way to the other, and every
// tile starts on a multiple of it within its face: so the texels of each of their first eight
// levels are those of the face's own levels, and a texel filtered at the line, at any of those
// levels, is filtered alike on both sides of it. A picture shown smaller than an eighth of a
// level's size there already is far out of sight of a seam.
constexpr int tileMargin = 128;

// The levels tiles of a face share, their own included: those of a side of the margin at most.
// A tile's smaller levels beyond them would each be made from its own part of the face alone,
// and show as sectors of different colours where the picture is squeezed most, around the
// sphere's poles; so it is filtered from those alone.
constexpr int sharedLevels = 8;

// One of the textures a picture is drawn from.
struct TextureTile {
    int face;         // its face, of pictureFaces
    TileRect texels;  // the texels its texture holds, within the picture
    TileRect drawn;   // the part of the face it draws, within the picture: its texels but for
                      // the margins it shares with its neighbours
    bool wholeFace;   // whether it is the only one of its face
};

// The textures of a picture as pictureFaces lays it out, none with a side beyond `maxSide`: one
// a face where the face fits within it. Their drawn parts cover every face exactly once.
std::vector<TextureTile> textureTiles(ImageSize texture, ImageSize stored,
                                      const PhotoSphere& sphere, int maxSide);

// Where a texture is drawn within its face, each side from 0 (the face's left or bottom edge) to
// 1, and the texture's coordinates there.
struct TilePlacement {
    float left;
    float bottom;
    float right;
    float top;
    float sLeft;
    float tBottom;
    float sRight;
    float tTop;
};

// Where a texture holding `texels` of `face` draws its part `drawn`. Neighbours compute the edge
// they share from the same numbers, so their geometry meets exactly.
TilePlacement placementOf(const TileRect& face, const TileRect& texels, const TileRect& drawn);
