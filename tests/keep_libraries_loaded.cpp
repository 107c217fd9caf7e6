// Linked only into the sanitizer build's programs that open an OpenGL context.
//
// GLFW unloads libGL, and with it Mesa's driver, when it terminates. Memory that the driver
// still reaches from its own globals then looks leaked to LeakSanitizer, and the driver's code
// is gone, so the report cannot even name it. Keeping every library loaded until the process
// ends lets LeakSanitizer see the driver's globals: what it reports then is really lost, with a
// stack that says whose it is. A definition in the program takes the place of the C library's
// for every library the program loads.
extern "C" int dlclose(void*)
{
    return 0;
}
