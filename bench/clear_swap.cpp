// The cheapest frame a viewer can draw: the same full-screen window, swap interval, focus and
// captured pointer as celorama, and frames drawn the same way only when events arrive, but each
// frame only clears and swaps. Prints how many frames it drew when Escape ends it, and on a second
// line OpenGL's largest texture side, which sets how the viewer splits a picture over textures.
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <cstdio>

int main()
{
    if (!glfwInit())
        return 1;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode)
        return 1;
    const int hints[][2] = {{GLFW_RED_BITS, mode->redBits},
                            {GLFW_GREEN_BITS, mode->greenBits},
                            {GLFW_BLUE_BITS, mode->blueBits},
                            {GLFW_REFRESH_RATE, mode->refreshRate},
                            {GLFW_DEPTH_BITS, 0},
                            {GLFW_STENCIL_BITS, 0}};
    for (const auto& hint : hints)
        glfwWindowHint(hint[0], hint[1]);
    GLFWwindow* window =
        glfwCreateWindow(mode->width, mode->height, "clear-swap", monitor, nullptr);
    if (!window)
        return 1;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    glfwFocusWindow(window);
    glfwPollEvents();
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);

    long frames = 0;
    while (glfwGetKey(window, GLFW_KEY_ESCAPE) != GLFW_PRESS && !glfwWindowShouldClose(window)) {
        glClear(GL_COLOR_BUFFER_BIT);
        glfwSwapBuffers(window);
        ++frames;
        glfwWaitEvents();
    }
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    std::printf("%ld\n%d\n", frames, maxSide);
    glfwTerminate();
    return 0;
}
