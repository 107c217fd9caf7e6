#pragma once

#include "picture.h"

#include <string_view>

// Decodes a JPEG file into `out` (zeroed first): greyscale as GL_LUMINANCE, every other colour
// space (YCbCr, RGB, CMYK, YCCK) as GL_RGB, sides up to libjpeg's 65500. On any result but
// `ok` no pixel buffer is left to free. Failures are recorded in `failure`: `PATH: <the
// system's reason>` when the file cannot be read, `"PATH" is not a valid JPEG image!` without
// the start-of-image marker, else `"PATH": <libjpeg's reason>` or ours. The first warning about
// damaged data in a picture that can still be shown is printed here, once it is shown.
ReadResult readJPEGFromFile(const char* path, TexData* out, Failure* failure);

// A JPEG file open for decoding, for callers that take its rows as they are decoded.
struct JPEGReader;

// Opens the JPEG at `path` and reads its header: `layout` receives the picture's size and layout as
// readJPEGFromFile gives them, without pixels. Results, failures and warnings are
// readJPEGFromFile's; the reader records its later failures in `failure` too. `path` and
// `failure` must outlive the reader, which names the path in its messages. On `ok` the reader
// is the caller's, for closeJPEG.
ReadResult openJPEG(const char* path, TexData* layout, Failure* failure, JPEGReader** reader);

// Makes readJPEGRows give colour pictures four bytes a pixel, red, green, blue and 255, as
// OpenGL takes them fastest; before the first row is read. Grey pictures stay one byte.
void widenJPEGRows(JPEGReader* reader);

// Decodes the next `count` rows, top row first, into `rows` (width * components bytes each, or
// four bytes a colour pixel once widened); the first call decodes all the scans of a
// progressive file, after the last row it reads the rest of the file. False once why is
// recorded.
bool readJPEGRows(JPEGReader* reader, unsigned char** rows, int count);

// Decodes all rows into a new pixel buffer of `layout`, bottom row first. False (recorded) when
// memory or the file fails; no buffer is left then.
bool readJPEGPicture(JPEGReader* reader, TexData* layout);

// How far into its file the reader has read, in bytes, as the reader counts it; callable from
// another thread while the reader decodes, which it never waits for.
long bytesReadJPEG(const JPEGReader* reader);

// The file's XMP, as readXMPProperties takes it: the packet of its APP1 segment, and where that
// names an Extended XMP part, the part joined from its segments after a NUL byte. Empty where
// the file has none, or its extended part is damaged or over maxXMPBytes, which openJPEG has
// then warned of. Valid while the reader is open.
std::string_view jpegXMP(const JPEGReader* reader);

// Releases the reader and closes its file.
void closeJPEG(JPEGReader* reader);
