// celorama's benchmark: the readers against bare libpng, bare libjpeg-turbo, bare OpenEXR,
// stb_image, bare libwebp, bare libheif and plain file reading, the photo-sphere metadata's
// reading, the enlargement against PNG decoding, and the real viewer
// under Xvfb (start-up, progress frames and what they cost, its main thread and the quit and f
// keys while loading, memory, idle and redraw cost, with mipmaps and without, the exposure
// keys, a picture beyond one texture and the cost of drawing from tiles, stepping through a
// folder with its pictures loaded ahead), printed as one table
// of medians and ratios to baselines of the same run.
#include "inputs.h"
#include "reader_benchmarks.h"
#include "viewer_runs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace celorama_bench {
namespace {

struct Options {
    InputOptions inputs;
    ViewerRunOptions viewer;
    bool readers = true;
    bool viewerRuns = true;
    std::vector<std::string> benchmarkArgs;
};

std::string usage()
{
    const ViewerRunOptions defaults;
    return "usage: celorama_bench --inputs DIR [--rounds N] [--huge-rounds N] [--no-huge]\n"
           "                      [--readers-only | --viewer-only] [--viewer PATH]\n"
           "                      [--viewer-without-progress PATH]\n"
           "                      [--viewer-without-mipmaps PATH] [--clear-swap PATH]\n"
           "                      [--main-thread-watch PATH] [--texture-limit-shim PATH]\n"
           "                      [--photos DIR]\n"
           "                      [--xvfb PATH] [--only LABEL_TEXT]...\n"
           "                      [-- GOOGLE_BENCHMARK_ARGS...]\n"
           "  --inputs DIR       where the input pictures are made once and kept\n"
           "  --rounds N         runs of each measure (default " +
           std::to_string(defaults.rounds) +
           ")\n"
           "  --huge-rounds N    runs of each measure on 16384x8192 pictures (default " +
           std::to_string(defaults.hugeRounds) +
           ")\n"
           "  --no-huge          leaves out the 16384x8192 and 32768x16384 pictures\n"
           "  --photos DIR       the photo-inputs tool's output, whose 16384x8192 PNG makes\n"
           "                     the 32768x16384 JPEG (left out without it)\n"
           "  --readers-only     only the readers, with Google Benchmark\n"
           "  --viewer-only      only the viewer's runs under Xvfb\n"
           "  --viewer PATH, --viewer-without-progress PATH, --viewer-without-mipmaps PATH,\n"
           "  --clear-swap PATH, --main-thread-watch PATH, --texture-limit-shim PATH,\n"
           "  --xvfb PATH\n"
           "                     other programs to run than those built with the benchmark\n"
           "  --only LABEL_TEXT  only the inputs whose label holds the text, in any letter\n"
           "                     case (given again, any of the texts), of labels such as\n"
           "                     \"8192x4096 RGB PNG\", \"4096x2048 RGBA TGA raw\", \"16384x8192\n"
           "                     RGB TGA RLE\", \"8192x4096 RGB JPEG 4:2:0\" (or 4:4:4),\n"
           "                     \"8192x4096 RGB OpenEXR half ZIP\" (or PIZ), \"8192x4096 RGB\n"
           "                     Radiance HDR\", \"8192x4096 RGB WebP\" (or HEIC, AVIF) and\n"
           "                     \"6144x4096 RGB PNG cube\": \"jpeg\" keeps the JPEG files,\n"
           "                     \"exr\" the OpenEXR ones\n"
           "  -- ARGS...         passed on to Google Benchmark\n";
}

bool parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string number;
        if (arg == "--inputs" && value(&o->inputs.directory)) {
        } else if (arg == "--viewer" && value(&o->viewer.viewer)) {
        } else if (arg == "--viewer-without-progress" && value(&o->viewer.viewerWithoutProgress)) {
        } else if (arg == "--viewer-without-mipmaps" && value(&o->viewer.viewerWithoutMipmaps)) {
        } else if (arg == "--clear-swap" && value(&o->viewer.clearSwap)) {
        } else if (arg == "--main-thread-watch" && value(&o->viewer.mainThreadWatch)) {
        } else if (arg == "--texture-limit-shim" && value(&o->viewer.textureLimitShim)) {
        } else if (arg == "--photos" && value(&o->inputs.photos)) {
        } else if (arg == "--xvfb" && value(&o->viewer.xvfb)) {
        } else if (arg == "--rounds" && value(&number)) {
            o->viewer.rounds = std::atoi(number.c_str());
        } else if (arg == "--huge-rounds" && value(&number)) {
            o->viewer.hugeRounds = std::atoi(number.c_str());
        } else if (arg == "--only" && value(&number)) {
            o->inputs.only.push_back(number);
        } else if (arg == "--no-huge") {
            o->inputs.withHuge = false;
        } else if (arg == "--readers-only") {
            o->viewerRuns = false;
        } else if (arg == "--viewer-only") {
            o->readers = false;
        } else if (arg == "--") {
            o->benchmarkArgs.assign(argv + i + 1, argv + argc);
            break;
        } else {
            return false;
        }
    }
    return !o->inputs.directory.empty() && o->viewer.rounds > 0 && o->viewer.hugeRounds > 0 &&
           (!o->viewerRuns ||
            !(o->viewer.viewer.empty() || o->viewer.viewerWithoutProgress.empty() ||
              o->viewer.viewerWithoutMipmaps.empty() || o->viewer.clearSwap.empty() ||
              o->viewer.mainThreadWatch.empty() || o->viewer.textureLimitShim.empty() ||
              o->viewer.xvfb.empty()));
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string fixed(double value, int decimals = 1)
{
    if (value < 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

class Table {
public:
    void row(const std::string& measure, const std::string& input, const std::string& runs,
             const std::string& figure, const std::string& baseline, const std::string& ratio,
             const std::string& target, const std::string& verdict)
    {
        rows_.push_back({measure, input, runs, figure, baseline, ratio, target, verdict});
    }

    // A figure against its baseline, judged by the greatest ratio allowed (0: only reported).
    void ratioRow(const std::string& measure, const std::string& input, int runs, double figure,
                  double baseline, const std::string& unit, double limit)
    {
        const bool known = figure >= 0 && baseline > 0;
        const double ratio = known ? figure / baseline : -1;
        row(measure, input, std::to_string(runs), fixed(figure) + " " + unit,
            fixed(baseline) + " " + unit, fixed(ratio, 3),
            limit > 0 ? "<= " + fixed(limit, 2) : "report",
            !known           ? "no data"
            : limit <= 0     ? ""
            : ratio <= limit ? "met"
                             : "MISSED");
    }

    // A figure against its baseline, judged by the most it may exceed the baseline by.
    void marginRow(const std::string& measure, const std::string& input, int runs, double figure,
                   double baseline, const std::string& unit, double margin)
    {
        const bool known = figure >= 0 && baseline > 0;
        row(measure, input, std::to_string(runs), fixed(figure) + " " + unit,
            fixed(baseline) + " " + unit, known ? fixed(figure / baseline, 3) : "-",
            known ? "<= " + fixed(baseline + margin) + " " + unit + " (+" + fixed(margin, 0) + ")"
                  : "<= +" + fixed(margin, 0) + " " + unit,
            !known                        ? "no data"
            : figure <= baseline + margin ? "met"
                                          : "MISSED");
    }

    void print() const
    {
        const std::vector<std::string> heading = {"measure",           "input", "runs",   "median",
                                                  "baseline (median)", "ratio", "target", "result"};
        std::vector<size_t> widths(heading.size());
        for (size_t c = 0; c < heading.size(); ++c) {
            widths[c] = heading[c].size();
            for (const auto& r : rows_)
                widths[c] = std::max(widths[c], r[c].size());
        }
        auto line = [&](const std::vector<std::string>& cells) {
            std::string text = "|";
            for (size_t c = 0; c < cells.size(); ++c)
                text += " " + cells[c] + std::string(widths[c] - cells[c].size(), ' ') + " |";
            std::cout << text << "\n";
        };
        line(heading);
        std::vector<std::string> rule;
        for (size_t width : widths)
            rule.push_back(std::string(width, '-'));
        line(rule);
        for (const auto& r : rows_)
            line(r);
    }

private:
    std::vector<std::vector<std::string>> rows_;
};

double figure(const Medians& medians, const std::string& name)
{
    const auto found = medians.find(name);
    return found == medians.end() ? -1 : found->second;
}

void readerRows(const std::vector<Input>& inputs, const Medians& m, const Options& o, Table* t)
{
    t->row("1 photo-sphere metadata from XMP with a 60 KiB extended part (CPU)", "in memory",
           std::to_string(o.viewer.rounds), fixed(figure(m, "photo_sphere_parse/"), 3) + " ms", "",
           "", "report", "");
    // Both small enough for the table's usual tenths of a millisecond to hide them.
    const double withXMP = figure(m, "jpeg_header_xmp/");
    const double withoutXMP = figure(m, "jpeg_header/");
    t->row("1 the same from a JPEG file: header with the XMP vs without (CPU)",
           "512x256 RGB JPEG 4:2:0", std::to_string(o.viewer.rounds), fixed(withXMP, 3) + " ms",
           fixed(withoutXMP, 3) + " ms",
           withXMP >= 0 && withoutXMP > 0 ? fixed(withXMP / withoutXMP, 1) : "-", "report", "");
    for (const Input& input : inputs) {
        const int runs = input.huge() ? o.viewer.hugeRounds : o.viewer.rounds;
        if (input.isPng())
            t->ratioRow("1 PNG reader vs bare libpng (CPU)", input.label(), runs,
                        figure(m, "png_reader/" + input.path), figure(m, "png_bare/" + input.path),
                        "ms", 1.05);
    }
    for (const Input& input : inputs) {
        const int runs = input.huge() ? o.viewer.hugeRounds : o.viewer.rounds;
        if (input.isJpeg())
            t->ratioRow("1 JPEG reader vs bare libjpeg-turbo (CPU)", input.label(), runs,
                        figure(m, "jpeg_reader/" + input.path),
                        figure(m, "jpeg_bare/" + input.path), "ms", 1.05);
    }
    for (const Input& input : inputs) {
        if (!input.isExr())
            continue;
        t->ratioRow("1 OpenEXR reader vs bare OpenEXR (CPU)", input.label(), o.viewer.rounds,
                    figure(m, "exr_reader/" + input.path), figure(m, "exr_bare/" + input.path),
                    "ms", 1.10);
        t->ratioRow("1 OpenEXR reader row by row vs bare OpenEXR (CPU)", input.label(),
                    o.viewer.rounds, figure(m, "exr_rows/" + input.path),
                    figure(m, "exr_bare/" + input.path), "ms", 1.10);
    }
    for (const Input& input : inputs) {
        if (input.isRadiance())
            t->ratioRow("1 Radiance reader vs stb_image (CPU)", input.label(), o.viewer.rounds,
                        figure(m, "radiance_reader/" + input.path),
                        figure(m, "radiance_bare/" + input.path), "ms", 1.00);
    }
    for (const Input& input : inputs) {
        if (input.isWebP())
            t->ratioRow("1 WebP reader vs bare libwebp (CPU)", input.label(), o.viewer.rounds,
                        figure(m, "webp_reader/" + input.path),
                        figure(m, "webp_bare/" + input.path), "ms", 1.05);
    }
    for (const Input& input : inputs) {
        if (input.isHeif())
            t->ratioRow("1 HEIF reader vs bare libheif (CPU)", input.label(), o.viewer.rounds,
                        figure(m, "heif_reader/" + input.path),
                        figure(m, "heif_bare/" + input.path), "ms", 1.05);
    }
    for (const Input& input : inputs) {
        const int runs = input.huge() ? o.viewer.hugeRounds : o.viewer.rounds;
        if (input.isTga())
            t->ratioRow("2 TGA reader vs reading the file (CPU)", input.label(), runs,
                        figure(m, "tga_reader/" + input.path), figure(m, "file_read/" + input.path),
                        "ms", 2.0);
    }
    for (const Input& input : inputs) {
        const Input* png = findInput(inputs, input.width, input.channels, FileKind::png);
        if (png && m.count("enlarge/" + input.path))
            t->ratioRow("3 enlargement to 8192x4096 vs PNG decode (CPU)", input.label(),
                        o.viewer.rounds, figure(m, "enlarge/" + input.path),
                        figure(m, "png_bare/" + png->path), "ms", 0.5);
    }
}

// Stepping through a folder: onto a picture loaded ahead, which shows complete at once, and
// back onto one that was not, which loads as a first picture does.
void steppingRows(const SteppingFigures& f, const std::vector<Input>& folder, Table* t)
{
    if (folder.empty())
        return;
    const std::string label = folder[0].label() + " folder";
    t->row("14 step to a picture loaded ahead: press to it complete (wall)", label,
           std::to_string(f.runs), fixed(f.aheadStepMs) + " ms", "", "", "<= 250 ms",
           f.aheadStepMs < 0      ? "no data"
           : f.aheadStepMs <= 250 ? "met"
                                  : "MISSED");
    t->ratioRow("14 step to a picture not loaded ahead vs bare libjpeg-turbo decode (wall)", label,
                f.runs, f.coldStepMs, f.coldBareDecodeMs, "ms", 0);
    // One picture's bar holds its textures, the decoding's and the driver's; loading ahead adds
    // the next picture's.
    const double textureMiB = static_cast<double>(folder[0].textureBytes()) / (1 << 20);
    t->row("14 peak RSS (VmHWM) loading ahead vs one picture's texture bytes, all levels", label,
           std::to_string(f.runs), fixed(f.peakRssMiB) + " MiB", fixed(textureMiB) + " MiB",
           f.peakRssMiB >= 0 ? fixed(f.peakRssMiB / textureMiB, 2) : "-",
           "report (one picture's: <= " + fixed(2.2 * textureMiB + 80) + " MiB)", "");
    if (!f.failure.empty())
        t->row("  failed stepping run", label, "", f.failure, "", "", "", "FAILED");
}

void viewerRows(const std::vector<Input>& inputs, const ViewerResults& r, const ViewerRunOptions& o,
                Table* t)
{
    auto figures = [&](const Input& input) -> const ViewerFigures* {
        const auto found = r.byPath.find(input.path);
        return found == r.byPath.end() ? nullptr : &found->second;
    };
    for (const Input& input : inputs) {
        const ViewerFigures* f = figures(input);
        if (!f)
            continue;
        if (input.isPng()) {
            t->ratioRow("4 first complete frame vs bare libpng decode (wall)", input.label(),
                        f->runs, f->firstFrameMs, f->bareDecodeMs, "ms",
                        input.width >= 8192 ? 1.05 : 0);
        } else if (input.isJpeg()) {
            t->ratioRow("4 first complete frame vs bare libjpeg-turbo decode (wall)", input.label(),
                        f->runs, f->firstFrameMs, f->bareDecodeMs, "ms",
                        input.width >= 8192 ? 1.25 : 0);
        } else if (input.isExr()) {
            t->ratioRow("4 first complete frame vs bare OpenEXR decode (wall)", input.label(),
                        f->runs, f->firstFrameMs, f->bareDecodeMs, "ms",
                        input.kind == FileKind::exrZip ? 1.25 : 0);
        } else if (input.isRadiance()) {
            t->ratioRow("4 first complete frame vs bare stb_image decode (wall)", input.label(),
                        f->runs, f->firstFrameMs, f->bareDecodeMs, "ms", 1.25);
        } else if (input.isWebP()) {
            t->ratioRow("4 first complete frame vs bare libwebp decode (wall)", input.label(),
                        f->runs, f->firstFrameMs, f->bareDecodeMs, "ms", 1.25);
        } else if (input.isHeif()) {
            t->ratioRow("4 first complete frame vs bare libheif decode (wall)", input.label(),
                        f->runs, f->firstFrameMs, f->bareDecodeMs, "ms", 1.25);
        } else {
            const Input* png = findInput(inputs, input.width, input.channels, FileKind::png);
            const ViewerFigures* p = png ? figures(*png) : nullptr;
            const bool judged = input.width == 8192 && input.kind == FileKind::tgaRaw;
            t->ratioRow("4 first complete frame vs the PNG's first complete frame (wall)",
                        input.label(), f->runs, f->firstFrameMs, p ? p->firstFrameMs : -1, "ms",
                        judged ? 0.4 : 0);
        }
        // What the window and the decoding cost at the least, had nothing else to be done.
        if (input.isPng() || input.isJpeg() || input.isWebP() || input.isHeif())
            t->ratioRow("  the same vs clear-swap's first frame + the bare decode (wall)",
                        input.label(), f->runs, f->firstFrameMs,
                        r.clearSwapFirstFrameMs > 0 && f->bareDecodeMs > 0
                            ? r.clearSwapFirstFrameMs + f->bareDecodeMs
                            : -1,
                        "ms", 0);
        if (!f->failure.empty())
            t->row("  failed run", input.label(), "", f->failure, "", "", "", "FAILED");
    }
    for (const Input& input : inputs) {
        const ViewerFigures* f = figures(input);
        if (!f || !input.beyondOneTexture())
            continue;
        // Split over tiles at OpenGL's own limit, each a texture with all its levels, four bytes
        // a texel; what the decoding, the levels made on the processor and the driver take
        // besides must fit in the margin.
        const int maxSide = r.maxTextureSide;
        const double textureMiB =
            maxSide > 0 ? static_cast<double>(input.tiledTextureBytes(maxSide)) / (1 << 20) : -1;
        t->marginRow("5 peak RSS (VmHWM) vs its tiles' texture bytes, all levels, 4 B/texel",
                     input.label() + " (" +
                         (maxSide > 0 ? std::to_string(input.textureCount(maxSide)) : "?") +
                         " tiles of <= " + std::to_string(maxSide) + ")",
                     f->runs, f->peakRssMiB, textureMiB, "MiB", 150);
    }
    for (const Input& input : inputs) {
        const ViewerFigures* f = figures(input);
        if (!f || input.beyondOneTexture())
            continue;
        // The textures with all their levels, as their internal formats hold them: 3 bytes a
        // texel for RGB8, 4 for RGBA8, 8 for half float RGBA. Mesa's software renderer keeps
        // RGB8 in 4 bytes, as the equal peaks of RGB and RGBA pictures of one size show; the
        // bar leaves that to the margin.
        const double textureMiB = static_cast<double>(input.textureBytes()) / (1 << 20);
        // A linear picture's texture holds half float RGBA, as the decoded picture does, and
        // the decoding may take 6 bytes a pixel more.
        const double pixelMiB = static_cast<double>(input.width) * input.height / (1 << 20);
        const bool linear = input.isHighDynamicRange();
        const double limit = linear ? textureMiB + 6 * pixelMiB + 100 : 2.2 * textureMiB + 80;
        t->row(linear ? "5 peak RSS (VmHWM) vs texture bytes, all levels (GL_RGBA16F)"
                      : "5 peak RSS (VmHWM) vs texture bytes, all levels",
               input.label(), std::to_string(f->runs), fixed(f->peakRssMiB) + " MiB",
               fixed(textureMiB) + " MiB", fixed(f->peakRssMiB / textureMiB, 2),
               "<= " + fixed(limit) + " MiB" +
                   (linear ? " (texture + 6 B/pixel + 100)" : " (2.2 x + 80)"),
               f->peakRssMiB < 0        ? "no data"
               : f->peakRssMiB <= limit ? "met"
                                        : "MISSED");
    }
    for (const Input& input : inputs) {
        const ViewerFigures* f = figures(input);
        if (!f || f->idleCpuMs < 0)
            continue;
        const bool met = f->idleFrames == 0 && f->idleCpuMs < 5;
        t->row("6 idle 10 s after the still view's redraw", input.label(), std::to_string(f->runs),
               fixed(f->idleCpuMs, 2) + " ms CPU, " + fixed(f->idleFrames, 0) + " frames",
               "clear-swap: " + fixed(r.clearSwapIdleCpuMs, 2) + " ms", "", "0 frames, < 5 ms",
               met ? "met" : "MISSED");
    }
    for (const Input& input : inputs) {
        const ViewerFigures* f = figures(input);
        if (!f || f->motionCpuMsPerFrame < 0)
            continue;
        t->ratioRow("7 CPU per redraw under pointer motion", input.label(), f->runs,
                    f->motionCpuMsPerFrame, r.clearSwapCpuMsPerFrame, "ms", 0);
        t->row("  frames drawn in the motion period", input.label(), std::to_string(f->runs),
               fixed(f->motionFrames, 0), "clear-swap: " + fixed(r.clearSwapFrames, 0), "", "", "");
    }
    for (const Input& input : inputs) {
        const ViewerFigures* f = figures(input);
        if (!f || (f->withoutMipmapsRuns == 0 && f->withoutMipmapsFailure.empty()))
            continue;
        // Trilinear filtering through the levels (anisotropic filtering waits for a still
        // view), against the same view drawn with plain linear filtering from level 0.
        t->ratioRow("7 CPU per redraw under pointer motion, mipmapped vs without mipmaps",
                    input.label(), std::min(f->runs, f->withoutMipmapsRuns), f->motionCpuMsPerFrame,
                    f->withoutMipmapsCpuMsPerFrame, "ms", 0);
        t->row("  frames drawn in the motion period, mipmapped vs without", input.label(),
               std::to_string(std::min(f->runs, f->withoutMipmapsRuns)), fixed(f->motionFrames, 0),
               "without: " + fixed(f->withoutMipmapsFrames, 0),
               f->motionFrames >= 0 && f->withoutMipmapsFrames > 0
                   ? fixed(f->motionFrames / f->withoutMipmapsFrames, 3)
                   : "-",
               "", "");
        if (!f->withoutMipmapsFailure.empty())
            t->row("  failed run without mipmaps", input.label(), "", f->withoutMipmapsFailure, "",
                   "", "", "FAILED");
    }
    for (const Input& input : inputs) {
        const ViewerFigures* f = figures(input);
        if (!f || (f->turningRuns == 0 && f->turningFailure.empty()))
            continue;
        // The same picture drawn from one texture and split over tiles: what the tiles' draws
        // and their cut grid of triangles cost a frame.
        const std::string tiles = std::to_string(input.textureCount(o.tiledLimit)) +
                                  " tiles of <= " + std::to_string(o.tiledLimit);
        t->ratioRow("7 wall time per frame, view turning: " + tiles + " vs one texture",
                    input.label(), f->turningRuns, f->tiledMsPerFrame, f->oneTextureMsPerFrame,
                    "ms", 0);
        t->ratioRow("  CPU per frame, the same", input.label(), f->turningRuns,
                    f->tiledCpuMsPerFrame, f->oneTextureCpuMsPerFrame, "ms", 0);
        t->row("  frames drawn in the turn, the same", input.label(),
               std::to_string(f->turningRuns), fixed(f->tiledFrames, 0),
               "one texture: " + fixed(f->oneTextureFrames, 0), "", "", "");
        if (!f->turningFailure.empty())
            t->row("  failed turning run", input.label(), "", f->turningFailure, "", "", "",
                   "FAILED");
    }
    for (const Input& input : inputs) {
        const ViewerFigures* f = figures(input);
        if (!f || f->runs == 0)
            continue;
        t->marginRow("8 first frame of any kind vs clear-swap's first frame (wall)", input.label(),
                     f->runs, f->anyFirstFrameMs, r.clearSwapFirstFrameMs, "ms", 150);
    }
    for (const Input& input : inputs) {
        const ViewerFigures* f = figures(input);
        if (!f || (f->quitRuns == 0 && f->quitFailure.empty()))
            continue;
        const bool known = f->quitMs >= 0;
        t->row("9 quit key while loading: press to exit (wall)", input.label(),
               std::to_string(f->quitRuns), fixed(f->quitMs) + " ms",
               "clear-swap: " + fixed(r.clearSwapQuitMs) + " ms",
               known && r.clearSwapQuitMs > 0 ? fixed(f->quitMs / r.clearSwapQuitMs, 3) : "-",
               "<= 100 ms",
               !known             ? "no data"
               : f->quitMs <= 100 ? "met"
                                  : "MISSED");
        // No process ends before the kernel has freed its memory: a 16384 x 8192 texture with its
        // levels is 680 MiB, which takes it over 100 ms.
        t->marginRow("  the same vs ending a process holding the memory at the press (wall)",
                     input.label(), f->quitRuns, f->quitMs, f->quitFloorMs, "ms", 100);
        t->row("  quit key pressed into the load", input.label(), std::to_string(f->quitRuns),
               fixed(f->quitPressedMs) + " ms", "load: " + fixed(f->firstFrameMs) + " ms",
               f->quitPressedMs >= 0 && f->firstFrameMs > 0
                   ? fixed(f->quitPressedMs / f->firstFrameMs, 3)
                   : "-",
               "", "");
        t->row("  quits with status 0, nothing on stderr", input.label(),
               std::to_string(f->quitRuns),
               std::to_string(f->quitsClean) + " of " + std::to_string(f->quitRuns), "", "", "all",
               f->quitRuns > 0 && f->quitsClean == f->quitRuns ? "met" : "MISSED");
        if (!f->quitFailure.empty())
            t->row("  failed quit", input.label(), "", f->quitFailure, "", "", "", "FAILED");
    }
    for (const Input& input : inputs) {
        const ViewerFigures* f = figures(input);
        if (!f || (f->switchRuns == 0 && f->switchFailure.empty()))
            continue;
        t->row("9 f while loading: press to the window's new geometry (wall)", input.label(),
               std::to_string(f->switchRuns), fixed(f->switchMs) + " ms", "", "", "<= 100 ms",
               f->switchMs < 0      ? "no data"
               : f->switchMs <= 100 ? "met"
                                    : "MISSED");
        if (!f->switchFailure.empty())
            t->row("  failed f", input.label(), "", f->switchFailure, "", "", "", "FAILED");
    }
    for (const Input& input : inputs) {
        const ViewerFigures* f = figures(input);
        if (!f || (f->withoutProgressRuns == 0 && f->withoutProgressFailure.empty()))
            continue;
        t->ratioRow("10 first complete frame with vs without progress frames (wall)", input.label(),
                    std::min(f->runs, f->withoutProgressRuns), f->firstFrameMs,
                    f->withoutProgressFirstFrameMs, "ms", 1.03);
        if (!f->withoutProgressFailure.empty())
            t->row("  failed run without progress frames", input.label(), "",
                   f->withoutProgressFailure, "", "", "", "FAILED");
    }
    for (const Input& input : inputs) {
        const ViewerFigures* f = figures(input);
        if (!f || (f->exposureUpPresses == 0 && f->exposureFailure.empty()))
            continue;
        auto keyRow = [&](const std::string& key, int presses, double ms) {
            t->row("11 exposure key " + key + ", picture shown: press to next frame (wall)",
                   input.label(), std::to_string(presses), fixed(ms) + " ms", "", "", "<= 250 ms",
                   ms < 0      ? "no data"
                   : ms <= 250 ? "met"
                               : "MISSED");
        };
        keyRow("E", f->exposureUpPresses, f->exposureUpMs);
        keyRow("Shift+E", f->exposureDownPresses, f->exposureDownMs);
        const int presses = f->exposureUpPresses + f->exposureDownPresses;
        t->row("  that frame shows the centre brighter (E) or darker (Shift+E)", input.label(),
               std::to_string(presses),
               std::to_string(f->exposureShown) + " of " + std::to_string(presses), "", "", "all",
               presses > 0 && f->exposureShown == presses ? "met" : "MISSED");
        if (!f->exposureFailure.empty())
            t->row("  failed exposure keys", input.label(), "", f->exposureFailure, "", "", "",
                   "FAILED");
    }
    for (const Input& input : inputs) {
        const ViewerFigures* f = figures(input);
        if (!f || f->runs == 0)
            continue;
        t->ratioRow("12 first complete frame to the still view's anisotropic redraw (wall)",
                    input.label(), f->runs, f->stillFrameMs, f->firstFrameMs, "ms", 0);
    }
    for (const Input& input : inputs) {
        const ViewerFigures* f = figures(input);
        if (!f || f->longestStretchMs < 0)
            continue;
        // Frames apart: how long the user's input may wait behind the loading's own work.
        t->row("13 main thread's longest stretch between looks at input, frames apart, to the "
               "first complete frame (wall)",
               input.label(), std::to_string(f->runs), fixed(f->longestStretchMs) + " ms",
               "longest frame: " + fixed(f->longestFrameMs) + " ms", "", "<= 30 ms",
               f->longestStretchMs <= 30 ? "met" : "MISSED");
    }
    steppingRows(r.stepping, o.steppingFolder, t);
}

}  // namespace
}  // namespace celorama_bench

