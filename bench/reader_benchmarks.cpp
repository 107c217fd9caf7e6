#include "reader_benchmarks.h"

#include "bare_exr.h"
#include "bare_heif.h"
#include "bare_jpeg.h"
#include "bare_png.h"
#include "bare_radiance.h"
#include "bare_webp.h"
#include "exr_reader.h"
#include "heif_reader.h"
#include "jpeg_reader.h"
#include "photo_sphere.h"
#include "png_reader.h"
#include "radiance_reader.h"
#include "temp_dir.h"
#include "tga_reader.h"
#include "webp_reader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

namespace celorama_bench {
namespace {

// The viewer's decoding thread hands rows over in strips of about this many bytes.
constexpr size_t stripBytes = size_t{512} << 10;

void pngReader(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        TexData image{};
        Failure failure;
        if (readPNGFromFile(path.c_str(), &image, &failure) != ReadResult::ok)
            state.SkipWithError(failure.text);
        std::free(image.pixels);
    }
}

void pngBare(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        if (decodePngBare(path) == 0)
            state.SkipWithError("libpng failed");
    }
}

void jpegReader(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        TexData image{};
        Failure failure;
        if (readJPEGFromFile(path.c_str(), &image, &failure) != ReadResult::ok)
            state.SkipWithError(failure.text);
        std::free(image.pixels);
    }
}

void jpegBare(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        if (decodeJpegBare(path) == 0)
            state.SkipWithError("libjpeg-turbo failed");
    }
}

void exrReader(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        TexData image{};
        Failure failure;
        if (readEXRFromFile(path.c_str(), &image, &failure) != ReadResult::ok)
            state.SkipWithError(failure.text);
        std::free(image.pixels);
    }
}

// The viewer's route through the reader: rows a strip at a time, here into one buffer bottom row
// first, so that as many bytes are written as by the bare read.
void exrRows(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        TexData layout{};
        EXRReader* reader = nullptr;
        Failure failure;
        if (openEXR(path.c_str(), &layout, &failure, &reader) != ReadResult::ok) {
            state.SkipWithError(failure.text);
            continue;
        }
        const size_t rowBytes = size_t(layout.width) * layout.components;
        const int rowsPerStrip = static_cast<int>(
            std::clamp(stripBytes / rowBytes, size_t{1}, static_cast<size_t>(layout.height)));
        auto* pixels = static_cast<unsigned char*>(std::malloc(rowBytes * layout.height));
        std::vector<unsigned char*> rows(rowsPerStrip);
        bool read = pixels != nullptr;
        for (int first = 0; read && first < layout.height; first += rowsPerStrip) {
            const int count = std::min(rowsPerStrip, layout.height - first);
            for (int i = 0; i < count; ++i)
                rows[i] = pixels + rowBytes * (layout.height - 1 - first - i);
            read = readEXRRows(reader, rows.data(), count);
        }
        closeEXR(reader);
        std::free(pixels);
        if (!read)
            state.SkipWithError(failure.kind != FailureKind::none ? failure.text : "out of memory");
    }
}

void exrBare(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        if (decodeExrBare(path) == 0)
            state.SkipWithError("OpenEXR failed");
    }
}

void radianceReader(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        TexData image{};
        Failure failure;
        if (readRadianceFromFile(path.c_str(), &image, &failure) != ReadResult::ok)
            state.SkipWithError(failure.text);
        std::free(image.pixels);
    }
}

void radianceBare(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        if (decodeRadianceBare(path) == 0)
            state.SkipWithError("stb_image failed");
    }
}

void webpReader(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        TexData image{};
        Failure failure;
        if (readWebPFromFile(path.c_str(), &image, &failure) != ReadResult::ok)
            state.SkipWithError(failure.text);
        std::free(image.pixels);
    }
}

void webpBare(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        if (decodeWebPBare(path) == 0)
            state.SkipWithError("libwebp failed");
    }
}

void heifReader(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        TexData image{};
        Failure failure;
        if (readHEIFFromFile(path.c_str(), &image, &failure) != ReadResult::ok)
            state.SkipWithError(failure.text);
        std::free(image.pixels);
    }
}

void heifBare(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        if (decodeHeifBare(path) == 0)
            state.SkipWithError("libheif failed");
    }
}

void tgaReader(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        TexData image{};
        Failure failure;
        if (readTGAFromFile(path.c_str(), &image, &failure) != ReadResult::ok)
            state.SkipWithError(failure.text);
        std::free(image.pixels);
    }
}

