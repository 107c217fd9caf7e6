#include "picture_formats.h"

#include "exr_reader.h"
#include "heif_reader.h"
#include "jpeg_reader.h"
#include "png_reader.h"
#include "radiance_reader.h"
#include "tga_reader.h"
#include "webp_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

template <typename Reader, ReadResult (*open)(const char*, TexData*, Failure*, Reader**),
          bool (*readRows)(Reader*, unsigned char**, int), void (*close)(Reader*),
          long (*bytesRead)(const Reader*)>
constexpr PictureFormat formatOf(RowOrder (*order)(const void*), void (*widenRows)(void*),
                                 bool powerOfTwo, std::string_view (*xmp)(const void*) = nullptr,
                                 double (*decodingBytes)(const void*) = nullptr)
{
    return {[](const char* path, TexData* layout, Failure* failure, void** reader) {
                Reader* opened = nullptr;
                const ReadResult result = open(path, layout, failure, &opened);
                *reader = opened;
                return result;
            },
            [](void* reader, unsigned char** rows, int count) {
                return readRows(static_cast<Reader*>(reader), rows, count);
            },
            [](void* reader) { close(static_cast<Reader*>(reader)); },
            order,
            widenRows,
            [](const void* reader) { return bytesRead(static_cast<const Reader*>(reader)); },
            powerOfTwo,
            xmp,
            decodingBytes,
            nullptr};
}

RowOrder pngOrder(const void* reader)
{
    return isPNGInterlaced(static_cast<const PNGReader*>(reader)) ? RowOrder::whole
                                                                  : RowOrder::topFirst;
}

RowOrder tgaOrder(const void* reader)
{
    return isTGATopFirst(static_cast<const TGAReader*>(reader)) ? RowOrder::topFirst
                                                                : RowOrder::bottomFirst;
}

// JPEG, OpenEXR and WebP files give their rows top row first.
RowOrder topFirstOrder(const void*)
{
    return RowOrder::topFirst;
}

RowOrder radianceRowOrder(const void* reader)
{
    switch (radianceOrder(static_cast<const RadianceReader*>(reader))) {
    case RadianceOrder::topFirst:
        return RowOrder::topFirst;
    case RadianceOrder::bottomFirst:
        return RowOrder::bottomFirst;
    case RadianceOrder::whole:
        break;
    }
    return RowOrder::whole;
}

std::string_view pngXMPOf(const void* reader)
{
    return pngXMP(static_cast<const PNGReader*>(reader));
}

std::string_view jpegXMPOf(const void* reader)
{
    return jpegXMP(static_cast<const JPEGReader*>(reader));
}

void widenJPEG(void* reader)
{
    widenJPEGRows(static_cast<JPEGReader*>(reader));
}

constexpr PictureFormat png = formatOf<PNGReader, openPNG, readPNGRows, closePNG, bytesReadPNG>(
    pngOrder, nullptr, false, pngXMPOf);
constexpr PictureFormat jpeg =
    formatOf<JPEGReader, openJPEG, readJPEGRows, closeJPEG, bytesReadJPEG>(topFirstOrder, widenJPEG,
                                                                           false, jpegXMPOf);
constexpr PictureFormat radiance =
    formatOf<RadianceReader, openRadiance, readRadianceRows, closeRadiance, bytesReadRadiance>(
        radianceRowOrder, nullptr, false);
constexpr PictureFormat exr = formatOf<EXRReader, openEXR, readEXRRows, closeEXR, bytesReadEXR>(
    topFirstOrder, nullptr, false);
// The TGA route keeps what it always did: power-of-two sides.
constexpr PictureFormat tga =
    formatOf<TGAReader, openTGA, readTGARows, closeTGA, bytesReadTGA>(tgaOrder, nullptr, true);

void widenWebP(void* reader)
{
    widenWebPRows(static_cast<WebPReader*>(reader));
}

std::string_view webpXMP(const void* reader)
{
    return xmpOfWebP(static_cast<const WebPReader*>(reader));
}

double webpDecodingBytes(const void* reader)
{
    return decodingBytesWebP(static_cast<const WebPReader*>(reader));
}

bool lendWebP(void* reader, int count, unsigned char** lowest, ptrdiff_t* stride)
{
    return lendWebPRows(static_cast<WebPReader*>(reader), count, lowest, stride);
}

// libwebp and libheif decode into a whole picture of the reader's, which the stream takes its
// rows from.
constexpr PictureFormat lending(PictureFormat format,
                                bool (*lendRows)(void*, int, unsigned char**, ptrdiff_t*))
{
    format.lendRows = lendRows;
    return format;
}
constexpr PictureFormat webp =
    lending(formatOf<WebPReader, openWebP, readWebPRows, closeWebP, bytesReadWebP>(
                topFirstOrder, widenWebP, false, webpXMP, webpDecodingBytes),
            lendWebP);
void widenHEIF(void* reader)
{
    widenHEIFRows(static_cast<HEIFReader*>(reader));
}

bool lendHEIF(void* reader, int count, unsigned char** lowest, ptrdiff_t* stride)
{
    return lendHEIFRows(static_cast<HEIFReader*>(reader), count, lowest, stride);
}

