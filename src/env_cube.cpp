#include "env_cube.h"

#include <algorithm>
#include <cmath>

bool isCubicLayout(int width, int height)
{
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    return aspect == 1.5f;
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

void drawEnvCube(const GLuint faceTextures[cubeFaces])
{
    for (int face = 0; face < 24; face += 4) {
        // The face's tile is the one whose lower left corner is its least grid point.
        float s = 1.0f;
        float t = 1.0f;
        for (int i = face; i < face + 4; ++i) {
            s = std::min(s, grid[faceGridPoints[i] - 1][0]);
            t = std::min(t, grid[faceGridPoints[i] - 1][1]);
        }
        const int column = static_cast<int>(std::lround(s * cubeColumns));
        const int row = static_cast<int>(std::lround(t * cubeRows));
        glBindTexture(GL_TEXTURE_2D, faceTextures[column + cubeColumns * row]);
        glBegin(GL_QUADS);
        for (int i = face; i < face + 4; ++i) {
            const float* point = grid[faceGridPoints[i] - 1];
            glTexCoord2f(point[0] * cubeColumns - static_cast<float>(column),
                         point[1] * cubeRows - static_cast<float>(row));
            glVertex3fv(corners[faceCorners[i] - 1]);
        }
        glEnd();
    }
}
