#pragma once

#include "png_reader.h"

#include <cstddef>
#include <cstdint>

// A picture reader as the viewer calls it: a path, the output, the largest side the fuzzers'
// memory takes, and where it records why it fails.
using PictureReader = ReadResult (*)(const char* path, TexData* out, int maxSide, Failure* failure);

// The fuzzers' stand-in for the viewer's memory check: a picture opened at a size of `layout`
// with a side beyond `maxSide` is refused, recorded in `failure`, as the viewer refuses one
// beyond its memory before reading a row.
bool withinFuzzMemory(const TexData& layout, int maxSide, Failure* failure);

// A reader's whole-file read, as readWholeFile, with the fuzzers' memory check after opening.
template <typename Reader>
ReadResult readWholeWithin(ReadResult (*open)(const char*, TexData*, Failure*, Reader**),
                           bool (*readPicture)(Reader*, TexData*), void (*close)(Reader*),
                           const char* path, TexData* out, int maxSide, Failure* failure)
{
    Reader* reader = nullptr;
    if (open(path, out, failure, &reader) != ReadResult::ok)
        return ReadResult::failed;
    const bool read = withinFuzzMemory(*out, maxSide, failure) && readPicture(reader, out);
    close(reader);
    if (!read)
        *out = TexData{};
    return read ? ReadResult::ok : ReadResult::failed;
}

// The side up to which the fuzzers read 8-bit pictures: 16384 x 16384 x 4 bytes is 1 GiB,
// the fuzzers' limit on one allocation.
constexpr int fuzzMaxSide = 16384;

// The side given to readers of high dynamic range pictures: at fuzzMaxSide their 8-byte pixels
// would take 2 GiB, beyond the fuzzers' limit on one allocation; 8192 x 8192 x 8 bytes is
// 512 MiB.
constexpr int hdrFuzzMaxSide = 8192;

// Hands `data` to `reader` as a whole file, kept in memory rather than written to disk, with
// `maxSide` as the largest side, and aborts when the result breaks the reader's promises, which
// a sanitizer alone would not see: among them, that `failure` (empty beforehand) holds a
// failure exactly when the result is `failed`. A decoded picture is passed to `onDecoded`, if
// given, before its pixels are freed.
ReadResult readFromMemory(PictureReader reader, const uint8_t* data, size_t size, Failure* failure,
                          void (*onDecoded)(TexData* picture) = nullptr, int maxSide = fuzzMaxSide);

// Reads `data` through `whole`, passing a decoded picture to `keep` (keepPicture or
// keepDisplayablePicture), then through `streamed`, the viewer's own route, whose picture must
// be the kept one; aborts unless both routes give the same outcome and, where they fail, the
// same reason.
void readBothWays(PictureReader whole, void (*keep)(TexData* picture), PictureReader streamed,
                  const uint8_t* data, size_t size, int maxSide = fuzzMaxSide);

// Reports a broken promise of the reader's and aborts, which libFuzzer takes for a crash.
[[noreturn]] void brokenPromise(const char* promise);

// Keeps a copy of `picture`, decoded by one route, for another route's picture to match; a
// new input starts with forgetKeptPicture.
void keepPicture(TexData* picture);
void forgetKeptPicture();

// keepPicture for high dynamic range pictures, which first aborts unless every pixel is as the
// viewer shows it: displayable halves (no NaN, nothing negative) and alpha 1.
void keepDisplayablePicture(TexData* picture);

// Aborts unless `picture` is the kept one: the same size, layout and pixels.
void compareWithKeptPicture(TexData* picture);

// Reads the next `count` rows of an open picture, in the file's order, as readPNGRows and
// readTGARows do.
using RowReader = bool (*)(void* reader, unsigned char** rows, int count);

// Decodes a picture's rows through `readRows` strip by strip, as the viewer uploads them, in
// strips of 1, 2, 3... rows so that calls split the picture at ever other rows; puts them
// together bottom row first, as readPNGFromFile and readTGAFromFile give a picture. False, with
// no buffer left, when the rows cannot be read (the reader records why) or memory runs out
// (recorded in `failure`, as readWholePicture does).
bool readInStrips(RowReader readRows, void* reader, bool topFirst, TexData* layout,
                  Failure* failure);

// Points `lowest` at the last of an open picture's next `count` rows, four bytes a pixel, in
// the reader's own buffer, each row above it `stride` bytes on, as lendWebPRows and
// lendHEIFRows do.
using RowLender = bool (*)(void* reader, int count, unsigned char** lowest, std::ptrdiff_t* stride);

// Takes a picture's rows as the viewer does where the reader lends them: strip by strip, in
// strips of 1, 2, 3... rows, every byte of each read; puts them together bottom row first, four
// bytes a pixel, whatever `layout` says. False, with no buffer left, when the rows cannot be
// read (the reader records why) or memory runs out (recorded in `failure`).
bool lendInStrips(RowLender lendRows, void* reader, TexData* layout, Failure* failure);