// libheif decodes a picture whole into its own buffer, which the rows are then lent from, top
// row first, strip by strip.
constexpr PictureFormat withDecodingBytes(PictureFormat format)
{
    format.decodingBytes = [](const void* reader) {
        return decodingBytesHEIF(static_cast<const HEIFReader*>(reader));
    };
    return lending(format, lendHEIF);
}
constexpr PictureFormat heif =
    withDecodingBytes(formatOf<HEIFReader, openHEIF, readHEIFRows, closeHEIF, bytesReadHEIF>(
        topFirstOrder, widenHEIF, false));
constexpr PictureFormat avif =
    withDecodingBytes(formatOf<HEIFReader, openAVIF, readHEIFRows, closeHEIF, bytesReadHEIF>(
        topFirstOrder, widenHEIF, false));

struct NameSuffix {
    const char* suffix;
    const PictureFormat* format;
};
// ".tga" is here for isPictureName: every other name is read as a TGA too.
constexpr NameSuffix formatsByName[] = {{".png", &png},   {".jpg", &jpeg},     {".jpeg", &jpeg},
                                        {".jpe", &jpeg},  {".hdr", &radiance}, {".pic", &radiance},
                                        {".exr", &exr},   {".webp", &webp},    {".heic", &heif},
                                        {".heif", &heif}, {".avif", &avif},    {".tga", &tga}};

const NameSuffix* suffixOf(const char* path)
{
    for (const NameSuffix& name : formatsByName) {
        if (strEndsWithCI(path, name.suffix))
            return &name;
    }
    return nullptr;
}

struct Signature {
    std::string_view bytes;
    const PictureFormat* format;
};
// The Radiance reader takes only these two first lines, so the line's end belongs to them.
constexpr Signature signatures[] = {{"\x89PNG\r\n\x1a\n", &png},
                                    {"\xff\xd8\xff", &jpeg},
                                    {"\x76\x2f\x31\x01", &exr},
                                    {"#?RADIANCE\n", &radiance},
                                    {"#?RGBE\n", &radiance}};

bool holdsAt(const unsigned char* head, size_t size, size_t at, std::string_view bytes)
{
    return at + bytes.size() <= size && std::memcmp(head + at, bytes.data(), bytes.size()) == 0;
}

// The brands of HEIF files libheif decodes: HEVC-coded pictures and sequences, and the
// codec-neutral image and sequence brands.
constexpr std::string_view heifBrands[] = {"heic", "heix", "hevc", "hevx", "heim",
                                           "heis", "hevm", "hevs", "mif1", "msf1"};

// The format a brand, the four bytes at `at`, names: null for brands of other files.
const PictureFormat* brandFormat(const unsigned char* head, size_t size, size_t at)
{
    if (holdsAt(head, size, at, "avif") || holdsAt(head, size, at, "avis"))
        return &avif;
    for (std::string_view brand : heifBrands) {
        if (holdsAt(head, size, at, brand))
            return &heif;
    }
    return nullptr;
}

// An ISO base media file starts with its ftyp box: size, "ftyp", the major brand, a minor
// version, then the compatible brands up to the box's end. Other such files (MP4 films, for
// one) name none of libheif's brands. AVIF files name mif1 too, so an AVIF brand anywhere wins.
const PictureFormat* isoMediaFormat(const unsigned char* head, size_t size)
{
    if (!holdsAt(head, size, 4, "ftyp"))
        return nullptr;
    const size_t boxSize =
        size_t{head[0]} << 24 | size_t{head[1]} << 16 | size_t{head[2]} << 8 | head[3];
    const size_t end = std::min(size, boxSize);
    const PictureFormat* format = brandFormat(head, size, 8);
    for (size_t at = 16; at + 4 <= end; at += 4) {
        const PictureFormat* named = brandFormat(head, size, at);
        if (named == &avif || !format)
            format = named;
    }
    return format;
}

}  // namespace

const PictureFormat& formatForName(const char* path)
{
    const NameSuffix* suffix = suffixOf(path);
    return suffix ? *suffix->format : tga;
}

bool isPictureName(const char* path)
{
    return suffixOf(path) != nullptr;
}

const PictureFormat* formatForSignature(const unsigned char* head, size_t size)
{
    for (const Signature& signature : signatures) {
        if (holdsAt(head, size, 0, signature.bytes))
            return signature.format;
    }
    if (holdsAt(head, size, 0, "RIFF") && holdsAt(head, size, 8, "WEBP"))
        return &webp;
    return isoMediaFormat(head, size);
}

const PictureFormat* formatForContent(const char* path)
{
    struct stat status {};
    if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    // Non-blocking, should a pipe have taken the file's place since.
    const int file = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return nullptr;
    // Enough for a HEIF file's first few compatible brands.
    unsigned char head[64];
    size_t size = 0;
    while (size < sizeof head) {
        const ssize_t n = ::read(file, head + size, sizeof head - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += static_cast<size_t>(n);
    }
    ::close(file);
    return formatForSignature(head, size);
}

const PictureFormat& formatForFile(const char* path)
{
    const PictureFormat* format = formatForContent(path);
    return format ? *format : formatForName(path);
}

bool strEndsWithCI(const char* str, const char* suffix)
{
    const size_t strLength = std::strlen(str);
    const size_t suffixLength = std::strlen(suffix);
    if (strLength < suffixLength)
        return false;
    const char* tail = str + strLength - suffixLength;
    for (size_t i = 0; i < suffixLength; ++i) {
        if (std::tolower(static_cast<unsigned char>(tail[i])) !=
            std::tolower(static_cast<unsigned char>(suffix[i])))
            return false;
    }
    return true;
}
