#include "tiles.h"

#include "env_cube.h"

#include <algorithm>

namespace {

// A face's texels along one side, and the part of them one texture holds and draws.
struct Span {
    int heldStart;
    int heldEnd;
    int drawnStart;
    int drawnEnd;
};

// The fewest spans of equal steps, each a multiple of the margin, whose texels with the margins
// on either side fit within `maxSide`. A limit too small for even one step beside its margins
// gives textures OpenGL refuses, which says so.
std::vector<Span> splitSide(int length, int maxSide)
{
    if (length <= maxSide)
        return {{0, length, 0, length}};
    const long long room = std::max(0, maxSide - 2 * tileMargin) / tileMargin * tileMargin;
    long long step = tileMargin;
    if (room > 0) {
        const long long count = (length + room - 1) / room;
        const long long even = (length + count - 1) / count;
        step = (even + tileMargin - 1) / tileMargin * tileMargin;
    }
    std::vector<Span> spans;
    for (long long start = 0; start < length; start += step) {
        const long long end = std::min<long long>(length, start + step);
        spans.push_back({static_cast<int>(std::max(0LL, start - tileMargin)),
                         static_cast<int>(std::min<long long>(length, end + tileMargin)),
                         static_cast<int>(start), static_cast<int>(end)});
    }
    return spans;
}

float fraction(int part, int whole)
{
    return static_cast<float>(static_cast<double>(part) / whole);
}

}  // namespace

std::vector<TileRect> pictureFaces(ImageSize texture, ImageSize stored, const PhotoSphere& sphere)
{
    if (!isDrawnOnCube(stored, sphere))
        return {{0, 0, texture.width, texture.height}};
    std::vector<TileRect> faces;
    const int side = texture.width / cubeColumns;
    for (int row = 0; row < cubeRows; ++row)
        for (int column = 0; column < cubeColumns; ++column)
            faces.push_back({column * side, row * side, side, side});
    return faces;
}

std::vector<TextureTile> textureTiles(ImageSize texture, ImageSize stored,
                                      const PhotoSphere& sphere, int maxSide)
{
    std::vector<TextureTile> tiles;
    const std::vector<TileRect> faces = pictureFaces(texture, stored, sphere);
    for (size_t face = 0; face < faces.size(); ++face) {
        const TileRect& f = faces[face];
        const std::vector<Span> rows = splitSide(f.height, maxSide);
        const std::vector<Span> columns = splitSide(f.width, maxSide);
        for (const Span& row : rows)
            for (const Span& column : columns)
                tiles.push_back(
                    {static_cast<int>(face),
                     {f.x + column.heldStart, f.y + row.heldStart,
                      column.heldEnd - column.heldStart, row.heldEnd - row.heldStart},
                     {f.x + column.drawnStart, f.y + row.drawnStart,
                      column.drawnEnd - column.drawnStart, row.drawnEnd - row.drawnStart},
                     rows.size() == 1 && columns.size() == 1});
    }
    return tiles;
}

TilePlacement placementOf(const TileRect& face, const TileRect& texels, const TileRect& drawn)
{
    return {fraction(drawn.x - face.x, face.width),
            fraction(drawn.y - face.y, face.height),
            fraction(drawn.x + drawn.width - face.x, face.width),
            fraction(drawn.y + drawn.height - face.y, face.height),
            fraction(drawn.x - texels.x, texels.width),
            fraction(drawn.y - texels.y, texels.height),
            fraction(drawn.x + drawn.width - texels.x, texels.width),
            fraction(drawn.y + drawn.height - texels.y, texels.height)};
}
