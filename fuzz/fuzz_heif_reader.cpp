// Whole files, as the viewer reads a picture whose name ends in .heic, .heif or .avif: decoded
// whole, and strip by strip from libheif's decoded picture as the viewer uploads them.
#include "heif_reader.h"
#include "reader_harness.h"

#include <cstring>

namespace {

// libheif's decoders take a second or more for a picture of a few megapixels: fuzzing stays in
// small pictures, where the boxes and the decoders' input are what it explores.
constexpr int heifFuzzMaxSide = 1024;

bool lendHEIFRowsOf(void* reader, int count, unsigned char** lowest, std::ptrdiff_t* stride)
{
    return lendHEIFRows(static_cast<HEIFReader*>(reader), count, lowest, stride);
}

// The viewer's own route: colour widened to four bytes a pixel, rows lent strip by strip from
// libheif's picture.
ReadResult readHEIFAsTheViewerDoes(const char* path, TexData* out, int maxSide, Failure* failure)
{
    HEIFReader* reader = nullptr;
    if (openHEIF(path, out, failure, &reader) != ReadResult::ok)
        return ReadResult::failed;
    if (!withinFuzzMemory(*out, maxSide, failure)) {
        closeHEIF(reader);
        *out = TexData{};
        return ReadResult::failed;
    }
    widenHEIFRows(reader);
    const bool read = lendInStrips(lendHEIFRowsOf, reader, out, failure);
    closeHEIF(reader);
    if (!read)
        return ReadResult::failed;
    out->components = 4;
    out->format = GL_RGBA;
    return ReadResult::ok;
}

// The whole-file route, with the fuzzers' memory check.
ReadResult readHEIFFromFileWithin(const char* path, TexData* out, int maxSide, Failure* failure)
{
    return readWholeWithin(openHEIF, readHEIFPicture, closeHEIF, path, out, maxSide, failure);
}

}  // namespace

// libheif 1.15 hands each AV1 frame to dav1d in a buffer it made with dav1d_data_create, and
// when dav1d refuses the frame it returns the error without letting go of the buffer: 40 bytes
// a damaged AVIF, lost inside the library, where no caller can free them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdav1d.so\n";
}

// Both routes must agree on every file: the same outcome and the same reason for a failure.
// Not the same pixels: where a damaged HEVC stream leaves parts of the picture undecoded,
// libheif's decoder leaves those pixels as its buffers held them, and two decodes of one file
// differ there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Failure wholeFailure;
    Failure streamedFailure;
    const ReadResult whole =
        readFromMemory(readHEIFFromFileWithin, data, size, &wholeFailure, nullptr, heifFuzzMaxSide);
    const ReadResult streamed = readFromMemory(readHEIFAsTheViewerDoes, data, size,
                                               &streamedFailure, nullptr, heifFuzzMaxSide);
    if (whole != streamed)
        brokenPromise("the two routes disagree on whether the file can be shown");
    if (std::strcmp(wholeFailure.text, streamedFailure.text) != 0)
        brokenPromise("the two routes fail for different reasons");
    return 0;
}
