#include "jpeg_reader.h"

#include "xmp.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace {

// libjpeg asks for input a buffer at a time; large reads keep system calls few.
constexpr size_t inputBytes = size_t{256} << 10;

// Decoding a progressive file takes time in proportion to its scans times its pixels, so a
// small file of thousands of empty scans over a large picture would decode for minutes. Real
// encoders write about ten scans.
constexpr int maxScans = 100;

// A progressive file's coefficients are all kept until its last scan, zeroed beforehand: two
// bytes for every sample, whatever the file's size, so that a file of a few hundred bytes
// claiming a 16384-pixel square would take gigabytes. Up to this much (a 16384x8192 picture
// with full-resolution colour takes 768 MiB) they are decoded; beyond it the file is refused.
constexpr long maxDecoderBytes = long{1} << 30;

// libjpeg is given a pointer to `manager` and hands it back to the callbacks, which find the
// rest from it: it must stay the first member.
struct ErrorHandler {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    const char* path;
    Failure* failure;               // not owned
    char warning[JMSG_LENGTH_MAX];  // the first warning, empty while there is none
};

struct Source {
    jpeg_source_mgr manager;
    FILE* file;
    JOCTET* buffer;
    bool inPixels;  // whether the header has been read, so that a cut costs only pixels
    std::atomic<long> consumed;  // of the file
};

ErrorHandler* errorHandlerOf(j_common_ptr decoder)
{
    return reinterpret_cast<ErrorHandler*>(decoder->err);
}

// libjpeg passes on only the first warning of a file. It is kept until the picture is decoded,
// so that a file which then fails costs one line, the error's, however damaged it is; a
// picture that can still be shown prints it, as a warning rather than a failure.
void keepWarning(j_common_ptr decoder)
{
    ErrorHandler* errors = errorHandlerOf(decoder);
    (*decoder->err->format_message)(decoder, errors->warning);
}

void printWarning(ErrorHandler* errors)
{
    if (errors->warning[0] != '\0')
        std::fprintf(stderr, "celorama: \"%s\": %s\n", errors->path, errors->warning);
}

// In place of libjpeg's own handler, which would end the process: the failure is recorded, and
// decoding jumps back to the function that set the jump, which releases the decoder and the
// file. Going past the memory budget shows as a want of backing store, which says nothing to a
// user.
[[noreturn]] void stopDecoding(j_common_ptr decoder)
{
    char text[JMSG_LENGTH_MAX];
    (*decoder->err->format_message)(decoder, text);
    ErrorHandler* errors = errorHandlerOf(decoder);
    const int code = decoder->err->msg_code;
    if (code == JERR_NO_BACKING_STORE)
        recordFailure(errors->failure, FailureKind::tooLarge,
                      "celorama: \"%s\": Decoding it would take more than %ld MiB", errors->path,
                      maxDecoderBytes >> 20);
    else
        recordFileFault(errors->failure,
                        code == JERR_OUT_OF_MEMORY ? FailureKind::outOfMemory
                                                   : FailureKind::damaged,
                        errors->path, text);
    std::longjmp(errors->jump, 1);
}

void limitScans(j_common_ptr common)
{
    const auto* decoder = reinterpret_cast<j_decompress_ptr>(common);
    if (decoder->input_scan_number <= maxScans)
        return;
    ErrorHandler* errors = errorHandlerOf(common);
    recordFailure(errors->failure, FailureKind::tooLarge,
                  "celorama: \"%s\": More than %d scans in a progressive JPEG file", errors->path,
                  maxScans);
    std::longjmp(errors->jump, 1);
}

void startSource(j_decompress_ptr) {}

void endSource(j_decompress_ptr) {}

// A file cut short in its pixels is given an end-of-image marker, with libjpeg's warning, so
// that what it holds still shows, as libjpeg's own file source does; cut short in its header,
// it holds nothing to show.
boolean fillSource(j_decompress_ptr decoder)
{
    auto* source = reinterpret_cast<Source*>(decoder->src);
    size_t got = readCounted(source->file, source->buffer, inputBytes, &source->consumed);
    if (got == 0) {
        if (!source->inPixels)
            ERREXIT(decoder, JERR_INPUT_EOF);
        WARNMS(decoder, JWRN_JPEG_EOF);
        source->buffer[0] = 0xff;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = got;
    return TRUE;
}

void skipSource(j_decompress_ptr decoder, long count)
{
    jpeg_source_mgr* source = decoder->src;
    if (count <= 0)
        return;
    size_t left = static_cast<size_t>(count);
    while (left > source->bytes_in_buffer) {
        left -= source->bytes_in_buffer;
        fillSource(decoder);
    }
    source->next_input_byte += left;
    source->bytes_in_buffer -= left;
}

}  // namespace