int main(int argc, char** argv)
{
    using namespace celorama_bench;
    Options options;
    options.viewer.viewer = CELORAMA_BENCH_VIEWER;
    options.viewer.viewerWithoutProgress = CELORAMA_BENCH_VIEWER_NO_PROGRESS;
    options.viewer.viewerWithoutMipmaps = CELORAMA_BENCH_VIEWER_NO_MIPMAPS;
    options.viewer.clearSwap = CELORAMA_BENCH_CLEAR_SWAP;
    options.viewer.mainThreadWatch = CELORAMA_BENCH_MAIN_THREAD_WATCH;
    options.viewer.textureLimitShim = CELORAMA_BENCH_TEXTURE_LIMIT_SHIM;
    options.viewer.xvfb = CELORAMA_BENCH_XVFB;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help") {
            std::cout << usage();
            return 0;
        }
    }
    if (!parse(argc, argv, &options)) {
        std::cerr << usage();
        return 2;
    }
    const std::string loadBefore = loadAverage();
    std::string error;
    std::vector<Input> inputs = prepareInputs(options.inputs, &error);
    if (inputs.empty()) {
        std::cerr << "celorama_bench: " << error << "\n";
        return 1;
    }
    for (const Input& input : inputs) {
        // The redraw cost with and without mipmaps, on a panorama and on a cube of about as many
        // texels a degree.
        if ((input.width == 8192 && input.channels == 3 && input.isPng()) || input.cube()) {
            options.viewer.idleAndMotion.push_back(&input);
            options.viewer.withoutMipmaps.push_back(&input);
        }
        if (input.width >= 8192 && input.isPng())
            options.viewer.withoutProgress.push_back(&input);
        // The longest loads of the RGB ones, so that the keys come well inside them.
        const bool photoFormat = input.isPng() || input.kind == FileKind::jpeg420;
        if (input.width == 16384 && input.channels == 3 && photoFormat)
            options.viewer.quitWhileLoading.push_back(&input);
        // Where the texture and its uploads are largest, and the drawing thread has most to do.
        if (input.width >= 8192 && input.channels == 3 && photoFormat && !input.cube())
            options.viewer.mainThreadWatched.push_back(&input);
        if (input.kind == FileKind::exrZip || input.isRadiance())
            options.viewer.exposureKeys.push_back(&input);
        // The largest picture that fits one texture, drawn from it and from tiles.
        if (input.width == 16384 && input.kind == FileKind::jpeg420)
            options.viewer.tiledTurning.push_back(&input);
        // The size of most stitched panoramas, in their most common format.
        if (input.width == 8192 && input.kind == FileKind::jpeg420 && options.viewerRuns) {
            options.viewer.steppingFolder = prepareSteppingFolder(input, &error);
            if (options.viewer.steppingFolder.empty()) {
                std::cerr << "celorama_bench: " << error << "\n";
                return 1;
            }
        }
    }

    Medians medians;
    if (options.readers)
        medians = runReaderBenchmarks(inputs, options.viewer.rounds, options.viewer.hugeRounds,
                                      options.benchmarkArgs);
    ViewerResults viewer;
    if (options.viewerRuns)
        viewer = runViewer(inputs, options.viewer);

    Table table;
    if (options.readers)
        readerRows(inputs, medians, options, &table);
    if (options.viewerRuns)
        viewerRows(inputs, viewer, options.viewer, &table);
    std::cout << "\n";
    table.print();
    std::cout << "\nruns: " << options.viewer.rounds << " (" << options.viewer.hugeRounds
              << " for 16384x8192 and 32768x16384); CPU figures are process CPU time, wall figures "
                 "elapsed time\n";
    std::cout << "online CPUs: " << ::sysconf(_SC_NPROCESSORS_ONLN)
              << "; load average before: " << loadBefore << ", after: " << loadAverage() << "\n";
    if (!options.inputs.withHuge)
        std::cout << "16384x8192 pictures skipped (--no-huge: bench/run.sh gives it when the disk "
                     "is short)\n";
    if (options.viewerRuns)
        std::cout << "OpenGL's largest texture side: " << viewer.maxTextureSide << "\n";
    if (!viewer.failure.empty())
        std::cout << "viewer runs: " << viewer.failure << "\n";
    return 0;
}
