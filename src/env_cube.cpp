#include "env_cube.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

bool isCubicLayout(int width, int height)
{
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    return aspect == 1.5f;
}

bool isDrawnOnCube(ImageSize stored, const PhotoSphere& sphere)
{
    return !sphere.present && isCubicLayout(stored.width, stored.height);
}

namespace {

constexpr float h = 1.0f;

constexpr float corners[8][3] = {
    {h, h, -h}, {h, -h, -h}, {-h, -h, -h}, {-h, h, -h},
    {h, h, h},  {h, -h, h},  {-h, -h, h},  {-h, h, h},
};

// Grid point 4 * row + column + 1 of the picture's 3 x 2 tiles; t = 0 is the bottom row.
constexpr float third = 1.0f / 3.0f;
constexpr float grid[12][2] = {
    {0, 0.0f}, {third, 0.0f}, {2 * third, 0.0f}, {1, 0.0f},
    {0, 0.5f}, {third, 0.5f}, {2 * third, 0.5f}, {1, 0.5f},
    {0, 1.0f}, {third, 1.0f}, {2 * third, 1.0f}, {1, 1.0f},
};

// Per face, one-based: below, above, x = +h, y = -h, x = -h, y = +h (ahead at rest).
constexpr int faceGridPoints[24] = {6, 5, 1,  2,  3, 7, 6,  2, 7, 8, 12, 11,
                                    6, 7, 11, 10, 5, 6, 10, 9, 3, 4, 8,  7};
constexpr int faceCorners[24] = {1, 4, 3, 2, 5, 6, 7, 8, 1, 2, 6, 5,
                                 2, 3, 7, 6, 3, 4, 8, 7, 4, 1, 5, 8};

}  // namespace

void drawCubeFacePart(int face, const TilePlacement& placement)
{
    for (int first = 0; first < 24; first += 4) {
        // The face's place in the grid is that of its least grid point.
        float s = 1.0f;
        float t = 1.0f;
        for (int i = first; i < first + 4; ++i) {
            s = std::min(s, grid[faceGridPoints[i] - 1][0]);
            t = std::min(t, grid[faceGridPoints[i] - 1][1]);
        }
        const int column = static_cast<int>(std::lround(s * cubeColumns));
        const int row = static_cast<int>(std::lround(t * cubeRows));
        if (column + cubeColumns * row != face)
            continue;
        // The corners at the face's left and right, bottom and top edges in the picture.
        const float* at[2][2] = {};
        for (int i = first; i < first + 4; ++i) {
            const float* point = grid[faceGridPoints[i] - 1];
            const auto right = static_cast<size_t>(std::lround(point[0] * cubeColumns) - column);
            const auto top = static_cast<size_t>(std::lround(point[1] * cubeRows) - row);
            at[right][top] = corners[faceCorners[i] - 1];
        }
        const float across[2] = {placement.left, placement.right};
        const float up[2] = {placement.bottom, placement.top};
        const float sAt[2] = {placement.sLeft, placement.sRight};
        const float tAt[2] = {placement.tBottom, placement.tTop};
        constexpr int order[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        glBegin(GL_QUADS);
        for (const auto& corner : order) {
            const float a = across[corner[0]];
            const float b = up[corner[1]];
            float vertex[3];
            for (int axis = 0; axis < 3; ++axis)
                vertex[axis] = (1 - a) * (1 - b) * at[0][0][axis] + a * (1 - b) * at[1][0][axis] +
                               (1 - a) * b * at[0][1][axis] + a * b * at[1][1][axis];
            glTexCoord2f(sAt[corner[0]], tAt[corner[1]]);
            glVertex3fv(vertex);
        }
        glEnd();
    }
}
