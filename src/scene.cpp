#include "scene.h"

#include "camera_input.h"
#include "env_cube.h"
#include "exposure.h"
#include "exposure_shader.h"
#include "sphere_placement.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The sphere's grid: as many lines of longitude as of latitude, fine enough that its faces show
// no corners at the narrowest field of view.
constexpr int sphereLines = 96;

// A point of the sphere's surface as drawn: where it lies in the picture (s and t from 0 to
// 1), and in the world.
struct SurfacePoint {
    double s;
    double t;
    double position[3];
};

// The picture's s runs round from behind the viewer, through the left, so that a quarter of its
// width lies straight ahead and turning right moves rightwards across it; t runs from straight
// down to straight up. The grid's lines of longitude and latitude are worked out once a part.
struct SphereGrid {
    int firstColumn;
    int firstRow;
    std::vector<double> cosines;  // of each line of longitude from the first
    std::vector<double> sines;
    std::vector<double> rings;  // the radius of each line of latitude from the first
    std::vector<double> heights;
};

SphereGrid sphereGrid(int firstColumn, int endColumn, int firstRow, int endRow)
{
    SphereGrid grid{firstColumn, firstRow, {}, {}, {}, {}};
    for (int column = firstColumn; column <= endColumn; ++column) {
        const double angle = 2 * M_PI * column / sphereLines;
        grid.cosines.push_back(std::cos(angle));
        grid.sines.push_back(std::sin(angle));
    }
    for (int row = firstRow; row <= endRow; ++row) {
        const double angle = M_PI * row / sphereLines;
        grid.rings.push_back(std::sin(angle));
        grid.heights.push_back(-std::cos(angle));
    }
    return grid;
}

SurfacePoint gridPoint(const SphereGrid& grid, int column, int row)
{
    const size_t across = static_cast<size_t>(column - grid.firstColumn);
    const size_t up = static_cast<size_t>(row - grid.firstRow);
    const double ring = grid.rings[up];
    return {static_cast<double>(column) / sphereLines,
            static_cast<double>(row) / sphereLines,
            {-ring * grid.cosines[across], ring * grid.sines[across], grid.heights[up]}};
}

SurfacePoint between(const SurfacePoint& a, const SurfacePoint& b, double part)
{
    SurfacePoint point{a.s + (b.s - a.s) * part, a.t + (b.t - a.t) * part, {}};
    for (int axis = 0; axis < 3; ++axis)
        point.position[axis] = a.position[axis] + (b.position[axis] - a.position[axis]) * part;
    return point;
}

// Keeps the part of a convex polygon on one side of a line of the picture: where s (or t, for
// `alongT`) is at least `bound`, or with `below` at most. The points it makes lie on the
// polygon's own facets, and neighbouring textures make theirs from the same edges in the same
// order, so that both draw the sphere's very triangles, each its part of them.
std::vector<SurfacePoint> clip(const std::vector<SurfacePoint>& polygon, bool alongT, double bound,
                               bool below)
{
    const auto inside = [&](const SurfacePoint& p) {
        const double at = alongT ? p.t : p.s;
        return below ? at <= bound : at >= bound;
    };
    std::vector<SurfacePoint> kept;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const SurfacePoint& from = polygon[i];
        const SurfacePoint& to = polygon[(i + 1) % polygon.size()];
        if (inside(from))
            kept.push_back(from);
        if (inside(from) != inside(to)) {
            const double a = alongT ? from.t : from.s;
            const double b = alongT ? to.t : to.s;
            kept.push_back(between(from, to, (bound - a) / (b - a)));
        }
    }
    return kept;
}

// The texture's coordinates at a point of the picture within its part.
void texCoordAt(const TilePlacement& at, const SurfacePoint& point)
{
    glTexCoord2d(at.sLeft + (point.s - at.left) * (at.sRight - at.sLeft) / (at.right - at.left),
                 at.tBottom +
                     (point.t - at.bottom) * (at.tTop - at.tBottom) / (at.top - at.bottom));
}

void drawSurfacePoint(const TilePlacement& at, const SurfacePoint& point)
{
    texCoordAt(at, point);
    glVertex3dv(point.position);
}

// Draws the parts of the cell's two triangles, from its lower left corner to its upper right
// one, that lie within the texture's part of the picture.
void drawCutCell(const TilePlacement& at, const SurfacePoint corners[4])
{
    glBegin(GL_TRIANGLES);
    for (int half = 0; half < 2; ++half) {
        std::vector<SurfacePoint> part{corners[0], corners[1 + half], corners[2 + half]};
        part = clip(part, false, at.left, false);
        part = clip(part, false, at.right, true);
        part = clip(part, true, at.bottom, false);
        part = clip(part, true, at.top, true);
        for (size_t i = 1; i + 1 < part.size(); ++i) {
            drawSurfacePoint(at, part[0]);
            drawSurfacePoint(at, part[i]);
            drawSurfacePoint(at, part[i + 1]);
        }
    }
    glEnd();
}