struct JPEGReader {
    jpeg_decompress_struct decoder;
    bool created;  // whether `decoder` holds libjpeg's state, to be destroyed
    ErrorHandler errors;
    Source source;
    jpeg_progress_mgr progress;
    // One row of four-channel samples, for CMYK and YCCK files, which are shown as RGB.
    unsigned char* cmykRow;
    bool invertedCMYK;
    int colourBytes;  // a colour pixel's bytes in the rows given: 3, or 4 once widened
    bool started;     // whether libjpeg has begun to decode the pixels
    // The XMP packet, and after a NUL byte its extended part where it has one; empty without.
    std::string xmp;
};

namespace {

// Adobe's applications store CMYK inverted (0 is full ink), the form in which each of cyan,
// magenta and yellow times black gives red, green and blue. `bytes` a pixel out, 3 or 4.
void cmykToRGB(const unsigned char* cmyk, unsigned char* rgb, int width, bool inverted, int bytes)
{
    for (int x = 0; x < width; ++x, cmyk += 4, rgb += bytes) {
        const int flip = inverted ? 0 : 255;
        const int k = flip ^ cmyk[3];
        for (int c = 0; c < 3; ++c)
            rgb[c] = static_cast<unsigned char>(((flip ^ cmyk[c]) * k + 127) / 255);
        if (bytes == 4)
            rgb[3] = 255;
    }
}

// Chooses what libjpeg gives for the file's colour space, and what the picture holds.
void chooseOutput(JPEGReader* reader, TexData* out)
{
    jpeg_decompress_struct* decoder = &reader->decoder;
    switch (decoder->jpeg_color_space) {
    case JCS_GRAYSCALE:
        decoder->out_color_space = JCS_GRAYSCALE;
        out->format = GL_LUMINANCE;
        out->components = 1;
        return;
    case JCS_CMYK:
    case JCS_YCCK:
        decoder->out_color_space = JCS_CMYK;
        reader->invertedCMYK = decoder->saw_Adobe_marker;
        break;
    default:
        decoder->out_color_space = JCS_RGB;
        break;
    }
    out->format = GL_RGB;
    out->components = 3;
    reader->colourBytes = 3;
}

constexpr char standardXMPName[] = "http://ns.adobe.com/xap/1.0/";  // each ended by its NUL
constexpr char extendedXMPName[] = "http://ns.adobe.com/xmp/extension/";
constexpr XMPName hasExtendedXMP = {"http://ns.adobe.com/xmp/note/", "HasExtendedXMP"};
constexpr size_t guidBytes = 32;
// After its name: the GUID, the extended part's full length and this piece's offset in it.
constexpr size_t extendedHeadBytes = sizeof extendedXMPName + guidBytes + 8;

// The bytes of an APP1 segment after `name` and its NUL, or null where it is not named so.
const JOCTET* afterName(const jpeg_marker_struct* marker, const char* name, size_t nameBytes)
{
    if (marker->data_length < nameBytes || std::memcmp(marker->data, name, nameBytes) != 0)
        return nullptr;
    return marker->data + nameBytes;
}

uint32_t bigEndian32(const JOCTET* bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

struct ExtendedPiece {
    uint32_t offset;
    const JOCTET* data;
    size_t bytes;
};

// The extended part named `guid`, joined from its pieces in order of offset, onto `xmp`; false,
// with `problem`, where its pieces claim more than the viewer reads, disagree on its length or
// leave gaps. A file whose extended part was stripped while its note stayed has none, and no
// problem.
bool joinExtendedXMP(jpeg_saved_marker_ptr markers, std::string_view guid, size_t standardBytes,
                     std::string* xmp, std::string* problem)
{
    std::vector<ExtendedPiece> pieces;
    uint32_t fullLength = 0;
    for (jpeg_saved_marker_ptr marker = markers; marker; marker = marker->next) {
        const JOCTET* head = afterName(marker, extendedXMPName, sizeof extendedXMPName);
        if (!head || marker->data_length < extendedHeadBytes ||
            guid != std::string_view(reinterpret_cast<const char*>(head), guidBytes))
            continue;
        const uint32_t length = bigEndian32(head + guidBytes);
        if (!pieces.empty() && length != fullLength) {
            *problem = "its Extended XMP's parts disagree on its length";
            return false;
        }
        fullLength = length;
        pieces.push_back({bigEndian32(head + guidBytes + 4), marker->data + extendedHeadBytes,
                          marker->data_length - extendedHeadBytes});
    }
    if (pieces.empty())
        return true;
    if (fullLength > maxXMPBytes - standardBytes - 1) {
        *problem = "its Extended XMP claims " + std::to_string(fullLength) +
                   " bytes, more than the viewer reads (" + std::to_string(maxXMPBytes >> 20) +
                   " MiB)";
        return false;
    }
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const auto& a, const auto& b) { return a.offset < b.offset; });
    xmp->push_back('\0');
    for (const ExtendedPiece& piece : pieces) {
        if (piece.offset != xmp->size() - standardBytes - 1 ||
            piece.bytes > fullLength - piece.offset) {
            *problem = "its Extended XMP's parts leave gaps or overlap";
            return false;
        }
        xmp->append(reinterpret_cast<const char*>(piece.data), piece.bytes);
    }
    if (xmp->size() - standardBytes - 1 != fullLength) {
        *problem = "its Extended XMP is cut short";
        return false;
    }
    return true;
}

