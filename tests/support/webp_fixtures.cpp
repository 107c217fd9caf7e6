#include "webp_fixtures.h"

#include "child_process.h"
#include "temp_dir.h"

#include <chrono>

namespace celorama_test {

bool runWebPTool(const std::string& tool, const std::vector<std::string>& args, std::string* error)
{
    ChildOptions options;
    options.args = args;
    const ChildResult result = runChild("/usr/bin/" + tool, options, std::chrono::seconds(60));
    if (result.exitedWith(0))
        return true;
    *error = tool + ": " + result.describe();
    return false;
}

bool writeWebP(const std::string& webpPath, const PngSpec& spec, const PngPixelFn& pixel,
               const std::vector<std::string>& cwebpArgs, std::string* error)
{
    const std::string pngPath = webpPath + ".png";
    if (!writePng(pngPath, spec, pixel, error))
        return false;
    std::vector<std::string> args = {"-quiet"};
    args.insert(args.end(), cwebpArgs.begin(), cwebpArgs.end());
    args.insert(args.end(), {pngPath, "-o", webpPath});
    return runWebPTool("cwebp", args, error);
}

std::vector<uint8_t> encodeWebP(const PngSpec& spec, const PngPixelFn& pixel,
                                const std::vector<std::string>& cwebpArgs, std::string* error)
{
    const TempDir dir;
    const std::string path = dir.file("x.webp");
    if (!writeWebP(path, spec, pixel, cwebpArgs, error))
        return {};
    return readFileBytes(path);
}

bool writeAnimatedWebP(const std::string& webpPath, const PngSpec& spec,
                       const std::vector<PngPixelFn>& frames, std::string* error)
{
    std::vector<std::string> args = {"-lossless", "-d", "100"};
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::string pngPath = webpPath + "." + std::to_string(i) + ".png";
        if (!writePng(pngPath, spec, frames[i], error))
            return false;
        args.push_back(pngPath);
    }
    args.insert(args.end(), {"-o", webpPath});
    return runWebPTool("img2webp", args, error);
}

bool setWebPXmp(const std::string& path, const std::string& packet, std::string* error)
{
    const std::string packetPath = path + ".xmp";
    if (!writeFile(packetPath, packet)) {
        *error = "cannot write " + packetPath;
        return false;
    }
    return runWebPTool("webpmux", {"-set", "xmp", packetPath, path, "-o", path}, error);
}

}  // namespace celorama_test