void fileRead(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        if (readFileBare(path) == 0)
            state.SkipWithError("cannot read the file");
    }
}

// The enlargement alone: each repetition starts from a fresh copy of the decoded picture, made
// while the clock is stopped.
void enlarge(benchmark::State& state, std::string path)
{
    TexData decoded{};
    Failure failure;
    if (readTGAFromFile(path.c_str(), &decoded, &failure) != ReadResult::ok) {
        state.SkipWithError(failure.text);
        return;
    }
    const size_t bytes = size_t(decoded.width) * decoded.height * decoded.components;
    for (auto _ : state) {
        state.PauseTiming();
        TexData image = decoded;
        image.pixels = static_cast<unsigned char*>(std::malloc(bytes));
        std::memcpy(image.pixels, decoded.pixels, bytes);
        state.ResumeTiming();
        if (!enlargeToPowerOfTwo(&image, 1, 1))
            state.SkipWithError("enlargeToPowerOfTwo failed");
        state.PauseTiming();
        std::free(image.pixels);
        state.ResumeTiming();
    }
    std::free(decoded.pixels);
}

// Google Benchmark's console report, on standard error, keeping every repetition's time: it
// computes no median of a single repetition.
class TimeCollector : public benchmark::ConsoleReporter {
public:
    // Plain text: the report goes to a log as often as to a terminal.
    TimeCollector() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times_[run.run_name.function_name].push_back(
                    run.GetAdjustedCPUTime() * 1e3 /
                    benchmark::GetTimeUnitMultiplier(run.time_unit));
        }
        ConsoleReporter::ReportRuns(runs);
    }

    Medians medians() const
    {
        Medians medians;
        for (auto [name, times] : times_) {
            std::sort(times.begin(), times.end());
            const size_t mid = times.size() / 2;
            medians[name] = times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
        }
        return medians;
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

// A JPEG's XMP: a standard packet naming its extended part, and 60 KiB of extended part that
// holds the GPano fields after a long description, as exiftool moves a large property there.
struct XMPParts {
    std::string standard;
    std::string extended;
};

constexpr char extendedGuid[] = "0123456789ABCDEF0123456789ABCDEF";

XMPParts xmpParts()
{
    const std::string open = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                             "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
    const std::string close = "</rdf:RDF></x:xmpmeta>";
    XMPParts parts;
    parts.standard = open +
                     "<rdf:Description xmlns:xmpNote='http://ns.adobe.com/xmp/note/' "
                     "xmpNote:HasExtendedXMP='" +
                     extendedGuid + "'/>" + close;
    const std::string fields =
        "<rdf:Description xmlns:GPano='http://ns.google.com/photos/1.0/panorama/' "
        "GPano:ProjectionType='equirectangular' GPano:FullPanoWidthPixels='8192' "
        "GPano:FullPanoHeightPixels='4096' GPano:PoseHeadingDegrees='90'/>";
    parts.extended = open + "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                            "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>";
    parts.extended.append((size_t{60} << 10) - parts.extended.size() - 200, 'd');
    parts.extended += "</rdf:li></rdf:Alt></dc:description></rdf:Description>" + fields + close;
    return parts;
}

// The XMP as the JPEG reader hands it over: the standard packet, a NUL, the extended part.
std::string extendedXMP()
{
    const XMPParts parts = xmpParts();
    return parts.standard + std::string(1, '\0') + parts.extended;
}

// The APP1 segments that store those parts in a JPEG: the standard packet after its namespace,
// the extended part in pieces that each fit a segment, after theirs, the GUID, the part's whole
// length and the piece's offset in it (both big-endian).
std::vector<std::string> xmpSegments()
{
    const XMPParts parts = xmpParts();
    std::vector<std::string> segments{std::string("http://ns.adobe.com/xap/1.0/", 29) +
                                      parts.standard};
    const size_t pieceBytes = 65000;
    auto bigEndian = [](size_t value) {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
        return bytes;
    };
    for (size_t offset = 0; offset < parts.extended.size(); offset += pieceBytes)
        segments.push_back(std::string("http://ns.adobe.com/xmp/extension/", 35) + extendedGuid +
                           bigEndian(parts.extended.size()) + bigEndian(offset) +
                           parts.extended.substr(offset, pieceBytes));
    return segments;
}

// The photo-sphere reading of that XMP, as the decoding thread does it once a header is read.
void photoSphereParse(benchmark::State& state, std::string)
{
    const std::string xmp = extendedXMP();
    for (auto _ : state) {
        std::string problem;
        if (!photoSphereFromXMP(xmp, {8192, 4096}, &problem).present)
            state.SkipWithError(problem.empty() ? "no photo-sphere metadata" : problem.c_str());
    }
}

// A JPEG's header read, and where `withXMP`, its XMP collected from the file's segments and its
// photo-sphere metadata read, as the decoding thread does before the first row.
void jpegHeader(benchmark::State& state, const std::string& path, bool withXMP)
{
    for (auto _ : state) {
        TexData layout{};
        JPEGReader* reader = nullptr;
        Failure failure;
        if (openJPEG(path.c_str(), &layout, &failure, &reader) != ReadResult::ok) {
            state.SkipWithError(failure.text);
            continue;
        }
        std::string problem;
        if (withXMP &&
            !photoSphereFromXMP(jpegXMP(reader), {layout.width, layout.height}, &problem).present)
            state.SkipWithError(problem.empty() ? "no photo-sphere metadata" : problem.c_str());
        closeJPEG(reader);
    }
}

void jpegHeaderWithXMP(benchmark::State& state, std::string path)
{
    jpegHeader(state, path, true);
}

void jpegHeaderAlone(benchmark::State& state, std::string path)
{
    jpegHeader(state, path, false);
}

}  // namespace