// The file's XMP from the APP1 segments libjpeg kept: the first standard packet, and the
// extended part it names. Where the extended part is damaged, neither, with one warning.
void collectXMP(JPEGReader* reader)
{
    const jpeg_saved_marker_ptr markers = reader->decoder.marker_list;
    for (jpeg_saved_marker_ptr marker = markers; marker; marker = marker->next) {
        const JOCTET* packet = afterName(marker, standardXMPName, sizeof standardXMPName);
        if (!packet)
            continue;
        reader->xmp.assign(reinterpret_cast<const char*>(packet),
                           marker->data_length - sizeof standardXMPName);
        break;
    }
    std::optional<std::string> guid;
    std::string problem;
    // A damaged standard packet is left for the photo-sphere reading to report.
    if (reader->xmp.empty() || !readXMPProperties(reader->xmp, &hasExtendedXMP, 1, &guid, &problem))
        return;
    if (!guid || guid->size() != guidBytes)
        return;
    if (!joinExtendedXMP(markers, *guid, reader->xmp.size(), &reader->xmp, &problem)) {
        reader->xmp.clear();
        warnOfXMP(reader->errors.path, problem);
    }
}

// libjpeg reports fatal errors by a long jump back into the function that set the jump buffer,
// skipping C++ destructors: those functions hold only plain values, and none of their locals
// that change after setjmp is used after the jump.
ReadResult readHeader(JPEGReader* reader, TexData* out)
{
    jpeg_decompress_struct* decoder = &reader->decoder;
    if (setjmp(reader->errors.jump))
        return ReadResult::failed;
    jpeg_create_decompress(decoder);
    reader->created = true;
    decoder->mem->max_memory_to_use = maxDecoderBytes;
    decoder->src = &reader->source.manager;
    // XMP lives in APP1 segments, as Exif does; libjpeg keeps each, up to the 64 KiB a segment
    // holds, until the decoder is destroyed, so that they take no more memory than the header's
    // own bytes in the file.
    jpeg_save_markers(decoder, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(decoder, TRUE);
    reader->source.inPixels = true;

    out->width = static_cast<int32_t>(decoder->image_width);
    out->height = static_cast<int32_t>(decoder->image_height);
    chooseOutput(reader, out);
    if (decoder->out_color_space == JCS_CMYK) {
        reader->cmykRow = static_cast<unsigned char*>(std::malloc(size_t{4} * out->width));
        if (!reader->cmykRow) {
            recordOutOfMemory(reader->errors.failure, out->width, out->height);
            return ReadResult::failed;
        }
    }
    reader->progress.progress_monitor = limitScans;
    decoder->progress = &reader->progress;
    return ReadResult::ok;
}

// False, after recording so, only when asked for rows past the last one: the source never
// makes libjpeg wait.
bool decodeRows(JPEGReader* reader, unsigned char** rows, int count)
{
    jpeg_decompress_struct* decoder = &reader->decoder;
    if (!reader->started) {
        reader->started = true;
        jpeg_start_decompress(decoder);
    }
    for (int i = 0; i < count;) {
        JSAMPROW cmyk = reader->cmykRow;
        const JDIMENSION got =
            cmyk ? jpeg_read_scanlines(decoder, &cmyk, 1)
                 : jpeg_read_scanlines(decoder, rows + i, static_cast<JDIMENSION>(count - i));
        if (got == 0) {
            recordFileFault(reader->errors.failure, FailureKind::damaged, reader->errors.path,
                            "Asked for rows past the picture's last");
            return false;
        }
        if (cmyk)
            cmykToRGB(cmyk, rows[i], static_cast<int>(decoder->output_width), reader->invertedCMYK,
                      reader->colourBytes);
        i += static_cast<int>(got);
    }
    if (decoder->output_scanline == decoder->output_height) {
        jpeg_finish_decompress(decoder);
        printWarning(&reader->errors);
    }
    return true;
}

bool readRowsOf(void* reader, unsigned char** rows, int count)
{
    return readJPEGRows(static_cast<JPEGReader*>(reader), rows, count);
}

}  // namespace

