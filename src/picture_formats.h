#pragma once

#include "picture.h"

#include <cstddef>
#include <string_view>

// The order in which a file gives its rows; interlaced rows can only be taken all at once.
enum class RowOrder { topFirst, bottomFirst, whole };

// One picture format's reader, as the loader drives any of them: the reader's own handle
// travels as void*. The reader records why it fails in the failure it was opened with, which
// must outlive it, as must the path.
struct PictureFormat {
    ReadResult (*open)(const char* path, TexData* layout, Failure* failure, void** reader);
    RowReader readRows;
    void (*close)(void* reader);
    RowOrder (*order)(const void* reader);
    // Where the reader can give colour rows four bytes a pixel (the fourth 255), has it do so
    // from the first row on; null where it cannot.
    void (*widenRows)(void* reader);
    // How far into its file the reader has read, in bytes; from any thread.
    long (*bytesRead)(const void* reader);
    bool powerOfTwo;  // whether sides are enlarged to powers of two
    // The picture's XMP packet as far as the reader has found it, valid while the reader is
    // open; several packets are each ended by a NUL byte (a JPEG's extended part after its
    // standard one), as readXMPProperties takes them. Null where the format carries none.
    std::string_view (*xmp)(const void* reader);
    // The memory the reader holds while it decodes, beyond what it gives: a whole decoded picture
    // behind its rows, for one; null where it holds nothing in proportion to the picture.
    double (*decodingBytes)(const void* reader);
    // Where the reader decodes into a whole picture of its own: as readRows, without a copy,
    // for rows four bytes a pixel (colour widened, or with alpha). Points `lowest` at the last
    // of the next `count` rows in the reader's buffer, each row above it `stride` bytes on (as
    // a Strip holds them), which lasts until the reader closes: the reader never reads them
    // again, so the caller may write over them, or give their pages back to the system. False
    // once why is recorded. Null where the reader does not lend.
    bool (*lendRows)(void* reader, int count, unsigned char** lowest, ptrdiff_t* stride);
};

// The format a file is read as, by its name, in any letter case: PNG for ".png", JPEG for
// ".jpg", ".jpeg" and ".jpe", Radiance for ".hdr" and ".pic", OpenEXR for ".exr", WebP for
// ".webp", HEIF for ".heic" and ".heif", AVIF (HEIF too) for ".avif"; TGA for every other name.
const PictureFormat& formatForName(const char* path);

// Whether the name alone says the file is a picture: it ends with one of the suffixes
// formatForName knows, or ".tga".
bool isPictureName(const char* path);

// The format whose signature `head`, a file's first `size` bytes, starts with: PNG, JPEG,
// OpenEXR, Radiance ("#?RADIANCE" or "#?RGBE" as its whole first line), WebP, or HEIF and AVIF
// (an ISO base media file whose major or a compatible brand libheif reads). Null for none; TGA
// files have no signature.
const PictureFormat* formatForSignature(const unsigned char* head, size_t size);

// The format the first bytes of the regular file at `path` name, as formatForSignature; null
// when they name none or the file is no regular file or cannot be read. Pipes are not read, so
// that their bytes stay for the reader.
const PictureFormat* formatForContent(const char* path);

// The format the file at `path` is read as: the one its content names, else the one its name
// does, so that a picture named for another format still opens. A file that cannot be read
// goes by its name, for its reader to tell why.
const PictureFormat& formatForFile(const char* path);

// Whether `str` ends with `suffix`, ignoring letter case; true for an empty suffix.
bool strEndsWithCI(const char* str, const char* suffix);
