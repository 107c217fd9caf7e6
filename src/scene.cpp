#include "scene.h"

#include "camera_input.h"
#include "env_cube.h"
#include "exposure.h"
#include "exposure_shader.h"

#include <GL/glu.h>

#include <algorithm>

namespace {

// gluSphere's s coordinate runs the other way round from a panorama seen from inside; the
// reflection unmirrors it, and the turn puts a quarter of the picture's width straight ahead.
void drawSphere(GLUquadric* quadric)
{
    glPushMatrix();
    glRotatef(-90.0f, 0.0f, 0.0f, 1.0f);
    glScalef(1.0f, -1.0f, 1.0f);
    gluSphere(quadric, 1.0, 96, 96);
    glPopMatrix();
}

}  // namespace

void setFixedState()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
}

void drawPicture(const View& view, const PictureTextures& textures, const Shading& shading)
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
    if (textures.count == cubeFaces) {
        drawEnvCube(textures.names);
    } else {
        glBindTexture(GL_TEXTURE_2D, textures.names[0]);
        drawSphere(view.quadric);
    }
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