ReadResult openJPEG(const char* path, TexData* layout, Failure* failure, JPEGReader** reader)
{
    *layout = TexData{};
    *reader = nullptr;
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        recordFileError(failure, path, errno);
        return ReadResult::failed;
    }
    auto* opened = new (std::nothrow) JPEGReader{};
    auto* buffer = static_cast<JOCTET*>(std::malloc(inputBytes));
    if (!opened || !buffer) {
        recordOutOfMemoryForHeader(failure, path);
        std::free(buffer);
        delete opened;
        std::fclose(file);
        return ReadResult::failed;
    }
    opened->source.file = file;
    opened->source.buffer = buffer;
    const size_t got = readCounted(file, buffer, inputBytes, &opened->source.consumed);
    // A directory opens fine on Linux; only reading it tells why it is no picture.
    if (std::ferror(file)) {
        recordFileError(failure, path, errno);
        closeJPEG(opened);
        return ReadResult::failed;
    }
    if (got < 2 || buffer[0] != 0xff || buffer[1] != 0xd8) {
        recordNotThisFormat(failure, path, "JPEG");
        closeJPEG(opened);
        return ReadResult::failed;
    }
    opened->source.manager = {
        buffer, got, startSource, fillSource, skipSource, jpeg_resync_to_restart, endSource};
    opened->decoder.err = jpeg_std_error(&opened->errors.manager);
    opened->errors.manager.error_exit = stopDecoding;
    opened->errors.manager.output_message = keepWarning;
    opened->errors.path = path;
    opened->errors.failure = failure;
    const ReadResult result = readHeader(opened, layout);
    if (result != ReadResult::ok) {
        closeJPEG(opened);
        return result;
    }
    collectXMP(opened);
    *reader = opened;
    return ReadResult::ok;
}

void widenJPEGRows(JPEGReader* reader)
{
    if (reader->started || reader->colourBytes != 3)
        return;
    reader->colourBytes = 4;
    if (reader->decoder.out_color_space == JCS_RGB)
        reader->decoder.out_color_space = JCS_EXT_RGBX;
}

bool readJPEGRows(JPEGReader* reader, unsigned char** rows, int count)
{
    if (setjmp(reader->errors.jump))
        return false;
    return decodeRows(reader, rows, count);
}

bool readJPEGPicture(JPEGReader* reader, TexData* layout)
{
    return readWholePicture(readRowsOf, reader, true, layout, reader->errors.failure);
}

long bytesReadJPEG(const JPEGReader* reader)
{
    return reader->source.consumed.load(std::memory_order_relaxed);
}

std::string_view jpegXMP(const JPEGReader* reader)
{
    return reader->xmp;
}

void closeJPEG(JPEGReader* reader)
{
    if (reader->created)
        jpeg_destroy_decompress(&reader->decoder);
    std::fclose(reader->source.file);
    std::free(reader->cmykRow);
    std::free(reader->source.buffer);
    delete reader;
}

ReadResult readJPEGFromFile(const char* path, TexData* out, Failure* failure)
{
    return readWholeFile(openJPEG, readJPEGPicture, closeJPEG, path, out, failure);
}
