#pragma once

#include "picture.h"

#include <string_view>

// Decodes a PNG file into `out` (zeroed first), of any size PNG allows (sides up to 2^31 - 1).
// On any result but `ok` no pixel buffer is left to free. Failures are recorded in `failure`:
// `PATH: <the system's reason>` when the file cannot be read, `"PATH" is not a valid PNG image!`
// without the signature, else libpng's `libpng error: <reason>` or ours. libpng's warnings are
// printed as libpng prints them. A file cut short after its header gives the rows that arrived
// and black ones for the rest, with one warning, `celorama: "PATH": Premature end of PNG file`,
// printed once the last row is given; an interlaced one fails unless its last pass arrived
// whole. Damaged data (a CRC or zlib error) fails.
ReadResult readPNGFromFile(const char* path, TexData* out, Failure* failure);

// A PNG file open for decoding, for callers that take its rows as they are decoded.
struct PNGReader;

// Opens the PNG at `path` and reads it up to its pixels: `layout` receives the picture's size
// and layout as readPNGFromFile gives them, without pixels, and no memory in proportion to its
// size is taken until its first row is read. Results, failures and warnings are
// readPNGFromFile's; the reader records its later failures in `failure` too. `path` and
// `failure` must outlive the reader, which names the path in its warning. On `ok` the reader
// is the caller's, to be given to closePNG.
ReadResult openPNG(const char* path, TexData* layout, Failure* failure, PNGReader** reader);

// Whether the rows come in interlaced passes, so that only readPNGRows over all rows at once
// can take them.
bool isPNGInterlaced(const PNGReader* reader);

// Decodes the next `count` rows, top row first, into `rows` (width * components bytes each);
// after the last row it reads and checks the rest of the file. Rows past where a cut file ends
// are black (see readPNGFromFile). False once libpng's error is recorded.
bool readPNGRows(PNGReader* reader, unsigned char** rows, int count);

// Decodes all rows into a new pixel buffer of `layout`, bottom row first. False (recorded) when
// memory or the file fails; no buffer is left then.
bool readPNGPicture(PNGReader* reader, TexData* layout);

// How far into its file the reader has read, in bytes, as the reader counts it; callable from
// another thread while the reader decodes, which it never waits for.
long bytesReadPNG(const PNGReader* reader);

// The file's XMP packet, from its iTXt chunk of keyword XML:com.adobe.xmp before the pixels;
// empty without one. Valid while the reader is open.
std::string_view pngXMP(const PNGReader* reader);

// Releases the reader and closes its file.
void closePNG(PNGReader* reader);

// Sets `format` and `components` for a PNG colour type as libpng reports it after expansion.
// Returns false (recorded in `failure`) for colour types the viewer cannot show.
bool getPNGtextureInfo(int colorType, TexData* out, Failure* failure);
