#include "heif_fixtures.h"

#include "child_process.h"

#include <chrono>

namespace celorama_test {

bool writeHeifFixture(const std::string& path, const PngSpec& spec, const PngPixelFn& pixel,
                      HeifEncoder encoder, const std::vector<std::string>& options,
                      std::string* error)
{
    const std::vector<uint8_t> png = encodePng(spec, pixel, error);
    const std::string source = path + ".png";
    if (png.empty() || !writeFile(source, png)) {
        if (error->empty())
            *error = "cannot write " + source;
        return false;
    }
    ChildOptions child;
    child.args = options;
    // heif-enc names its output with -o; avifenc takes it after its input.
    const bool heifEnc = encoder == HeifEncoder::heifEnc;
    if (heifEnc)
        child.args.insert(child.args.end(), {"-o", path, source});
    else
        child.args.insert(child.args.end(), {source, path});
    const std::string program = heifEnc ? CELORAMA_HEIF_ENC : CELORAMA_AVIFENC;
    const ChildResult result = runChild(program, child, std::chrono::seconds(60));
    if (result.exitedWith(0))
        return true;
    *error = program + ": " + result.describe();
    return false;
}

}  // namespace celorama_test