// Draws a texture's part of the sphere of radius 1, seen from inside: the sphere's grid of
// triangles, those that cross the part's edges cut along them. The cells within it go in strips
// that make the very triangles a cut cell is made of.
void drawSpherePart(const TilePlacement& at)
{
    const auto first = [](float from) {
        return static_cast<int>(std::floor(static_cast<double>(from) * sphereLines));
    };
    const auto end = [](float to) {
        return static_cast<int>(std::ceil(static_cast<double>(to) * sphereLines));
    };
    const int firstColumn = first(at.left);
    const int endColumn = end(at.right);
    const int firstRow = first(at.bottom);
    const int endRow = end(at.top);
    const SphereGrid grid = sphereGrid(firstColumn, endColumn, firstRow, endRow);
    for (int row = firstRow; row < endRow; ++row) {
        bool inStrip = false;
        for (int column = firstColumn; column < endColumn; ++column) {
            const SurfacePoint corners[4] = {
                gridPoint(grid, column, row), gridPoint(grid, column + 1, row),
                gridPoint(grid, column + 1, row + 1), gridPoint(grid, column, row + 1)};
            const bool within = corners[0].s >= at.left && corners[2].s <= at.right &&
                                corners[0].t >= at.bottom && corners[2].t <= at.top;
            if (!within) {
                if (inStrip)
                    glEnd();
                inStrip = false;
                drawCutCell(at, corners);
                continue;
            }
            if (!inStrip) {
                glBegin(GL_TRIANGLE_STRIP);
                drawSurfacePoint(at, corners[3]);
                drawSurfacePoint(at, corners[0]);
                inStrip = true;
            }
            drawSurfacePoint(at, corners[2]);
            drawSurfacePoint(at, corners[1]);
        }
        if (inStrip)
            glEnd();
    }
}

// Draws the textures of a picture without photo-sphere metadata, which its shape places: on the
// cube for a cubic layout, otherwise all round the sphere.
void drawByShape(const PictureTextures& textures)
{
    for (const PlacedTexture& texture : textures.textures) {
        glBindTexture(GL_TEXTURE_2D, texture.name);
        if (textures.faces == cubeFaces)
            drawCubeFacePart(texture.face, texture.placement);
        else
            drawSpherePart(texture.placement);
    }
}

// A cube face's part as a part of the whole picture: the faces of a picture whose photo-sphere
// metadata came only once they were laid out draw its sphere all the same.
TilePlacement inWholePicture(int face, const TilePlacement& at)
{
    const float column = static_cast<float>(face % cubeColumns);
    const float row = static_cast<float>(face / cubeColumns);
    TilePlacement whole = at;
    whole.left = (column + at.left) / cubeColumns;
    whole.right = (column + at.right) / cubeColumns;
    whole.bottom = (row + at.bottom) / cubeRows;
    whole.top = (row + at.top) / cubeRows;
    return whole;
}

// Draws a photo sphere's textures where its full panorama puts them. Each texture's part is
// clipped in the full panorama's coordinates, so neighbours still cut the very same triangles.
void drawPhotoSphere(const PictureTextures& textures, const PhotoSphere& sphere)
{
    for (const AxisTurn& turn : panoramaTurns(sphere))
        glRotated(turn.degrees, turn.axis[0], turn.axis[1], turn.axis[2]);
    for (const PlacedTexture& texture : textures.textures) {
        glBindTexture(GL_TEXTURE_2D, texture.name);
        const TilePlacement inPicture = textures.faces == cubeFaces
                                            ? inWholePicture(texture.face, texture.placement)
                                            : texture.placement;
        drawSpherePart(placementInPanorama(sphere, inPicture));
    }
}

}  // namespace

void setFixedState()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
}

void drawPicture(const View& view, const PictureTextures& textures, const PhotoSphere& sphere,
                 const Shading& shading)
{
    const CameraInput& camera = *view.camera;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(camera.fieldOfView, static_cast<double>(view.width) / view.height, 0.1f, 10.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // World Z up on the screen, looking along +Y at rest; the camera turns within that.
    glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
    camera.apply_glRotatef();

    glEnable(GL_TEXTURE_2D);
    glColor3f(1.0f, 1.0f, 1.0f);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    useExposureProgram(shading.exposureProgram, exposureScale(shading.exposure));
    if (sphere.present)
        drawPhotoSphere(textures, sphere);
    else
        drawByShape(textures);
    useExposureProgram(0, 1.0f);
}

// The rows that fill in first are out of sight above the view, so the bar says how far the
// picture is.
void drawProgressBar(int width, int height, double done)
{
    const double barHeight = std::max(3.0, height / 240.0);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, width, 0.0, height, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_TEXTURE_2D);
    glColor3f(0.25f, 0.25f, 0.25f);
    glRectd(0.0, 0.0, width, barHeight);
    glColor3f(0.9f, 0.9f, 0.9f);
    glRectd(0.0, 0.0, width * done, barHeight);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
}