Medians runReaderBenchmarks(const std::vector<Input>& inputs, int rounds, int hugeRounds,
                            const std::vector<std::string>& benchmarkArgs)
{
    auto add = [&](const char* kind, void (*fn)(benchmark::State&, std::string),
                   const Input& input) {
        benchmark::internal::Benchmark* row =
            benchmark::RegisterBenchmark((std::string(kind) + "/" + input.path).c_str(), fn,
                                         input.path)
                ->Iterations(1)
                ->Repetitions(input.huge() ? hugeRounds : rounds)
                ->Unit(benchmark::kMillisecond);
        // OpenEXR decodes on threads of its own where it is given any, and libheif's HEVC and
        // AV1 decoders on theirs.
        if (input.isExr() || input.isHeif())
            row->MeasureProcessCPUTime();
    };
    add("photo_sphere_parse", photoSphereParse, Input{});
    // A small picture, so that the header's reading is all there is to weigh: with the XMP
    // above, and the same without it as the baseline. The files are made afresh each run, in a
    // few milliseconds, and named without their path.
    celorama_test::TempDir directory;
    const Picture small = makePanorama(512, 256, 3);
    const std::string withXMP = directory.file("photo_sphere_xmp.jpg");
    const std::string withoutXMP = directory.file("plain.jpg");
    std::string error;
    if (writeJpegFile(withXMP, small, false, &error, xmpSegments()) &&
        writeJpegFile(withoutXMP, small, false, &error)) {
        auto header = [&](const char* name, void (*fn)(benchmark::State&, std::string),
                          const std::string& path) {
            benchmark::RegisterBenchmark(name, fn, path)
                ->Iterations(1)
                ->Repetitions(rounds)
                ->Unit(benchmark::kMillisecond);
        };
        header("jpeg_header_xmp/", jpegHeaderWithXMP, withXMP);
        header("jpeg_header/", jpegHeaderAlone, withoutXMP);
    } else {
        std::cerr << "celorama_bench: " << error << "\n";
    }
    for (const Input& input : inputs) {
        if (input.isPng()) {
            add("png_reader", pngReader, input);
            add("png_bare", pngBare, input);
        } else if (input.isJpeg()) {
            add("jpeg_reader", jpegReader, input);
            add("jpeg_bare", jpegBare, input);
        } else if (input.isExr()) {
            add("exr_reader", exrReader, input);
            add("exr_rows", exrRows, input);
            add("exr_bare", exrBare, input);
        } else if (input.isRadiance()) {
            add("radiance_reader", radianceReader, input);
            add("radiance_bare", radianceBare, input);
        } else if (input.isWebP()) {
            add("webp_reader", webpReader, input);
            add("webp_bare", webpBare, input);
        } else if (input.isHeif()) {
            add("heif_reader", heifReader, input);
            add("heif_bare", heifBare, input);
        } else {
            add("tga_reader", tgaReader, input);
            add("file_read", fileRead, input);
            if (input.width != 1 << (31 - __builtin_clz(input.width)))
                add("enlarge", enlarge, input);
        }
    }

    std::vector<std::string> args{"celorama_bench", "--benchmark_enable_random_interleaving=true"};
    args.insert(args.end(), benchmarkArgs.begin(), benchmarkArgs.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    benchmark::Initialize(&argc, argv.data());

    TimeCollector reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.medians();
}

}  // namespace celorama_bench
