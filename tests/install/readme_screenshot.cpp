// Makes the README's screenshot: the real viewer on a private Xvfb, photographed at its first
// frame, then quit with Escape as a user would.
//
//   celorama_readme_screenshot VIEWER PICTURE OUTPUT.png
#include "viewer_session.h"

#include <iostream>

namespace {

// Large enough to read the sample's labels, small enough to keep the PNG in the repository
// light.
constexpr celorama_test::ScreenSize screenSize{960, 540};

int fail(const std::string& message)
{
    std::cerr << "celorama_readme_screenshot: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "Usage: celorama_readme_screenshot VIEWER PICTURE OUTPUT.png\n";
        return 2;
    }
    const std::string output = argv[3];

    celorama_test::ViewerSession session;
    std::string error;
    if (!session.start(CELORAMA_XVFB_PATH, screenSize, argv[1], argv[2], &error))
        return fail(error);
    const celorama_test::Screenshot& shot = session.firstFrame();
    if (!shot.savePng(output, &error))
        return fail(error);
    const celorama_test::ChildResult& result = session.quitWithEscape();
    if (!result.exitedWith(0))
        return fail("the viewer " + result.describe());
    std::cout << "Wrote " << output << " (" << shot.width << "x" << shot.height << ")\n";
    return 0;
}
